#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "notices.h"

namespace {

// What a row of the table is.
enum class OptionKind {
  kText,          // no option: a line of the help alone (a heading, a note)
  kSwitch,        // a conversion switch, for the files named after it (the engine's)
  kRunSwitch,     // sets something for the whole run
  kOutput,        // -o: its value is the next argument that is not an option
  kReport,        // -e: likewise
  kJobs,          // -j, --jobs: the number of files converted at once
  kHelp,          // the usage text, then the run ends
  kLongHelp,      // the usage text and what --help adds
  kVersion,       // the version, then the run ends
  kEndOfOptions,  // "--": every later argument is a file name
};

// Where a row's help line appears: in the usage text (-h, and --help), or
// only in what --help adds after it.
enum class HelpPart { kUsage, kMore };

struct Option {
  const char* spelling;  // matched exactly; null for a line of text
  OptionKind kind;
  HelpPart part;
  const char* help;                        // its help line(s), or null when another row tells of it
  void (*setRun)(RunSwitches&) = nullptr;  // kRunSwitch
};

constexpr HelpPart kUsage = HelpPart::kUsage;
constexpr HelpPart kMore = HelpPart::kMore;

// Every option, in the order of the help. The usage text is the classic
// one, which scripts and the tests know word for word; options that came
// later have their lines in the part --help adds.
const Option kOptions[] = {
    {nullptr, OptionKind::kText, kUsage,
     "Usage: vok [switches] sourcefile.mxd [switches] another.mxd ...\n"
     " Switches are cumulative and apply to all following source files.\n"
     " Source file names can contain wildcards."},
    {nullptr, OptionKind::kText, kUsage, " Primary processing:"},
    {"-f", OptionKind::kSwitch, kUsage, "  -f Make full-tagged form (default)"},
    {"-m", OptionKind::kSwitch, kUsage, "  -m Make minimized form"},
    {nullptr, OptionKind::kText, kUsage, " Output (default replaces source file):"},
    {"-o", OptionKind::kOutput, kUsage,
     "  -o filename.mxd  Write to different filename in same dir\n"
     "  -o path\\to\\dir   Write to same filename in different dir"},
    {nullptr, OptionKind::kText, kUsage,
     " Options (override vok.ini settings):\n"
     "  -s options determine which short tags to process:"},
    {"-sa", OptionKind::kSwitch, kUsage, "   -sa All short tags"},
    {"-st", OptionKind::kSwitch, kUsage, "   -st Short tags in tables"},
    {"-sp", OptionKind::kSwitch, kUsage, "   -sp Short tags in pair lists, <pl>"},
    {"-sl", OptionKind::kSwitch, kUsage, "   -sl Short tags in other lists: <ul>, <ol>, and <sl>"},
    {"-w", OptionKind::kSwitch, kUsage, "  -w  Convert to or from wiki symbols"},
    {"-b", OptionKind::kSwitch, kUsage, "  -b  Convert to or from blank lines in <p> elements"},
    {"-p", OptionKind::kSwitch, kUsage,
     "  -p  Wrap or unwrap text in block elements in <p> elements"},
    {nullptr, OptionKind::kText, kUsage,
     "  -n switches reverse preceding -s, -w, -p, and -b switches\n"
     "     For example, -nst prevents short-tag conversion in tables"},
    {"-nsa", OptionKind::kSwitch, kUsage, nullptr},
    {"-nst", OptionKind::kSwitch, kUsage, nullptr},
    {"-nsp", OptionKind::kSwitch, kUsage, nullptr},
    {"-nsl", OptionKind::kSwitch, kUsage, nullptr},
    {"-nw", OptionKind::kSwitch, kUsage, nullptr},
    {"-nb", OptionKind::kSwitch, kUsage, nullptr},
    {"-np", OptionKind::kSwitch, kUsage, nullptr},
    {nullptr, OptionKind::kText, kUsage, " Help options:"},
    {"-h", OptionKind::kHelp, kUsage, "  -h and -? both show this text."},
    {"-?", OptionKind::kHelp, kUsage, nullptr},

    {nullptr, OptionKind::kText, kMore, " More:"},
    {"-e", OptionKind::kReport, kMore,
     "  -e file    Write warnings to file instead of standard error"},
    {"--", OptionKind::kEndOfOptions, kMore,
     "  --         Take every later argument as a file name"},
    {"--check", OptionKind::kRunSwitch, kMore,
     "  --check    Write nothing; name each file that would change",
     [](RunSwitches& r) { r.check = true; }},
    {"--diff", OptionKind::kRunSwitch, kMore,
     "  --diff     Write nothing; show how each file would change (unified diff)",
     [](RunSwitches& r) { r.check = r.diff = true; }},
    {"-j", OptionKind::kJobs, kMore,
     "  -j N, --jobs N  Convert N files at once (default: one per processor)"},
    {"--jobs", OptionKind::kJobs, kMore, nullptr},
    {"--force", OptionKind::kRunSwitch, kMore,
     "  --force    Convert documents with problems too (otherwise left alone)",
     [](RunSwitches& r) { r.force = true; }},
    {"--verbose", OptionKind::kRunSwitch, kMore, "  --verbose  Say what happened to each file",
     [](RunSwitches& r) { r.verbose = true; }},
    {"--help", OptionKind::kLongHelp, kMore, "  --help     Show this text"},
    {"--version", OptionKind::kVersion, kMore, "  --version  Show the version"},
    {nullptr, OptionKind::kText, kMore,
     "  -          Read standard input (write standard output unless -o)\n"
     "  A directory named as a source converts every .mxd file below it,\n"
     "     except in folders whose names begin with \".\".\n"
     "  -o names a file (made when missing) or a directory (missing\n"
     "     directories below it are made); the source is then left as it is.\n"
     "     A missing name that ends in \"/\", or that more than one document\n"
     "     goes to, is made a directory unless it ends in \".mxd\"."},
    {nullptr, OptionKind::kText, kMore,
     " Exit status: 0 all done, 1 a file failed, was not converted because it\n"
     "  has problems, or would change (--check, --diff), 2 wrong command line."},
};

// The option arg spells, or null. The number of jobs alone may be glued on,
// as -jN (digits only, so that -jx stays an unknown option) or --jobs=N;
// glued is then set to it.
const Option* FindOption(const char* arg, const char*& glued) {
  glued = nullptr;
  for (const Option& option : kOptions) {
    if (option.spelling != nullptr && std::strcmp(arg, option.spelling) == 0) return &option;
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

// The walk over the arguments, left to right.
class ArgumentReader {
 public:
  ArgumentReader(int argc, char** argv, CommandLine& line)
      : argc_(argc), argv_(argv), line_(line) {}
  bool Read();

 private:
  // After one argument: on to the next, stop looking at arguments, or
  // refuse the command line (the reason told).
  enum class Step { kNext, kStop, kRefuse };
  enum class Pending { kNone, kOutput, kReport };

  Step ReadOption(const Option& option, const char* arg, const char* glued);
  Step ReadOperand(const char* arg);

  int argc_;
  char** argv_;
  int at_ = 1;  // the argument at hand
  CommandLine& line_;
  Pending pending_ = Pending::kNone;  // -o or -e waiting for its value
  bool optionsDone_ = false;          // "--" was seen
};

bool ArgumentReader::Read() {
  for (; at_ < argc_; ++at_) {
    const char* arg = argv_[at_];
    Step step;
    if (!optionsDone_ && arg[0] == '-' && arg[1] != '\0') {
      // Spelled exactly: a typo such as -force must not act as -f.
      const char* glued = nullptr;
      const Option* option = FindOption(arg, glued);
      if (option == nullptr) {
        UsageError(std::string("unknown option '") + arg + "'");
        return false;
      }
      step = ReadOption(*option, arg, glued);
    } else {
      step = ReadOperand(arg);
    }
    if (step == Step::kRefuse) return false;
    if (step == Step::kStop) break;
  }
  if (pending_ != Pending::kNone) {
    UsageError(std::string("option -") + (pending_ == Pending::kOutput ? "o" : "e") +
               " needs a value");
    return false;
  }
  return true;
}

ArgumentReader::Step ArgumentReader::ReadOption(const Option& option, const char* arg,
                                                const char* glued) {
  switch (option.kind) {
    case OptionKind::kText:
      break;
    case OptionKind::kSwitch:
      line_.arguments.push_back({Argument::kSwitch, arg});
      return Step::kNext;
    case OptionKind::kRunSwitch:
      option.setRun(line_.run);
      return Step::kNext;
    case OptionKind::kOutput:
    case OptionKind::kReport:
      // The value is the next argument that is not an option; switches in
      // between act as usual. A second one while the first waits would
      // leave the first without a value.
      if (pending_ != Pending::kNone) break;
      pending_ = option.kind == OptionKind::kOutput ? Pending::kOutput : Pending::kReport;
      return Step::kNext;
    case OptionKind::kJobs:
      // The number is glued on or is the next argument, whatever it is.
      if (glued == nullptr && at_ + 1 >= argc_) {
        UsageError("option -j needs a number");
        return Step::kRefuse;
      }
      if (!ParseJobCount(glued != nullptr ? glued : argv_[++at_], line_.run.jobs)) {
        return Step::kRefuse;
      }
      return Step::kNext;
    case OptionKind::kHelp:
      line_.arguments.push_back({Argument::kHelp, ""});
      break;  // later arguments are not looked at
    case OptionKind::kLongHelp:
      line_.arguments.push_back({Argument::kLongHelp, ""});
      break;
    case OptionKind::kVersion:
      line_.arguments.push_back({Argument::kVersion, ""});
      break;
    case OptionKind::kEndOfOptions:
      optionsDone_ = true;
      return Step::kNext;
  }
  return Step::kStop;
}

// A value of -o or -e, or a file name. "-" stays standard input, and so
// does every name after "--".
ArgumentReader::Step ArgumentReader::ReadOperand(const char* arg) {
  if (pending_ != Pending::kNone && arg[0] != '-') {
    if (arg[0] == '\0') return Step::kStop;  // an empty value: told as a missing one
    line_.arguments.push_back(
        {pending_ == Pending::kOutput ? Argument::kOutput : Argument::kReport, arg});
    pending_ = Pending::kNone;
    return Step::kNext;
  }
  if (arg[0] == '\0') {
    UsageError("an empty file name");
    return Step::kRefuse;
  }
  line_.arguments.push_back({Argument::kSource, arg});
  return Step::kNext;
}

}  // namespace

bool ReadCommandLine(int argc, char** argv, CommandLine& line) {
  return ArgumentReader(argc, argv, line).Read();
}

void PrintHelp(bool more) {
  for (const Option& option : kOptions) {
    if (option.help != nullptr && (option.part == HelpPart::kUsage || more)) {
      std::printf("%s\n", option.help);
    }
  }
}
