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
#include <unordered_map>
#include <vector>

#include "engine.h"
#include "file_run.h"
#include "files.h"
#include "messages.h"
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

// What a command-line argument that begins with "-" does.
enum class OptionKind {
  kFlags,     // sets conversion flags for the files after it
  kOutput,    // -o: its value is the next argument that is not an option
  kReport,    // -e: likewise
  kHelp,      // the usage text, then the run ends
  kLongHelp,  // the usage text and what --help adds
  kVersion,   // the version, then the run ends
  kForce,     // the run-wide settings
  kCheck,
  kDiff,
  kJobs,  // -j, --jobs: the number of files converted at once
  kVerbose,
  kEndOfOptions,  // "--": every later argument is a file name
};

// Every option the command line knows, spelled exactly: the argument reader
// accepts these and nothing else, and --help prints the help line of each
// entry that has one (the short switches have theirs in the usage text).
struct Option {
  const char* spelling;
  OptionKind kind;
  void (*set)();     // kFlags: what the switch sets
  const char* help;  // --help's line for it, or null
};

const Option kOptions[] = {
    {"-f", OptionKind::kFlags, [] { FullTagging = true, Minimizing = false; }, nullptr},
    {"-m", OptionKind::kFlags, [] { FullTagging = false, Minimizing = true; }, nullptr},
    {"-p", OptionKind::kFlags, [] { AddPTagsInBlocks = true; }, nullptr},
    {"-b", OptionKind::kFlags, [] { BlankLinesInTextConvert = true; }, nullptr},
    {"-w", OptionKind::kFlags, [] { WikiSymbolsConvert = true; }, nullptr},
    {"-sa", OptionKind::kFlags, [] { ListsConvert = PairListsConvert = TablesConvert = true; },
     nullptr},
    {"-sl", OptionKind::kFlags, [] { ListsConvert = true; }, nullptr},
    {"-sp", OptionKind::kFlags, [] { PairListsConvert = true; }, nullptr},
    {"-st", OptionKind::kFlags, [] { TablesConvert = true; }, nullptr},
    {"-np", OptionKind::kFlags, [] { AddPTagsInBlocks = false; }, nullptr},
    {"-nb", OptionKind::kFlags, [] { BlankLinesInTextConvert = false; }, nullptr},
    {"-nw", OptionKind::kFlags, [] { WikiSymbolsConvert = false; }, nullptr},
    {"-nsa", OptionKind::kFlags, [] { ListsConvert = PairListsConvert = TablesConvert = false; },
     nullptr},
    {"-nsl", OptionKind::kFlags, [] { ListsConvert = false; }, nullptr},
    {"-nsp", OptionKind::kFlags, [] { PairListsConvert = false; }, nullptr},
    {"-nst", OptionKind::kFlags, [] { TablesConvert = false; }, nullptr},
    {"-o", OptionKind::kOutput, nullptr, nullptr},
    {"-e", OptionKind::kReport, nullptr,
     "  -e file    Write warnings to file instead of standard error"},
    {"-h", OptionKind::kHelp, nullptr, nullptr},
    {"-?", OptionKind::kHelp, nullptr, nullptr},
    {"--", OptionKind::kEndOfOptions, nullptr,
     "  --         Take every later argument as a file name"},
    {"--check", OptionKind::kCheck, nullptr,
     "  --check    Write nothing; name each file that would change"},
    {"--diff", OptionKind::kDiff, nullptr,
     "  --diff     Write nothing; show how each file would change (unified diff)"},
    {"-j", OptionKind::kJobs, nullptr,
     "  -j N, --jobs N  Convert N files at once (default: one per processor)"},
    {"--jobs", OptionKind::kJobs, nullptr, nullptr},
    {"--force", OptionKind::kForce, nullptr,
     "  --force    Convert documents with problems too (otherwise left alone)"},
    {"--verbose", OptionKind::kVerbose, nullptr, "  --verbose  Say what happened to each file"},
    {"--help", OptionKind::kLongHelp, nullptr, "  --help     Show this text"},
    {"--version", OptionKind::kVersion, nullptr, "  --version  Show the version"},
};

