// The command line and the per-file driver. The driver's one promise is that
// no failure, of the input, the output, the disk or the process, ever costs
// the user a file: a document is converted only when it was read to its end
// without a problem, and a replacement is a complete, synced temporary file
// renamed over its target in one step.
#include "driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine.h"
#include "file_run.h"
#include "files.h"
#include "sink.h"
#include "unified_diff.h"
#include "vok_version.h"
#include "workers.h"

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

// What --help adds to the usage text.
const char* const kMoreHelp[] = {
    " More:",
    "  -e file    Write warnings to file instead of standard error",
    "  -          Read standard input (write standard output unless -o)",
    "  --         Take every later argument as a file name",
    "  A directory named as a source converts every .mxd file below it.",
    "  -o names a file (made when missing) or a directory (missing",
    "     directories below it are made); the source is then left as it is.",
    "  --check    Write nothing; name each file that would change",
    "  --diff     Write nothing; show how each file would change (unified diff)",
    "  -j N, --jobs N  Convert N files at once (default: one per processor)",
    "  --force    Convert documents with problems too (otherwise left alone)",
    "  --verbose  Say what happened to each file",
    "  --help     Show this text",
    "  --version  Show the version",
    " Exit status: 0 all done, 1 a file failed, was not converted because it",
    "  has problems, or would change (--check, --diff), 2 wrong command line.",
};

const char kStdinName[] = "(standard input)";
constexpr long kWarningLinesPerDocument = 100;
const char kStdoutName[] = "standard output";

void ReportReadFailure(const std::string& name, int err) {
  std::fprintf(stderr, "vok: cannot read %s: %s\n", name.c_str(), std::strerror(err));
}

void ReportWriteFailure(const std::string& name, int err) {
  std::fprintf(stderr, "vok: cannot write %s: %s\n", name.c_str(), std::strerror(err));
}

void UsageError(const std::string& message) {
  std::fprintf(stderr, "vok: %s\nTry 'vok --help' for more information.\n", message.c_str());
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

// Whether the first line of the file ends in a carriage return and a line
// feed: such a file is written back with CR LF line ends.
bool FirstLineEndsInCrLf(int fd, off_t offset) {
  char chunk[4096];
  char last = 0;
  for (;;) {
    ssize_t n = pread(fd, chunk, sizeof chunk, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const char* nl = static_cast<const char*>(std::memchr(chunk, '\n', static_cast<size_t>(n)));
    if (nl != nullptr) return nl > chunk ? nl[-1] == '\r' : last == '\r';
    last = chunk[n - 1];
    offset += n;
  }
}

// The bytes of a file from offset on.
std::string ReadWhole(int fd, off_t offset) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t n = pread(fd, chunk, sizeof chunk, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(chunk, static_cast<size_t>(n));
    offset += n;
  }
}

// A descriptor closed when it goes out of scope; standard input is never
// closed.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0 && fd != STDIN_FILENO) close(fd);
  }
};

// One argument that does something, kept in order: the command line is
// checked whole before the first of them runs.
struct Action {
  enum Kind { kSwitch, kOutput, kReport, kSource, kHelp, kLongHelp, kVersion } kind;
  std::string text;
};

// What a switch argument is: the table's switches are selected by their
// first letters, and whatever follows those is ignored (-wxyz acts as -w).
bool IsKnownSwitch(const char* arg) {
  auto kind = [](char c) { return c == 'a' || c == 'l' || c == 'p' || c == 't'; };
  switch (arg[1]) {
    case 'f':
    case 'm':
    case 'p':
    case 'b':
    case 'w':
    case 'o':
    case 'e':
    case 'h':
    case '?':
      return true;
    case 's':
      return kind(arg[2]);
    case 'n':
      if (arg[2] == 's') return kind(arg[3]);
      return arg[2] == 'p' || arg[2] == 'b' || arg[2] == 'w';
    default:
      return false;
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
      break;
  }
}

