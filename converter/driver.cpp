// The command line and the per-file driver. The driver's one promise is that
// no failure, of the input, the output, the disk or the process, ever costs
// the user a file: the source is read to its end before anything replaces it,
// and a replacement is a complete, synced temporary file renamed over its
// target in one step.
#include "driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine.h"
#include "mxlparser.h"
#include "vok_version.h"

namespace {

const char* const kUsage[] = {
    "Usage: vok [switches] sourcefile.mxd [switches] another.mxd ...",
    " Switches are cumulative and apply to all following source files.",
    " Source file names can contain wildcards.",
    " Primary processing:",
    "  -f Make full-tagged form (default)",
    "  -m Make minimized form",
    " Output (default replaces source file):",
    "  -o filename.mxd  Write to different filename in same dir",
    "  -o path\\to\\dir   Write to same filename in different dir",
    " Options (override vok.ini settings):",
    "  -s options determine which short tags to process:",
    "   -sa All short tags",
    "   -st Short tags in tables",
    "   -sp Short tags in pair lists, <pl>",
    "   -sl Short tags in other lists: <ul>, <ol>, and <sl>",
    "  -w  Convert to or from wiki symbols",
    "  -b  Convert to or from blank lines in <p> elements",
    "  -p  Wrap or unwrap text in block elements in <p> elements",
    "  -n switches reverse preceding -s, -w, -p, and -b switches",
    "     For example, -nst prevents short-tag conversion in tables",
    " Help options:",
    "  -h and -? both show this text.",
};

const char kStdinName[] = "standard input";
const char kStdoutName[] = "standard output";

void ReportReadFailure(const char* name, int err) {
  std::fprintf(stderr, "vok: cannot read %s: %s\n", name, std::strerror(err));
}

void ReportWriteFailure(const char* name, int err) {
  std::fprintf(stderr, "vok: cannot write %s: %s\n", name, std::strerror(err));
}

// Whether a stdout write failed (usage text, version); reported like any
// other output that could not be written.
bool FlushStandardOutput() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  ReportWriteFailure(kStdoutName, errno != 0 ? errno : EIO);
  return false;
}

mode_t CurrentUmask() {
  // Read once: umask can only be read by setting it, and one thread runs.
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

// A file counts as read-only when its owner may not write it, even for a
// user (such as root) whom the system would let write it anyway: the owner's
// write bit is how people protect a file from tools.
bool IsReadOnly(const std::string& path, const struct stat& st) {
  return (st.st_mode & S_IWUSR) == 0 || access(path.c_str(), W_OK) != 0;
}

// The file that path finally names when path is a symbolic link, so that a
// replacement lands at the link's target and the link stays a link.
std::string ResolveLink(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

// Makes a finished rename durable; a failure here loses nothing that the
// rename has not already settled, so it is not reported.
void SyncDirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A temporary file created exclusively beside the file it will replace (a
// rename is atomic only within one file system). Removed again when it goes
// out of scope, unless it was renamed into place or is kept on purpose.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty() && !keep_) unlink(path_.c_str());
  }

  // Creates "<target>.vok-XXXXXX". Returns false with errno set.
  bool Create(const std::string& target) {
    std::string name = target + ".vok-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    path_ = name;
    fd_ = fd;
    sink_ = std::make_unique<FdSink>(fd);
    return true;
  }

  ByteSink& Sink() const { return *sink_; }
  const std::string& Path() const { return path_; }

  // Gives the file the permission bits (and, where allowed, the owner) of
  // the file it replaces, syncs it to the disk and closes it. Returns 0 or
  // the reason it failed.
  int Finish(mode_t mode, const struct stat* owner) {
    int err = sink_->Error();
    if (err == 0 && owner != nullptr && fchown(fd_, owner->st_uid, owner->st_gid) != 0) {
      // Only a privileged user may give a file away; the file simply stays
      // ours, as any editor's replacement would.
    }
    // fchmod comes after fchown, which clears the set-id bits.
    if (err == 0 && fchmod(fd_, mode) != 0) err = errno;
    if (err == 0 && fsync(fd_) != 0) err = errno;
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && err == 0) err = errno;
    return err;
  }

  // The file now stands under another name: nothing to remove.
  void Renamed() { path_.clear(); }
  // The file holds the only copy of a converted document: leave it.
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<FdSink> sink_;
  bool keep_ = false;
};

// One parse of source (null: standard input) through the engine into out.
// Returns 0, or the reason the source could not be read to its end.
int RunConversion(SettingsStore& settings, const char* source, ByteSink& out, const char* report) {
  WarningReport where;
  FILE* stream = report != nullptr && report[0] != '\0' ? std::fopen(report, "a") : nullptr;
  where.stream = stream;
  Engine engine(settings, out);
  ConvertResult result = engine.Convert(source, where);
  if (stream != nullptr) std::fclose(stream);
  return result.readError;
}

