// Runs the conversion engine over a document held in memory, the way the
// driver runs it over a file, and hands back the output and the warnings.
#ifndef VOK_TESTS_CONVERTER_CONVERT_HELPER_H
#define VOK_TESTS_CONVERTER_CONVERT_HELPER_H

#include <string>

#include "settings.h"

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
  std::string warnings;
};

// Converts doc with the mode set for direction and the conversion flags as
// they stand.
Conversion Convert(const std::string& doc, Direction direction, SettingsStore& settings);

// Converts "<vok>" + fragment + "</vok>" and returns the output between the
// root's tags (or the whole output, marked, when the root did not survive).
std::string ConvertFragment(const std::string& fragment, Direction direction,
                            SettingsStore& settings);

// Every conversion flag back to true, as the built-in defaults leave them.
void ResetFlags();

// Null when text is well-formed XML, else libexpat's complaint.
std::string XmlProblem(const std::string& text);

std::string ReadFile(const std::string& path);

#endif  // VOK_TESTS_CONVERTER_CONVERT_HELPER_H