// Sets the flags a switch of the table stands for.
void ApplySwitch(const char* arg) {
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
    default:
      break;
  }
}

enum class Outcome { kConverted, kUnchanged, kWouldChange, kNotConverted, kFailed };

// Where one conversion goes.
struct Destination {
  enum Kind {
    kInPlace,  // replaces the source
    kFile,     // a regular file other than the source, existing or new
    kDirect,   // something else (a device, a FIFO): written as it is
    kStandardOutput,
  } kind = kInPlace;
  std::string target;       // the file written, links resolved
  std::string shown;        // its name in messages, as the user gave it
  bool exists = false;      // kFile: the file is there already
  struct stat status = {};  // of the existing target
};

// The switches' flags in force for one file.
struct Flags {
  bool values[8];
  static Flags Current() {
    return {{FullTagging, Minimizing, AddPTagsInBlocks, BlankLinesInTextConvert, ListsConvert,
             PairListsConvert, TablesConvert, WikiSymbolsConvert}};
  }
  void Apply() const {
    bool* const flags[8] = {
        &FullTagging,  &Minimizing,       &AddPTagsInBlocks, &BlankLinesInTextConvert,
        &ListsConvert, &PairListsConvert, &TablesConvert,    &WikiSymbolsConvert};
    for (int i = 0; i < 8; ++i) *flags[i] = values[i];
  }
};

// One file of the run, with everything in force where it was named, so that
// any worker can convert it; or a directory that gave no files, whose
// message keeps its place among the files'.
struct Job {
  enum Kind { kFile, kUnreadableDirectory, kEmptyDirectory } kind = kFile;
  std::string name;  // the file (empty: standard input) or the directory
  int error = 0;
  Flags flags;
  std::optional<std::string> output, report;
};

// More workers than this gain nothing and would outgrow the interrupt
// cleanup's list of them.
constexpr unsigned kMaxJobs = 256;