// Where one conversion goes when it goes to a file.
struct Destination {
  std::string target;                  // the file created or replaced, links resolved
  std::string shown;                   // its name in messages, as the user gave it
  mode_t mode = 0;                     // permission bits the result gets
  const struct stat* owner = nullptr;  // the replaced file's status; null for a new file
  bool replacesSource = false;         // in place: failures keep the converted text
};

// Converts source into dest through a temporary file. The target is touched
// only by the final rename, after the source was read to its end and the
// output written, synced and closed without an error.
bool ConvertThroughTemp(SettingsStore& settings, const char* source, const Destination& dest,
                        const char* report) {
  const char* sourceShown = source != nullptr ? source : kStdinName;
  TempFile temp;
  if (!temp.Create(dest.target)) {
    ReportWriteFailure(dest.shown.c_str(), errno);
    return false;
  }
  int readError = RunConversion(settings, source, temp.Sink(), report);
  if (readError != 0) {
    ReportReadFailure(sourceShown, readError);
    return false;
  }
  int writeError = temp.Finish(dest.mode, dest.owner);
  if (writeError != 0) {
    ReportWriteFailure(dest.shown.c_str(), writeError);
    return false;
  }
  if (dest.replacesSource) {
    // Checked only now so that the user still gets the conversion, in the
    // temporary file, next to the file it was not allowed to replace.
    if (IsReadOnly(dest.target, *dest.owner)) {
      std::fprintf(stderr, "Error removing original file before rename: %s.\n",
                   "Original is read-only");
      std::fprintf(stderr, "Output is in: %s\n", temp.Path().c_str());
      temp.Keep();
      return false;
    }
    if (std::rename(temp.Path().c_str(), dest.target.c_str()) != 0) {
      int err = errno;
      const char* reason = err == EACCES   ? "Original still exists"
                           : err == ENOENT ? "Cannot find output file"
                                           : "";
      std::fprintf(stderr, "Error renaming output to original file: %s.\n", reason);
      std::fprintf(stderr, "Output is in: %s\n", temp.Path().c_str());
      temp.Keep();
      return false;
    }
  } else if (std::rename(temp.Path().c_str(), dest.target.c_str()) != 0) {
    ReportWriteFailure(dest.shown.c_str(), errno);
    return false;
  }
  temp.Renamed();
  SyncDirectoryOf(dest.target);
  return true;
}

// Standard input with no file to write: a filter onto standard output.
bool ConvertToStandardOutput(SettingsStore& settings, const char* report) {
  if (std::fflush(stdout) != 0) {
    ReportWriteFailure(kStdoutName, errno);
    return false;
  }
  FdSink sink(STDOUT_FILENO);
  int readError = RunConversion(settings, nullptr, sink, report);
  if (readError != 0) {
    ReportReadFailure(kStdinName, readError);
    return false;
  }
  if (sink.Error() != 0) {
    ReportWriteFailure(kStdoutName, sink.Error());
    return false;
  }
  return true;
}

// Fills dest for an output file that may already exist. Returns false (after
// a message) when it exists but must not be replaced.
bool DescribeOutputFile(const std::string& name, const struct stat* existing, Destination& dest) {
  dest.shown = name;
  dest.replacesSource = false;
  if (existing == nullptr) {
    dest.target = name;
    dest.mode = 0666 & ~CurrentUmask();
    dest.owner = nullptr;
    return true;
  }
  if (S_ISDIR(existing->st_mode)) {
    ReportWriteFailure(name.c_str(), EISDIR);
    return false;
  }
  dest.target = ResolveLink(name);
  dest.mode = existing->st_mode & 07777;
  dest.owner = existing;
  if (IsReadOnly(dest.target, *existing)) {
    ReportWriteFailure(name.c_str(), EACCES);
    return false;
  }
  return true;
}

void PrintUsage() {
  for (const char* line : kUsage) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
  }
}

void SetShortTagFlags(char kind, bool on) {
  switch (kind) {
    case 'a':
      ListsConvert = PairListsConvert = TablesConvert = on;
      break;
    case 'l':
      ListsConvert = on;
      break;
    case 'p':
      PairListsConvert = on;
      break;
    case 't':
      TablesConvert = on;
      break;
    default:
      break;  // no such kind: the switch is ignored
  }
}

}  // namespace

int PathKind(const char* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return 2;
  if (S_ISREG(st.st_mode)) return 1;
  return 0;
}

