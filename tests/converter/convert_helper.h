// Converts documents held in memory through the engine the tool runs, and
// checks well-formedness with libexpat.
#ifndef VOK_TESTS_CONVERTER_CONVERT_HELPER_H
#define VOK_TESTS_CONVERTER_CONVERT_HELPER_H

#include <string>

#include "settings.h"
#include "support.h"

enum class Direction { kFull, kMinimize };
constexpr Direction kFull = Direction::kFull;
constexpr Direction kMin = Direction::kMinimize;

// One row of a conversion table: the input converted in one direction.
struct ConversionCase {
  const char* name;
  Direction direction;
  std::string input;
  std::string expected;
};

struct Conversion {
  std::string output;
  std::string warnings;  // the warning lines, without a file name
  long problems = 0;
};

// Converts doc in the mode of direction with the given conversion flags, or
// with those the settings file left. restoreCrLf: as the tool converts a
// document whose first line ends in CR LF, every line feed written comes
// out as CR LF.
Conversion Convert(const std::string& doc, Direction direction, const SettingsStore& settings,
                   const ConversionFlags& flags, bool restoreCrLf = false);
Conversion Convert(const std::string& doc, Direction direction, const SettingsStore& settings,
                   bool restoreCrLf = false);

// Converts "<vok>" + fragment + "</vok>" and returns the output between the
// root's tags (or the whole output, marked, when the root did not survive).
std::string ConvertFragment(const std::string& fragment, Direction direction,
                            const SettingsStore& settings, const ConversionFlags& flags);
std::string ConvertFragment(const std::string& fragment, Direction direction,
                            const SettingsStore& settings);

// Empty when text is well-formed XML, else libexpat's complaint.
std::string XmlProblem(const std::string& text);

#endif  // VOK_TESTS_CONVERTER_CONVERT_HELPER_H