// The option arg spells, or null. The number of jobs alone may be glued on,
// as -jN (digits only, so that -jx stays an unknown option) or --jobs=N;
// glued is then set to it.
const Option* FindOption(const char* arg, const char*& glued) {
  glued = nullptr;
  for (const Option& option : kOptions) {
    if (std::strcmp(arg, option.spelling) == 0) return &option;
  }
  const char* value = nullptr;
  if (std::strncmp(arg, "-j", 2) == 0 && arg[2] != '\0' &&
      std::strspn(arg + 2, "0123456789") == std::strlen(arg + 2)) {
    value = arg + 2;
  } else if (std::strncmp(arg, "--jobs=", 7) == 0) {
    value = arg + 7;
  }
  if (value == nullptr) return nullptr;
  glued = value;
  for (const Option& option : kOptions) {
    if (option.kind == OptionKind::kJobs) return &option;
  }
  return nullptr;
}

// What --help adds to the usage text besides the options' own lines.
const char* const kMoreHelpNotes[] = {
    "  -          Read standard input (write standard output unless -o)",
    "  A directory named as a source converts every .mxd file below it,",
    "     except in folders whose names begin with \".\".",
    "  -o names a file (made when missing) or a directory (missing",
    "     directories below it are made); the source is then left as it is.",
    "     A missing name that ends in \"/\", or that more than one document",
    "     goes to, is made a directory unless it ends in \".mxd\".",
};
const char* const kExitHelp[] = {
    " Exit status: 0 all done, 1 a file failed, was not converted because it",
    "  has problems, or would change (--check, --diff), 2 wrong command line.",
};

const char kStdinName[] = "(standard input)";
constexpr long kWarningLinesPerDocument = 100;
const char kStdoutName[] = "standard output";

// File names are shown escaped wherever vok names them: a name may hold a
// line feed or a terminal's control characters.
std::string Shown(const std::string& name) {
  return Readable(name.c_str());
}

void ReportReadFailure(const std::string& name, int err) {
  std::fprintf(stderr, "vok: cannot read %s: %s\n", Shown(name).c_str(), std::strerror(err));
}

void ReportWriteFailure(const std::string& name, int err) {
  std::fprintf(stderr, "vok: cannot write %s: %s\n", Shown(name).c_str(), std::strerror(err));
}

void ReportNotConverted(const std::string& name, long problems) {
  std::fprintf(stderr, "vok: %s: not converted: %ld problem%s\n", Shown(name).c_str(), problems,
               problems == 1 ? "" : "s");
}