bool Driver::ConvertFile(const char* source) {
  // An empty -e value names no file that opens, so the reports go to
  // standard error; no -e at all leaves the report stream as it is.
  const char* report = ReportPath ? ReportPath->c_str() : nullptr;
  int outputKind = OutputPath ? PathKind(OutputPath->c_str()) : 0;

  if (source == nullptr) {
    if (outputKind == 2) {
      std::fprintf(stderr, "vok: cannot write into %s: standard input has no file name\n",
                   OutputPath->c_str());
      return false;
    }
    if (outputKind != 1) return ConvertToStandardOutput(Settings, report);
    struct stat existing;
    Destination dest;
    const struct stat* status = stat(OutputPath->c_str(), &existing) == 0 ? &existing : nullptr;
    if (!DescribeOutputFile(*OutputPath, status, dest)) return false;
    return ConvertThroughTemp(Settings, nullptr, dest, report);
  }

  // The source must be readable before any output is created for it.
  struct stat src;
  if (stat(source, &src) != 0) {
    ReportReadFailure(source, errno);
    return false;
  }
  if (S_ISDIR(src.st_mode)) {
    ReportReadFailure(source, EISDIR);
    return false;
  }
  int probe = open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) {
    ReportReadFailure(source, errno);
    return false;
  }
  close(probe);

  std::string outputName;
  if (outputKind == 2) {
    outputName = *OutputPath + '/' + source;
  } else if (outputKind == 1) {
    outputName = *OutputPath;
  }
  struct stat existing;
  bool outputExists = !outputName.empty() && stat(outputName.c_str(), &existing) == 0;
  // An output that is the source itself, under whatever name, would be
  // emptied before it is read: it is converted in place instead.
  bool inPlace = outputName.empty() ||
                 (outputExists && existing.st_dev == src.st_dev && existing.st_ino == src.st_ino);

  Destination dest;
  if (inPlace) {
    if (!S_ISREG(src.st_mode)) {
      std::fprintf(stderr, "vok: cannot replace %s: not a regular file\n", source);
      return false;
    }
    dest.target = ResolveLink(source);
    dest.shown = source;
    dest.mode = src.st_mode & 07777;
    dest.owner = &src;
    dest.replacesSource = true;
  } else if (!DescribeOutputFile(outputName, outputExists ? &existing : nullptr, dest)) {
    return false;
  }
  return ConvertThroughTemp(Settings, source, dest, report);
}

bool Driver::ApplySwitch(const char* arg) {
  // Only the selecting characters count; anything after them is ignored, and
  // so is a switch whose selecting character is missing or unknown.
  auto takeValue = [this](std::optional<std::string>& slot, Pending which, const char* rest) {
    slot = std::string(rest);
    // An empty rest waits for the next argument that is not a switch; a value
    // glued on leaves any waiting switch waiting.
    if (*rest == '\0') PendingTarget = which;
  };
  switch (arg[1]) {
    case 'f':
      FullTagging = true;
      Minimizing = false;
      break;
    case 'm':
      FullTagging = false;
      Minimizing = true;
      break;
    case 'p':
      AddPTagsInBlocks = true;
      break;
    case 'b':
      BlankLinesInTextConvert = true;
      break;
    case 'w':
      WikiSymbolsConvert = true;
      break;
    case 's':
      SetShortTagFlags(arg[2], true);
      break;
    case 'n':
      switch (arg[2]) {
        case 'p':
          AddPTagsInBlocks = false;
          break;
        case 'b':
          BlankLinesInTextConvert = false;
          break;
        case 'w':
          WikiSymbolsConvert = false;
          break;
        case 's':
          SetShortTagFlags(arg[3], false);
          break;
        default:
          break;
      }
      break;
    case 'o':
      takeValue(OutputPath, Pending::kOutput, arg + 2);
      break;
    case 'e':
      takeValue(ReportPath, Pending::kReport, arg + 2);
      break;
    case 'h':
    case '?':
      PrintUsage();
      return false;
    default:
      break;
  }
  return true;
}

int Driver::Run(int argc, char** argv) {
  bool converted = false;
  bool failed = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("vok %s\n", VOK_VERSION);
      if (!FlushStandardOutput()) failed = true;
      return failed ? kVokExitFailure : kVokExitSuccess;
    }
    if (arg[0] == '-') {
      if (!ApplySwitch(arg)) {
        // Help ends the run; files converted before it keep their status.
        if (!FlushStandardOutput()) failed = true;
        return failed ? kVokExitFailure : kVokExitSuccess;
      }
      continue;
    }
    if (PendingTarget != Pending::kNone) {
      (PendingTarget == Pending::kOutput ? OutputPath : ReportPath) = std::string(arg);
      PendingTarget = Pending::kNone;
      continue;
    }
    if (!ConvertFile(arg)) failed = true;
    converted = true;
  }
  if (!converted && !ConvertFile(nullptr)) failed = true;
  return failed ? kVokExitFailure : kVokExitSuccess;
}

int VokMain(int argc, char** argv) {
  SettingsStore settings;
  settings.Load();
  Driver driver(settings);
  return driver.Run(argc, argv);
}