// -j N, -jN, --jobs N and --jobs=N; a value not glued on is the next
// argument, which i then steps over. False, with the usage error told, for
// anything but a whole number from 1.
bool ParseJobs(const char* arg, const char* next, unsigned& jobs, int& i) {
  const char* value = nullptr;
  if (arg[1] == 'j') {
    if (arg[2] != '\0') value = arg + 2;
  } else if (arg[6] == '=') {
    value = arg + 7;
  } else if (arg[6] != '\0') {
    UsageError(std::string("unknown option '") + arg + "'");
    return false;
  }
  if (value == nullptr) {
    if (next == nullptr) {
      UsageError("option -j needs a number");
      return false;
    }
    value = next;
    ++i;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long n = std::strtoul(value, &end, 10);
  if (value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 || n == 0) {
    UsageError(std::string("option -j needs a whole number from 1, not '") + value + "'");
    return false;
  }
  jobs = n > kMaxJobs ? kMaxJobs : static_cast<unsigned>(n);
  return true;
}

class Run {
 public:
  explicit Run(SettingsStore& settings) : settings_(settings) {}
  ~Run() {
    for (auto& entry : reports_) {
      if (entry.second != nullptr) std::fclose(entry.second);
    }
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int Main(int argc, char** argv);

 private:
  bool Parse(int argc, char** argv);
  bool CheckReportPaths();
  void Execute();
  void Plan(const std::string& source);
  bool FilesOverlap() const;
  void RunJobs();
  Outcome ConvertJob(std::size_t i, DurableBatch& batch, FILE* reportCapture);
  void Settle(std::size_t i, int outcome, const std::string& reportLines);
  Outcome ConvertSource(const char* source);
  Outcome Convert(const std::string& input, const std::string& shown, const char* source,
                  off_t stdinOffset = -1);
  bool ChooseDestination(const char* source, const std::string& shown, Destination& dest);
  FILE* ReportStream();
  void Tell(const std::string& shown, const char* what);
  void Count(Outcome outcome);
  void PrintSettingsProblems();

  SettingsStore& settings_;
  std::vector<Action> actions_;
  bool force_ = false;
  bool check_ = false;
  bool diff_ = false;
  unsigned jobCount_ = 0;  // -j; 0: one per processor
  std::vector<Job> jobs_;
  DurableBatch* batch_ = nullptr;  // where the file at hand puts its replacement
  std::size_t job_ = 0;            // the file at hand
  FILE* reportCapture_ = nullptr;  // catches its report lines in a worker
  bool verbose_ = false;
  std::optional<std::string> output_;  // -o in force
  std::optional<std::string> report_;  // -e in force
  std::map<std::string, FILE*> reports_;
  bool settingsTold_ = false;
  long files_ = 0;
  long counts_[5] = {};
  bool failed_ = false;
};

bool Run::Parse(int argc, char** argv) {
  enum class Pending { kNone, kOutput, kReport } pending = Pending::kNone;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!optionsDone && arg[0] == '-' && arg[1] != '\0') {
      if (std::strcmp(arg, "--") == 0) {
        optionsDone = true;
      } else if (std::strcmp(arg, "--force") == 0) {
        force_ = true;
      } else if (std::strcmp(arg, "--check") == 0) {
        check_ = true;
      } else if (std::strcmp(arg, "--diff") == 0) {
        check_ = diff_ = true;
      } else if (arg[1] == 'j' || std::strncmp(arg, "--jobs", 6) == 0) {
        if (!ParseJobs(arg, i + 1 < argc ? argv[i + 1] : nullptr, jobCount_, i)) return false;
      } else if (std::strcmp(arg, "--verbose") == 0) {
        verbose_ = true;
      } else if (std::strcmp(arg, "--help") == 0) {
        actions_.push_back({Action::kLongHelp, ""});
        break;  // later arguments are not looked at
      } else if (std::strcmp(arg, "--version") == 0) {
        actions_.push_back({Action::kVersion, ""});
        break;
      } else if (!IsKnownSwitch(arg)) {
        UsageError(std::string("unknown option '") + arg + "'");
        return false;
      } else if (arg[1] == 'h' || arg[1] == '?') {
        actions_.push_back({Action::kHelp, ""});
        break;
      } else if (arg[1] == 'o' || arg[1] == 'e') {
        // The value is glued on, or is the next argument that is not an
        // option; switches in between act as usual.
        Action::Kind kind = arg[1] == 'o' ? Action::kOutput : Action::kReport;
        if (arg[2] != '\0') {
          actions_.push_back({kind, arg + 2});
        } else if (pending != Pending::kNone) {
          // It would take the waiting over, and leave the earlier one empty.
          break;
        } else {
          pending = arg[1] == 'o' ? Pending::kOutput : Pending::kReport;
        }
      } else {
        actions_.push_back({Action::kSwitch, arg});
      }
      continue;
    }
    // A value that begins with "-" can only be glued on: "-" stays standard
    // input, and so does every name after "--".
    if (pending != Pending::kNone && arg[0] != '-') {
      if (arg[0] == '\0') break;  // an empty value: reported below
      actions_.push_back({pending == Pending::kOutput ? Action::kOutput : Action::kReport, arg});
      pending = Pending::kNone;
      continue;
    }
    if (arg[0] == '\0') {
      UsageError("an empty file name");
      return false;
    }
    actions_.push_back({Action::kSource, arg});
  }
  if (pending != Pending::kNone) {
    UsageError(std::string("option -") + (pending == Pending::kOutput ? "o" : "e") +
               " needs a value");
    return false;
  }
  return CheckReportPaths();
}

