// The whole vok tool as one call: reads the command line through the option
// table, checks and plans the run before anything is touched, then converts
// each file without ever putting a document at risk. A document whose
// reading drew a warning is left as it is; every output is complete before
// it replaces anything; an output equal to what is already there is not
// written at all.
//
// Exit statuses (repeated in the usage text and the manual page):
//   0  every file was converted, or was already as it would come out;
//   1  a file could not be read or written, was not converted because it has
//      problems, or would change (--check, --diff);
//   2  the command line is wrong; nothing was touched.
#ifndef VOK_TOOL_RUN_H
#define VOK_TOOL_RUN_H

#include <functional>
#include <string>

constexpr int kVokExitSuccess = 0;
constexpr int kVokExitFailure = 1;
constexpr int kVokExitUsage = 2;

// Points inside a run where a test can act, in the same process, at a moment
// no outside timing could hit reliably.
struct VokHooks {
  // Called with the source's name when its conversion is complete and
  // about to take the source's place: in the rename step of its batch, in
  // the process that converted it (a worker when the run has several
  // files).
  std::function<void(const std::string&)> beforeReplace;
};

// The whole tool: loads the settings ("vok.ini" in the working directory),
// then runs over the command line. Returns the exit status.
int VokMain(int argc, char** argv);
int VokMain(int argc, char** argv, const VokHooks& hooks);

#endif  // VOK_TOOL_RUN_H
