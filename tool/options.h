// The command-line options of vok. One table in options.cpp lists every
// option with its spelling, what it does and its line in the help; the
// reading of the arguments, the usage text and --help are all made from it,
// so adding an option is adding one row.
#ifndef VOK_TOOL_OPTIONS_H
#define VOK_TOOL_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

// More workers than this gain nothing and would outgrow the interrupt
// cleanup's list of them.
constexpr unsigned kMaxJobs = 256;

// The settings of the whole run, wherever on the command line they stand.
struct RunSwitches {
  bool force = false;    // documents with problems are converted too
  bool check = false;    // nothing is written; files that would change are named
  bool diff = false;     // with check: the changes are shown as a unified diff
  bool verbose = false;  // what happened to each file is told
  unsigned jobs = 0;     // files converted at once; 0: one per processor
};

// One argument that does something, in command-line order. The whole line
// is read (and refused when wrong) before the first of them acts.
struct Argument {
  enum Kind { kSwitch, kOutput, kReport, kSource, kHelp, kLongHelp, kVersion };
  Argument(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  Kind kind;
  // kSwitch: the conversion switch, which the engine applies; kOutput,
  // kReport: the value; kSource: the name ("-": standard input)
  std::string text;
};

struct CommandLine {
  // In order; a request for help or the version ends it, as later
  // arguments are not looked at.
  std::vector<Argument> arguments;
  RunSwitches run;
};

// Reads argv[1] .. argv[argc - 1] into line. False, with the reason told on
// standard error, when the command line is wrong.
bool ReadCommandLine(int argc, char** argv, CommandLine& line);

// Writes the usage text on standard output; with more, also what --help
// adds to it.
void PrintHelp(bool more);

#endif  // VOK_TOOL_OPTIONS_H