// A report file that is also a source or an output of the run would destroy
// a document, so the run is refused before anything is touched.
bool Run::CheckReportPaths() {
  std::vector<std::string> reports;
  for (const Action& a : actions_) {
    if (a.kind == Action::kReport) reports.push_back(a.text);
  }
  if (reports.empty()) return true;
  std::vector<std::string> documents;
  std::optional<std::string> output;
  for (const Action& a : actions_) {
    if (a.kind == Action::kOutput) {
      output = a.text;
      if (PathKind(a.text.c_str()) != 2) documents.push_back(a.text);
    }
    if (a.kind != Action::kSource || a.text == "-") continue;
    std::vector<std::string> sources;
    if (PathKind(a.text.c_str()) == 2) {
      FindDocuments(a.text, sources);
    } else {
      sources.push_back(a.text);
    }
    for (const std::string& source : sources) {
      documents.push_back(source);
      if (output && PathKind(output->c_str()) == 2) {
        std::string below = PathBelow(*output, source);
        if (!below.empty()) documents.push_back(below);
      }
    }
  }
  for (const std::string& report : reports) {
    for (const std::string& document : documents) {
      if (SameFile(report, document)) {
        UsageError("the report file '" + report + "' is also a document of this run");
        return false;
      }
    }
  }
  return true;
}

FILE* Run::ReportStream() {
  if (!report_) return nullptr;
  auto found = reports_.find(*report_);
  if (found != reports_.end()) return found->second;
  // Emptied once per run, then written by every later file.
  FILE* stream = std::fopen(report_->c_str(), "w");
  if (stream == nullptr) {
    std::fprintf(stderr, "vok: cannot write %s: %s; warnings go to standard error\n",
                 report_->c_str(), std::strerror(errno));
  }
  reports_[*report_] = stream;
  return stream;
}

void Run::PrintSettingsProblems() {
  if (settingsTold_) return;
  settingsTold_ = true;
  for (const SettingsProblem& p : settings_.FileProblems()) {
    std::fprintf(stderr, "vok.ini:%ld: %s\n", p.line, p.message.c_str());
  }
}

void Run::Tell(const std::string& shown, const char* what) {
  if (verbose_) std::fprintf(stderr, "vok: %s: %s\n", shown.c_str(), what);
}

void Run::Count(Outcome outcome) {
  ++files_;
  ++counts_[static_cast<int>(outcome)];
  if (outcome != Outcome::kConverted && outcome != Outcome::kUnchanged) failed_ = true;
}

bool Run::ChooseDestination(const char* source, const std::string& shown, Destination& dest) {
  auto standardOutput = [&dest]() {
    dest.kind = Destination::kStandardOutput;
    dest.shown = kStdoutName;
    return true;
  };
  auto inPlace = [&dest, source]() {
    dest.kind = Destination::kInPlace;
    dest.target = ResolveLink(source);
    dest.shown = source;
    return true;
  };
  if (!output_) return source == nullptr ? standardOutput() : inPlace();
  const std::string& value = *output_;
  // Standard output as the shell opened it, not the file behind it, which a
  // replacement or a second descriptor would write from its start.
  if (value == "/dev/stdout" || value == "/dev/fd/1") return standardOutput();
  std::string name = value;
  struct stat st;
  bool exists = stat(value.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    if (source == nullptr) {
      std::fprintf(stderr, "vok: cannot write into %s: standard input has no file name\n",
                   value.c_str());
      return false;
    }
    name = PathBelow(value, source);
    if (name.empty()) {
      std::fprintf(stderr, "vok: %s: the name leads out of %s; not converted\n", shown.c_str(),
                   value.c_str());
      return false;
    }
    int err = MakeParentDirectories(value, name);
    if (err != 0) {
      ReportWriteFailure(name, err);
      return false;
    }
    exists = stat(name.c_str(), &st) == 0;
  } else if (!exists && !value.empty() && value.back() == '/') {
    ReportWriteFailure(value, ENOENT);
    return false;
  }
  dest.shown = name;
  // -o naming the source itself converts it in place, safely.
  if (exists && source != nullptr && SameFile(name, source)) return inPlace();
  if (!exists) {
    struct stat dir;
    int err = stat(DirectoryOf(name).c_str(), &dir) != 0 ? errno : 0;
    if (err == 0 && !S_ISDIR(dir.st_mode)) err = ENOTDIR;
    if (err != 0) {
      ReportWriteFailure(name, err);
      return false;
    }
    dest.kind = Destination::kFile;
    dest.target = name;
    dest.exists = false;
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    ReportWriteFailure(name, EISDIR);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    dest.kind = Destination::kDirect;
    dest.target = name;
    return true;
  }
  dest.kind = Destination::kFile;
  dest.target = ResolveLink(name);
  dest.exists = true;
  dest.status = st;
  if (IsReadOnly(dest.target, st)) {
    ReportWriteFailure(name, EACCES);
    return false;
  }
  return true;
}

