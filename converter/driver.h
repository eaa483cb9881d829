// The vok command line and its per-file driver: walks the arguments left to
// right, sets the mode and conversion flags, and converts each named file
// without ever putting the source at risk. Every output is written to a fresh
// temporary file beside the file it will replace, checked, synced and only
// then renamed into place in one step.
//
// Exit statuses (repeated in the manual page):
//   0  every named file was converted and written (document warnings do not
//      count); -h, -? and --version end the run with 0 unless a file named
//      before them failed;
//   1  at least one file could not be read, converted or written.
#ifndef VOK_CONVERTER_DRIVER_H
#define VOK_CONVERTER_DRIVER_H

#include <optional>
#include <string>

#include "settings.h"

constexpr int kVokExitSuccess = 0;
constexpr int kVokExitFailure = 1;

// What a path names: 2 an existing directory, 1 an existing regular file, 0
// nothing (or something of another kind). Symbolic links are followed.
int PathKind(const char* path);

// One run of the tool over one settings store. The flags that the switches
// set are the run-wide globals of the engine and the settings; the values of
// -o and -e live here.
class Driver {
 public:
  explicit Driver(SettingsStore& settings) : Settings(settings) {}
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Walks argv[1..argc-1] left to right, converting each file name as it is
  // met (standard input when none is named). Returns the exit status.
  int Run(int argc, char** argv);

  // Converts one source (null: standard input) with the flags as they stand.
  // Failures are reported on standard error; returns whether the converted
  // document was written where it belongs.
  bool ConvertFile(const char* source);

  // The last value of -o and of -e; an empty value counts as given.
  std::optional<std::string> OutputPath;
  std::optional<std::string> ReportPath;

 private:
  enum class Pending { kNone, kOutput, kReport };

  // Acts on an argument that begins with "-". Returns false when the run
  // must end at once (usage text shown).
  bool ApplySwitch(const char* arg);

  SettingsStore& Settings;
  Pending PendingTarget = Pending::kNone;
};

// The whole tool: loads the settings ("vok.ini" in the working directory),
// then runs a Driver over the command line. Returns the exit status.
int VokMain(int argc, char** argv);

#endif  // VOK_CONVERTER_DRIVER_H
