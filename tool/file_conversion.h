// Converting one file of the run in this process: its input (a source file,
// or standard input read where it stands or copied whole first), the checks
// made before any output exists, the engine, the verdict, and the output
// handed to its destination. A document is converted only when it was read
// to its end without a problem (or --force says so), and an output equal to
// what its target holds already is not written at all.
#ifndef VOK_TOOL_FILE_CONVERSION_H
#define VOK_TOOL_FILE_CONVERSION_H

#include <cstdio>
#include <functional>
#include <string>

#include "destinations.h"
#include "engine.h"
#include "options.h"
#include "settings.h"

// What became of one file; the order is that of the counts the run keeps.
enum class Outcome { kConverted, kUnchanged, kWouldChange, kNotConverted, kFailed };

// What is in force for one file, and where its pieces go.
struct ConversionContext {
  const SettingsStore* settings = nullptr;
  const ConversionOptions* switches = nullptr;  // the mode and flags for this file
  const RunSwitches* run = nullptr;
  const std::string* output = nullptr;  // the -o value in force, or null
  bool outputMakesDirectory = false;    // see ChooseDestination
  // Where the file's warnings go (null: standard error); asked only when
  // one may be due, as a report file is opened at its first line.
  std::function<FILE*()> warnings;
  Handover handover;
};

// Converts source (null: standard input) with the mode and conversion
// flags as they stand, and tells on standard error whatever went wrong.
Outcome ConvertFile(const char* source, const ConversionContext& context);

#endif  // VOK_TOOL_FILE_CONVERSION_H