Outcome Run::ConvertSource(const char* source) {
  PrintSettingsProblems();
  if (source == nullptr) {
    // Standard input that is a file is read where it stands: its bytes can
    // be looked at again without moving its offset.
    struct stat in;
    off_t offset = -1;
    if (fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode)) {
      offset = lseek(STDIN_FILENO, 0, SEEK_CUR);
    }
    if (offset >= 0) return Convert(std::string(), kStdinName, nullptr, offset);
    // Anything else (a pipe, a terminal) is read whole into a temporary file
    // first, so that it can be compared with its conversion and its line
    // ends looked at.
    const char* copyName = "a temporary copy of standard input";
    TempFile copy;
    if (!copy.CreateInTempDir()) {
      ReportWriteFailure(copyName, errno);
      return Outcome::kFailed;
    }
    std::vector<char> chunk(1 << 16);
    for (;;) {
      ssize_t n = read(STDIN_FILENO, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ReportReadFailure(kStdinName, errno);
        return Outcome::kFailed;
      }
      if (n == 0) break;
      copy.Sink().Write(chunk.data(), static_cast<size_t>(n));
    }
    if (copy.Sink().Error() != 0) {
      ReportWriteFailure(copyName, copy.Sink().Error());
      return Outcome::kFailed;
    }
    return Convert(copy.Path(), kStdinName, nullptr);
  }
  // The source must be a readable file before any output is made for it.
  struct stat src;
  if (stat(source, &src) != 0) {
    ReportReadFailure(source, errno);
    return Outcome::kFailed;
  }
  if (S_ISDIR(src.st_mode)) {
    ReportReadFailure(source, EISDIR);
    return Outcome::kFailed;
  }
  return Convert(source, source, source);
}