void UsageError(const std::string& message) {
  std::fprintf(stderr, "vok: %s\nTry 'vok --help' for more information.\n",
               Readable(message.c_str()).c_str());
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

// The first bytes of an input, read once for the checks that look at its
// start (its line ends, its encoding).
struct Head {
  char bytes[4096];
  std::size_t size = 0;
};

// A regular file's first block; of anything else only the bytes a
// byte-order mark takes, as much as the encoding check ever read of it.
void ReadHead(int fd, off_t offset, bool regular, Head& head) {
  for (;;) {
    ssize_t n = pread(fd, head.bytes, regular ? sizeof head.bytes : 4, offset);
    if (n < 0 && errno == EINTR) continue;
    head.size = n > 0 ? static_cast<std::size_t>(n) : 0;
    return;
  }
}

// Whether the first line of the file ends in a carriage return and a line
// feed: such a file is written back with CR LF line ends. The file is read
// on from offset past the head only while no line has ended.
bool FirstLineEndsInCrLf(int fd, off_t offset, const Head& head) {
  if (head.size == 0) return false;
  const char* first = static_cast<const char*>(std::memchr(head.bytes, '\n', head.size));
  if (first != nullptr) return first > head.bytes && first[-1] == '\r';
  char chunk[4096];
  char last = head.bytes[head.size - 1];
  offset += static_cast<off_t>(head.size);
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

// Whether the file at path is no longer the one whose status was taken when
// it was opened: another file in its place, or the same one written since.
bool ChangedSince(const std::string& path, const struct stat& then) {
  struct stat now;
  if (stat(path.c_str(), &now) != 0) return true;
  return now.st_dev != then.st_dev || now.st_ino != then.st_ino || now.st_size != then.st_size ||
         now.st_mtim.tv_sec != then.st_mtim.tv_sec || now.st_mtim.tv_nsec != then.st_mtim.tv_nsec ||
         now.st_ctim.tv_sec != then.st_ctim.tv_sec || now.st_ctim.tv_nsec != then.st_ctim.tv_nsec;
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
  enum Kind { kSwitch, kOutput, kReport, kSource, kHelp, kLongHelp, kVersion };
  Action(Kind k, std::string t, void (*s)() = nullptr) : kind(k), text(std::move(t)), set(s) {}
  Kind kind;
  std::string text;
  void (*set)();  // kSwitch
};

// One document of the run as the plan sees it, with the -o value in force.
struct Planned {
  std::string source;                   // empty: standard input
  const std::string* output = nullptr;  // null: no -o
  bool walked = false;                  // found in a directory named as a source
};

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
// any worker can convert it; or a directory that gave no files (a folder
// inside a walk that could not be read, too), whose message keeps its place
// among the files'.
struct Job {
  enum Kind { kFile, kUnreadableDirectory, kEmptyDirectory } kind = kFile;
  std::string name;     // the file (empty: standard input) or the directory
  bool walked = false;  // found below a directory named as a source
  int error = 0;
  Flags flags;
  std::optional<std::string> output, report;
};

// More workers than this gain nothing and would outgrow the interrupt
// cleanup's list of them.
constexpr unsigned kMaxJobs = 256;

// The value of -j or --jobs: false, with the usage error told, for anything
// but a whole number from 1.
bool ParseJobCount(const char* value, unsigned& jobs) {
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
  Run(SettingsStore& settings, const VokHooks& hooks) : settings_(settings), hooks_(hooks) {}
  ~Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int Main(int argc, char** argv);

 private:
  bool Parse(int argc, char** argv);
  bool Plan();
  void DecideOutputDirectories(const std::vector<Planned>& documents);
  bool MakesDirectory(const std::string& value) const;
  std::string PlannedTarget(const Planned& document) const;
  bool CheckSharedOutputs(const std::vector<Planned>& documents);
  bool CheckReportPaths(const std::vector<Planned>& documents);
  const std::string& PlanKey(const std::string& path);
  void Execute();
  void AddJobs(const std::string& source);
  bool FilesOverlap();
  void RunJobs();
  Outcome ConvertJob(std::size_t i, DurableBatch& batch, FILE* reportCapture);
  void WriteReport(std::size_t i, const std::string& lines);
  void Settle(std::size_t i, int outcome);
  Outcome ConvertSource(const char* source);
  Outcome Convert(const std::string& input, const std::string& shown, const char* source,
                  off_t stdinOffset = -1);
  bool ChooseDestination(const char* source, const std::string& shown, Destination& dest);
  Outcome TakePlace(std::unique_ptr<TempFile> temp, const Destination& dest,
                    const struct stat& inStatus, const std::string& shown);
  FILE* ReportStream();
  FILE* WarningStream();
  bool ForeignEncoding(const Head& head, const std::string& shown);
  void Tell(const std::string& shown, const char* what);
  void Count(Outcome outcome);
  void PrintSettingsProblems();

  SettingsStore& settings_;
  const VokHooks& hooks_;
  std::vector<Action> actions_;
  bool force_ = false;
  bool check_ = false;
  bool diff_ = false;
  unsigned jobCount_ = 0;          // -j; 0: one per processor
  std::vector<Job> jobs_;          // the plan: every file of the run, in order
  const Action* last_ = nullptr;   // help or version, shown once the files before are done
  DurableBatch* batch_ = nullptr;  // where the file at hand puts its replacement
  std::size_t job_ = 0;            // the file at hand
  FILE* reportCapture_ = nullptr;  // catches its report lines in a worker
  bool verbose_ = false;
  std::optional<std::string> output_;  // -o in force
  std::optional<std::string> report_;  // -e in force
  std::map<std::string, std::unique_ptr<ReportFile>> reports_;
  // Missing -o values, and whether the run makes each a directory.
  std::map<std::string, bool> outputDirectories_;
  // FileKey of each name the plan looked at: every check of the plan asks
  // for the same few keys per document, and nothing is written before the
  // plan is done.
  std::unordered_map<std::string, std::string> planKeys_;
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
      // Spelled exactly: a typo such as -force must not act as -f.
      const char* glued = nullptr;
      const Option* option = FindOption(arg, glued);
      if (option == nullptr) {
        UsageError(std::string("unknown option '") + arg + "'");
        return false;
      }
      switch (option->kind) {
        case OptionKind::kFlags:
          actions_.push_back({Action::kSwitch, arg, option->set});
          continue;
        case OptionKind::kOutput:
        case OptionKind::kReport:
          // The value is the next argument that is not an option; switches
          // in between act as usual. A second one while the first waits
          // would leave the first without a value.
          if (pending != Pending::kNone) break;
          pending = option->kind == OptionKind::kOutput ? Pending::kOutput : Pending::kReport;
          continue;
        case OptionKind::kHelp:
          actions_.push_back({Action::kHelp, ""});
          break;  // later arguments are not looked at
        case OptionKind::kLongHelp:
          actions_.push_back({Action::kLongHelp, ""});
          break;
        case OptionKind::kVersion:
          actions_.push_back({Action::kVersion, ""});
          break;
        case OptionKind::kForce:
          force_ = true;
          continue;
        case OptionKind::kCheck:
          check_ = true;
          continue;
        case OptionKind::kDiff:
          check_ = diff_ = true;
          continue;
        case OptionKind::kJobs:
          // The number is glued on or is the next argument, whatever it is.
          if (glued == nullptr && i + 1 >= argc) {
            UsageError("option -j needs a number");
            return false;
          }
          if (!ParseJobCount(glued != nullptr ? glued : argv[++i], jobCount_)) return false;
          continue;
        case OptionKind::kVerbose:
          verbose_ = true;
          continue;
        case OptionKind::kEndOfOptions:
          optionsDone = true;
          continue;
      }
      break;
    }
    // "-" stays standard input, and so does every name after "--".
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
  return Plan();
}

bool EndsWith(const std::string& text, const char* end) {
  std::size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The plan of the run, made before anything is converted: every file, in
// order, with the switches, -o and -e in force where it was named (so that
// any worker can convert it), directories walked once. Refuses the run when
// documents would overwrite each other or a report would overwrite a
// document.
bool Run::Plan() {
  bool named = false;
  for (const Action& a : actions_) {
    if (a.kind == Action::kHelp || a.kind == Action::kLongHelp || a.kind == Action::kVersion) {
      last_ = &a;
      break;
    }
    switch (a.kind) {
      case Action::kSwitch:
        a.set();
        break;
      case Action::kOutput:
        output_ = a.text;
        break;
      case Action::kReport:
        report_ = a.text;
        break;
      default:
        named = true;
        AddJobs(a.text);
        break;
    }
  }
  if (!named && last_ == nullptr) AddJobs("-");
  std::vector<Planned> documents;
  for (const Job& job : jobs_) {
    if (job.kind != Job::kFile) continue;
    documents.push_back({job.name, job.output ? &*job.output : nullptr, job.walked});
  }
  DecideOutputDirectories(documents);
  return CheckSharedOutputs(documents) && CheckReportPaths(documents);
}

// A missing -o value names a directory when it ends in "/", or when more
// than one document (or a directory's documents) goes to it and its name
// does not end in ".mxd", which always names a file.
void Run::DecideOutputDirectories(const std::vector<Planned>& documents) {
  struct Use {
    std::set<std::string> documents;
    bool walked = false;
  };
  std::map<std::string, Use> uses;
  for (const Planned& d : documents) {
    if (d.output == nullptr) continue;
    Use& use = uses[*d.output];
    use.documents.insert(d.source.empty() ? std::string() : PlanKey(d.source));
    use.walked = use.walked || d.walked;
  }
  for (const auto& entry : uses) {
    const std::string& value = entry.first;
    struct stat st;
    if (value.empty() || stat(value.c_str(), &st) == 0) continue;
    bool several = entry.second.documents.size() > 1 || entry.second.walked;
    outputDirectories_[value] = EndsWith(value, "/") || (several && !EndsWith(value, ".mxd"));
  }
}

bool Run::MakesDirectory(const std::string& value) const {
  auto found = outputDirectories_.find(value);
  if (found != outputDirectories_.end()) return found->second;
  return !value.empty() && value.back() == '/';
}

// The file a document will be written to, as far as it can be known before
// the run: empty for standard output, a device, or standard input that has
// no name to place below a directory.
std::string Run::PlannedTarget(const Planned& d) const {
  if (d.output == nullptr) return d.source;
  const std::string& value = *d.output;
  if (value == "/dev/stdout" || value == "/dev/fd/1") return std::string();
  struct stat st;
  bool exists = stat(value.c_str(), &st) == 0;
  if (exists ? S_ISDIR(st.st_mode) : MakesDirectory(value)) {
    return d.source.empty() ? std::string() : PathBelow(value, d.source);
  }
  if (exists && !S_ISREG(st.st_mode)) return std::string();
  return value;
}

// Two documents written to one file would leave only the last of them: the
// run is refused before anything is converted.
bool Run::CheckSharedOutputs(const std::vector<Planned>& documents) {
  if (check_) return true;                     // nothing is written
  std::map<std::string, std::string> writers;  // target key -> document key
  for (const Planned& d : documents) {
    std::string target = PlannedTarget(d);
    if (target.empty()) continue;
    std::string document = d.source.empty() ? std::string("-") : PlanKey(d.source);
    auto inserted = writers.emplace(PlanKey(target), document);
    if (!inserted.second && inserted.first->second != document) {
      UsageError("more than one document would be written to '" + target + "'");
      return false;
    }
  }
  return true;
}

const std::string& Run::PlanKey(const std::string& path) {
  auto found = planKeys_.find(path);
  if (found == planKeys_.end()) found = planKeys_.emplace(path, FileKey(path)).first;
  return found->second;
}

// A report file that is also a source or an output of the run would destroy
// a document, so the run is refused before anything is touched.
bool Run::CheckReportPaths(const std::vector<Planned>& documents) {
  bool anyReport = false;
  for (const Action& a : actions_) anyReport = anyReport || a.kind == Action::kReport;
  if (!anyReport) return true;
  std::set<std::string> keys;
  for (const Action& a : actions_) {
    if (a.kind == Action::kOutput && PathKind(a.text.c_str()) != 2 && !MakesDirectory(a.text)) {
      keys.insert(PlanKey(a.text));
    }
  }
  for (const Planned& d : documents) {
    if (!d.source.empty()) keys.insert(PlanKey(d.source));
    std::string target = PlannedTarget(d);
    if (!target.empty()) keys.insert(PlanKey(target));
  }
  for (const Action& a : actions_) {
    if (a.kind == Action::kReport && keys.count(PlanKey(a.text)) != 0) {
      UsageError("the report file '" + a.text + "' is also a document of this run");
      return false;
    }
  }
  return true;
}

// A UTF-16 or UTF-32 file would draw a warning for nearly every byte, and
// its conversion would be no document: one warning names its encoding, and
// the file is left as it is (--force cannot help it).
bool Run::ForeignEncoding(const Head& head, const std::string& shown) {
  const char* encoding = ForeignByteOrderMark(reinterpret_cast<const unsigned char*>(head.bytes),
                                              std::min<std::size_t>(head.size, 4));
  if (encoding == nullptr) return false;
  FILE* stream = WarningStream();
  if (stream == nullptr) stream = stderr;
  std::fprintf(stream, "%s: Warning, on line 1: %s\n", Shown(shown).c_str(),
               ForeignEncodingMessage(encoding).c_str());
  std::fflush(stream);
  ReportNotConverted(shown, 1);
  return true;
}

FILE* Run::ReportStream() {
  if (!report_) return nullptr;
  std::unique_ptr<ReportFile>& report = reports_[*report_];
  // Opened once per run, when the first warning comes, then written by
  // every later file.
  if (!report) report = std::make_unique<ReportFile>(*report_);
  return report->Stream();
}

// Where the file at hand's warnings go: null for standard error; in a
// worker, a report file's lines are caught for the parent to write.
FILE* Run::WarningStream() {
  if (report_ && reportCapture_ != nullptr) return reportCapture_;
  return ReportStream();
}

void Run::PrintSettingsProblems() {
  if (settingsTold_) return;
  settingsTold_ = true;
  for (const SettingsProblem& p : settings_.FileProblems()) {
    std::fprintf(stderr, "vok.ini:%ld: %s\n", p.line, Shown(p.message).c_str());
  }
}

void Run::Tell(const std::string& shown, const char* what) {
  if (verbose_) std::fprintf(stderr, "vok: %s: %s\n", Shown(shown).c_str(), what);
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
  if (exists ? S_ISDIR(st.st_mode) : MakesDirectory(value)) {
    if (source == nullptr) {
      std::fprintf(stderr, "vok: cannot write into %s: standard input has no file name\n",
                   value.c_str());
      return false;
    }
    name = PathBelow(value, source);
    if (name.empty()) {
      std::fprintf(stderr, "vok: %s: the name leads out of %s; not converted\n",
                   Shown(shown).c_str(), Shown(value).c_str());
      return false;
    }
    // Made for the documents of this run that go to it.
    if (!exists && mkdir(value.c_str(), 0777) != 0 && errno != EEXIST) {
      ReportWriteFailure(value, errno);
      return false;
    }
    int err = MakeParentDirectories(value, name);
    if (err != 0) {
      ReportWriteFailure(name, err);
      return false;
    }
    exists = stat(name.c_str(), &st) == 0;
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
      std::fprintf(stderr, "vok: cannot replace %s: not a regular file\n", Shown(shown).c_str());
      return Outcome::kFailed;
    }
  }
  Head head;
  ReadHead(in, base, S_ISREG(inStatus.st_mode), head);
  const bool crlf = S_ISREG(inStatus.st_mode) && FirstLineEndsInCrLf(in, base, head);
  if (ForeignEncoding(head, shown)) return Outcome::kNotConverted;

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
  report.stream = WarningStream();
  report.name = shown.c_str();
  // A file that is not a document at all (a binary, say) would bury the
  // run's other messages under thousands of lines.
  report.limit = kWarningLinesPerDocument;
  ConvertResult result;
  {
    Engine engine(settings_, *first);
    engine.CloseOpenElementsAtEnd(force_);
    engine.LineEndsRestored(crlf);
    result = engine.Convert(fromStdin ? nullptr : input.c_str(), report);
  }
  if (result.readError != 0) {
    ReportReadFailure(shown, result.readError);
    return Outcome::kFailed;
  }
  if (result.problems > 0 && !force_) {
    ReportNotConverted(shown, result.problems);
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
    int err = 0;
    bool read = spool->SendTo(fd, err);
    if (!read) err = spool->Error();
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
  return TakePlace(std::move(temp), dest, inStatus, shown);
}

// The complete temporary file is handed to the batch that puts it in its
// target's place: with the mode of the file it replaces, and (for a source
// replaced in place) only while that file is still the one read.
Outcome Run::TakePlace(std::unique_ptr<TempFile> temp, const Destination& dest,
                       const struct stat& inStatus, const std::string& shown) {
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
    std::fprintf(stderr, "Output is in: %s\n", Shown(temp->Path()).c_str());
    temp->Keep();
    return Outcome::kFailed;
  }
  Replacement entry{std::move(temp), dest.target, dest.shown, dest.kind == Destination::kInPlace,
                    job_};
  if (entry.inPlace) {
    // An editor may have saved the file while it was being read: its new
    // text must not be replaced by the conversion of the old one. Asked
    // right before the rename, however long the batch took.
    const VokHooks* hooks = &hooks_;
    entry.mayReplace = [hooks, shown, target = dest.target, inStatus] {
      if (hooks->beforeReplace) hooks->beforeReplace(shown);
      return !ChangedSince(target, inStatus);
    };
  }
  // Counted as converted once the batch has put it in place (or as failed
  // when that fails).
  batch_->Add(std::move(entry));
  return Outcome::kConverted;
}

void Run::Execute() {
  RunJobs();
  if (last_ == nullptr) return;
  if (last_->kind == Action::kVersion) {
    std::printf("vok %s\n", VOK_VERSION);
    return;
  }
  for (const char* line : kUsage) std::printf("%s\n", line);
  if (last_->kind == Action::kLongHelp) {
    std::printf(" More:\n");
    for (const Option& option : kOptions) {
      if (option.help != nullptr) std::printf("%s\n", option.help);
    }
    for (const char* line : kMoreHelpNotes) std::printf("%s\n", line);
    for (const char* line : kExitHelp) std::printf("%s\n", line);
  }
}

// Adds the files a source argument stands for, with the switches, -o and -e
// in force where it stands. A directory is walked here, once, before
// anything is converted; the -o directory below it is skipped.
void Run::AddJobs(const std::string& source) {
  Job job;
  job.flags = Flags::Current();
  job.output = output_;
  job.report = report_;
  job.name = source == "-" ? std::string() : source;
  if (source == "-" || PathKind(source.c_str()) != 2) {
    jobs_.push_back(job);
    return;
  }
  std::vector<FoundDocument> found;
  job.error = FindDocuments(source, found, output_ ? *output_ : std::string());
  if (job.error != 0 || found.empty()) {
    job.kind = job.error != 0 ? Job::kUnreadableDirectory : Job::kEmptyDirectory;
    jobs_.push_back(job);
    return;
  }
  // A folder that could not be read is told by its own name, in its place,
  // and the rest of the walk is converted all the same.
  job.walked = true;
  for (FoundDocument& f : found) {
    job.name = std::move(f.path);
    job.kind = f.error == 0 ? Job::kFile : Job::kUnreadableDirectory;
    job.error = f.error;
    jobs_.push_back(job);
  }
}

// Whether two files of the run could touch the same file (a source named
// twice, one -o file for several sources, an output that is another
// source): those must be converted one after the other, each seeing what
// the one before left.
bool Run::FilesOverlap() {
  std::set<std::string> seen;
  for (const Job& job : jobs_) {
    if (job.kind != Job::kFile) continue;
    const std::string source = job.name.empty() ? std::string() : PlanKey(job.name);
    const std::string target =
        job.output ? PlannedTarget({job.name, &*job.output, false}) : std::string();
    if (!source.empty() && !seen.insert(source).second) return true;
    if (!target.empty() && PlanKey(target) != source && !seen.insert(PlanKey(target)).second) {
      return true;
    }
  }
  return false;
}

void Run::RunJobs() {
  if (jobs_.empty()) return;
  // Told once here, before any worker starts, and so never once per worker.
  PrintSettingsProblems();
  FileRunTasks tasks;
  tasks.convert = [this](std::size_t i, DurableBatch& batch, FILE* capture) {
    return static_cast<int>(ConvertJob(i, batch, capture));
  };
  tasks.report = [this](std::size_t i, const std::string& lines) { WriteReport(i, lines); };
  tasks.settle = [this](std::size_t i, int outcome) { Settle(i, outcome); };
  tasks.name = [this](std::size_t i) {
    return jobs_[i].name.empty() ? std::string(kStdinName) : jobs_[i].name;
  };
  tasks.failedOutcome = static_cast<int>(Outcome::kFailed);
  FileRunOptions options;
  options.workers = jobCount_ != 0 ? jobCount_ : std::min(AvailableProcessors(), kMaxJobs);
  options.commitEachFile = FilesOverlap();
  std::unordered_map<std::string, std::string>().swap(planKeys_);  // the plan is done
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
      std::fprintf(stderr, "vok: %s: no .mxd file in this directory\n", Shown(job.name).c_str());
      return Outcome::kFailed;
    default:
      return ConvertSource(job.name.empty() ? nullptr : job.name.c_str());
  }
}

// The lines a worker caught for file i's report file. Report files are
// written by this process alone, in the order of the files.
void Run::WriteReport(std::size_t i, const std::string& lines) {
  const Job& job = jobs_[i];
  if (lines.empty() || !job.report) return;
  report_ = job.report;
  FILE* stream = ReportStream();
  std::fflush(stdout);  // the report may be standard output, written past its buffer
  std::fwrite(lines.data(), 1, lines.size(), stream);
  std::fflush(stream);
}

// The final result of file i, in the order of the files.
void Run::Settle(std::size_t i, int outcome) {
  static const char* const kTold[] = {"converted", "unchanged", "would change", "not converted",
                                      "failed"};
  const Job& job = jobs_[i];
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
  for (auto& entry : reports_) {
    if (!entry.second->Close()) failed_ = true;
  }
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
  return VokMain(argc, argv, VokHooks());
}

int VokMain(int argc, char** argv, const VokHooks& hooks) {
  SettingsStore settings;
  settings.Load();
  Run run(settings, hooks);
  return run.Main(argc, argv);
}