// Converts input (the source file, or the copy of standard input; empty for
// standard input itself, a file read from stdinOffset on) whose name in
// messages is shown; source is null for standard input.
Outcome Run::Convert(const std::string& input, const std::string& shown, const char* source,
                     off_t stdinOffset) {
  const bool fromStdin = input.empty();
  int in = fromStdin ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    ReportReadFailure(shown, errno);
    return Outcome::kFailed;
  }
  OwnedFd closeIn{in};
  const off_t base = fromStdin ? stdinOffset : 0;
  struct stat inStatus;
  fstat(in, &inStatus);
  if (source != nullptr && !S_ISREG(inStatus.st_mode)) {
    if (!output_ && !check_) {
      std::fprintf(stderr, "vok: cannot replace %s: not a regular file\n", shown.c_str());
      return Outcome::kFailed;
    }
  }
  const bool crlf = S_ISREG(inStatus.st_mode) && FirstLineEndsInCrLf(in, base);

  Destination dest;
  if (!check_ && !ChooseDestination(source, shown, dest)) return Outcome::kFailed;

  // The chain of sinks: the engine writes line feeds; a CR LF document gets
  // them back as CR LF before anything compares or writes them.
  std::unique_ptr<TempFile> temp;
  int tempError = 0;
  auto makeTemp = [&]() -> ByteSink* {
    temp = std::make_unique<TempFile>();
    if (!temp->CreateBeside(dest.target)) {
      tempError = errno;
      temp.reset();
      return nullptr;
    }
    return &temp->Sink();
  };
  std::unique_ptr<ComparingSink> comparing;
  std::unique_ptr<SpoolSink> spool;
  OwnedFd target;  // an existing output file, read to compare with
  ByteSink* last = nullptr;
  std::unique_ptr<MemorySink> converted;  // --diff: the whole conversion
  if (diff_) {
    converted = std::make_unique<MemorySink>();
    last = converted.get();
  } else if (check_) {
    comparing = std::make_unique<ComparingSink>(in, nullptr, static_cast<std::size_t>(base));
    last = comparing.get();
  } else if (dest.kind == Destination::kInPlace) {
    comparing = std::make_unique<ComparingSink>(in, makeTemp);
    last = comparing.get();
  } else if (dest.kind == Destination::kFile && dest.exists) {
    target.fd = open(dest.target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (target.fd >= 0) {
      comparing = std::make_unique<ComparingSink>(target.fd, makeTemp);
      last = comparing.get();
    } else {
      last = makeTemp();
    }
  } else if (dest.kind == Destination::kFile) {
    last = makeTemp();
  } else {
    spool = std::make_unique<SpoolSink>();
    last = spool.get();
  }
  if (last == nullptr) {
    ReportWriteFailure(dest.shown, tempError);
    return Outcome::kFailed;
  }
  std::unique_ptr<CrLfSink> lineEnds;
  ByteSink* first = last;
  if (crlf) {
    lineEnds = std::make_unique<CrLfSink>(*last);
    first = lineEnds.get();
  }

  WarningReport report;
  report.stream = ReportStream();
  if (report.stream != nullptr && reportCapture_ != nullptr) report.stream = reportCapture_;
  report.name = shown.c_str();
  // A file that is not a document at all (a binary, say) would bury the
  // run's other messages under thousands of lines.
  report.limit = kWarningLinesPerDocument;
  ConvertResult result;
  {
    Engine engine(settings_, *first);
    result = engine.Convert(fromStdin ? nullptr : input.c_str(), report);
  }
  if (result.readError != 0) {
    ReportReadFailure(shown, result.readError);
    return Outcome::kFailed;
  }
  if (result.problems > 0 && !force_) {
    std::fprintf(stderr, "vok: %s: not converted: %ld problem%s\n", shown.c_str(), result.problems,
                 result.problems == 1 ? "" : "s");
    return Outcome::kNotConverted;
  }
  bool differs = true;
  if (comparing) differs = comparing->Finish();
  if (tempError != 0) {
    ReportWriteFailure(dest.shown, tempError);
    return Outcome::kFailed;
  }
  int writeError = first->Error() != 0 ? first->Error() : last->Error();
  if (writeError == 0 && temp) writeError = temp->Sink().Error();
  if (writeError != 0) {
    ReportWriteFailure(check_ ? shown : dest.shown, writeError);
    return Outcome::kFailed;
  }
  if (diff_) {
    const std::string before = ReadWhole(in, base);
    differs = before != converted->Bytes();
    if (differs) {
      std::string diff;
      AppendUnifiedDiff(before, converted->Bytes(), shown, diff);
      std::fwrite(diff.data(), 1, diff.size(), stdout);
    }
  }
  if (check_) {
    if (!differs) return Outcome::kUnchanged;
    if (!diff_) std::printf("%s\n", shown.c_str());
    return Outcome::kWouldChange;
  }
  if (!differs) return Outcome::kUnchanged;

  if (spool) {
    // Standard output, or a device or FIFO named by -o.
    int fd = STDOUT_FILENO;
    if (dest.kind == Destination::kDirect) {
      fd = open(dest.target.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) {
        ReportWriteFailure(dest.shown, errno);
        return Outcome::kFailed;
      }
    } else {
      std::fflush(stdout);
    }
    FdSink out(fd);
    bool read = spool->CopyTo(out);
    int err = !read ? spool->Error() : out.Error();
    if (dest.kind == Destination::kDirect && close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      if (read) {
        ReportWriteFailure(dest.shown, err);
      } else {
        ReportReadFailure("a temporary file", err);
      }
      return Outcome::kFailed;
    }
    return Outcome::kConverted;
  }

  // A file: the temporary file takes the target's place.
  const bool replaces = dest.kind == Destination::kInPlace || dest.exists;
  const struct stat& owner = dest.kind == Destination::kInPlace ? inStatus : dest.status;
  mode_t mode = replaces ? (owner.st_mode & 07777) : (0666 & ~CurrentUmask());
  // A read-only source keeps its conversion in the temporary file, which is
  // then the only copy and is flushed at once; any other file waits for its
  // batch's flush.
  const bool readOnly = dest.kind == Destination::kInPlace && IsReadOnly(dest.target, inStatus);
  int err = temp->Finish(mode, replaces ? &owner : nullptr, readOnly);
  if (err != 0) {
    ReportWriteFailure(dest.shown, err);
    return Outcome::kFailed;
  }
  if (readOnly) {
    // Checked only now so that the user still gets the conversion, in the
    // temporary file, next to the file it was not allowed to replace.
    std::fprintf(stderr, "Error removing original file before rename: %s.\n",
                 "Original is read-only");
    std::fprintf(stderr, "Output is in: %s\n", temp->Path().c_str());
    temp->Keep();
    return Outcome::kFailed;
  }
  // Counted as converted once the batch has put it in place (or as failed
  // when that fails).
  batch_->Add({std::move(temp), dest.target, dest.shown, dest.kind == Destination::kInPlace, job_});
  return Outcome::kConverted;
}

void Run::Execute() {
  bool named = false;
  const Action* last = nullptr;  // help or version: shown once the files named before are done
  for (const Action& a : actions_) {
    if (a.kind == Action::kHelp || a.kind == Action::kLongHelp || a.kind == Action::kVersion) {
      last = &a;
      break;
    }
    switch (a.kind) {
      case Action::kSwitch:
        ApplySwitch(a.text.c_str());
        break;
      case Action::kOutput:
        output_ = a.text;
        break;
      case Action::kReport:
        report_ = a.text;
        break;
      default:
        named = true;
        Plan(a.text);
        break;
    }
  }
  if (!named && last == nullptr) Plan("-");
  RunJobs();
  if (last == nullptr) return;
  if (last->kind == Action::kVersion) {
    std::printf("vok %s\n", VOK_VERSION);
    return;
  }
  for (const char* line : kUsage) std::printf("%s\n", line);
  if (last->kind == Action::kLongHelp) {
    for (const char* line : kMoreHelp) std::printf("%s\n", line);
  }
}

// Adds the files a source argument stands for, with the switches, -o and -e
// in force where it stands.
void Run::Plan(const std::string& source) {
  Job job;
  job.flags = Flags::Current();
  job.output = output_;
  job.report = report_;
  job.name = source == "-" ? std::string() : source;
  if (source == "-" || PathKind(source.c_str()) != 2) {
    jobs_.push_back(job);
    return;
  }
  std::vector<std::string> found;
  job.error = FindDocuments(source, found);
  if (job.error != 0 || found.empty()) {
    job.kind = job.error != 0 ? Job::kUnreadableDirectory : Job::kEmptyDirectory;
    jobs_.push_back(job);
    return;
  }
  for (std::string& file : found) {
    job.name = std::move(file);
    jobs_.push_back(job);
  }
}

// Whether two files of the run could touch the same file (a source named
// twice, one -o file for several sources, an output that is another
// source): those must be converted one after the other, each seeing what
// the one before left.
bool Run::FilesOverlap() const {
  // A file is known by its device and inode when it exists, else by name.
  auto key = [](const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    return "name:" + path;
  };
  std::set<std::string> seen;
  for (const Job& job : jobs_) {
    if (job.kind != Job::kFile) continue;
    std::string target;
    if (job.output) {
      target = PathKind(job.output->c_str()) == 2 ? PathBelow(*job.output, job.name) : *job.output;
    }
    const std::string source = job.name.empty() ? std::string() : key(job.name);
    if (!source.empty() && !seen.insert(source).second) return true;
    if (!target.empty() && key(target) != source && !seen.insert(key(target)).second) return true;
  }
  return false;
}

void Run::RunJobs() {
  if (jobs_.empty()) return;
  // Told once here, before any worker starts, and so never once per worker.
  PrintSettingsProblems();
  // Report files are opened (and emptied) once, by this process: workers
  // catch their lines, which are written here in the order of the files.
  for (const Job& job : jobs_) {
    report_ = job.report;
    ReportStream();
  }
  FileRunTasks tasks;
  tasks.convert = [this](std::size_t i, DurableBatch& batch, FILE* capture) {
    return static_cast<int>(ConvertJob(i, batch, capture));
  };
  tasks.settle = [this](std::size_t i, int outcome, const std::string& lines) {
    Settle(i, outcome, lines);
  };
  tasks.name = [this](std::size_t i) {
    return jobs_[i].name.empty() ? std::string(kStdinName) : jobs_[i].name;
  };
  tasks.failedOutcome = static_cast<int>(Outcome::kFailed);
  FileRunOptions options;
  options.workers = jobCount_ != 0 ? jobCount_ : std::min(AvailableProcessors(), kMaxJobs);
  options.commitEachFile = FilesOverlap();
  if (options.commitEachFile) options.workers = 1;
  options.progress = !verbose_;
  RunFiles(jobs_.size(), options, tasks);
}

// Converts file i of the run in this process, with what was in force where
// it was named.
Outcome Run::ConvertJob(std::size_t i, DurableBatch& batch, FILE* reportCapture) {
  const Job& job = jobs_[i];
  job.flags.Apply();
  output_ = job.output;
  report_ = job.report;
  batch_ = &batch;
  job_ = i;
  reportCapture_ = reportCapture;
  switch (job.kind) {
    case Job::kUnreadableDirectory:
      ReportReadFailure(job.name, job.error);
      return Outcome::kFailed;
    case Job::kEmptyDirectory:
      std::fprintf(stderr, "vok: %s: no .mxd file in this directory\n", job.name.c_str());
      return Outcome::kFailed;
    default:
      return ConvertSource(job.name.empty() ? nullptr : job.name.c_str());
  }
}

// The final result of file i, in the order of the files.
void Run::Settle(std::size_t i, int outcome, const std::string& reportLines) {
  static const char* const kTold[] = {"converted", "unchanged", "would change", "not converted",
                                      "failed"};
  const Job& job = jobs_[i];
  if (!reportLines.empty() && job.report) {
    FILE* stream = reports_[*job.report];
    if (stream == nullptr) stream = stderr;
    std::fwrite(reportLines.data(), 1, reportLines.size(), stream);
    std::fflush(stream);
  }
  const Outcome result = static_cast<Outcome>(outcome);
  Count(result);
  // A document that was not converted has had its line, with the reason; a
  // directory that gave no files has had its message.
  if (job.kind == Job::kFile && result != Outcome::kNotConverted) {
    Tell(job.name.empty() ? kStdinName : job.name, kTold[outcome]);
  }
}

int Run::Main(int argc, char** argv) {
  if (!Parse(argc, argv)) return kVokExitUsage;
  InstallInterruptCleanup();
  Execute();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    ReportWriteFailure(kStdoutName, errno != 0 ? errno : EIO);
    failed_ = true;
  }
  if (verbose_ && files_ > 1) {
    std::fprintf(stderr,
                 "vok: %ld files: %ld converted, %ld unchanged, %ld %s, %ld not converted, "
                 "%ld failed\n",
                 files_, counts_[0], counts_[1], counts_[2], "would change", counts_[3],
                 counts_[4]);
  }
  return failed_ ? kVokExitFailure : kVokExitSuccess;
}

}  // namespace

int PathKind(const char* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return 2;
  if (S_ISREG(st.st_mode)) return 1;
  return 0;
}

int VokMain(int argc, char** argv) {
  SettingsStore settings;
  settings.Load();
  Run run(settings);
  return run.Main(argc, argv);
}
