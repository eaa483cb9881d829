// The vok conversion as a C++ library: a document held in memory converted
// to its full-tagged or minimized form, exactly as the vok tool converts
// standard input. Conversions share nothing but the settings they read, so
// several threads may convert at once, with one Settings value or several.
// No function here throws.
#ifndef VOK_VOK_HPP
#define VOK_VOK_HPP

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vok {

// A line of a settings text that does not do what it seems to say; the
// text is applied all the same.
struct SettingsProblem {
  long line = 0;
  std::string message;
};

// The converter's settings: the built-in defaults, or those changed by the
// text of a vok.ini. A value: copies are cheap and share one read-only store.
class Settings {
 public:
  // The built-in defaults.
  Settings() noexcept;
  // The defaults changed by the text of a vok.ini, read as the tool reads
  // the file. Without memory for them, the defaults.
  static Settings FromIni(std::string_view iniText) noexcept;

  // What the text held that does not take effect as it seems to.
  const std::vector<SettingsProblem>& Problems() const noexcept;

  struct Store;

 private:
  friend struct Result Convert(std::string_view input, const class Switches& switches,
                               const Settings& settings) noexcept;
  std::shared_ptr<const Store> store_;
};

// The switches of one conversion, as on the tool's command line: the mode
// (-f, the default, or -m), -p, -b, -w, -sa, -sl, -sp, -st and their
// reversals with -n (-np, -nsl, ...), and --force. They apply in order,
// over the flags the settings give.
class Switches {
 public:
  Switches() = default;

  // Reads switches separated by blanks ("-m -nw -sl", "-f --force"); an
  // empty text gives the defaults. False for anything else, with a line
  // naming the first unusable word in *error when error is not null.
  static bool Parse(std::string_view text, Switches& out, std::string* error = nullptr) noexcept;

  // Adds one switch at the end; false, leaving the switches as they were,
  // for anything else.
  bool Add(std::string_view spelling) noexcept;

  bool force() const noexcept { return force_; }
  const std::vector<std::string>& conversionSwitches() const noexcept { return switches_; }

 private:
  std::vector<std::string> switches_;  // the mode and flag switches, in order
  bool force_ = false;
};

struct Result {
  // The number of problems in the document (0 for a clean one); -1 when the
  // conversion could not be made at all (no memory for it).
  long problems = 0;
  // Whether output holds the conversion: not when the document has problems
  // and --force was not given.
  bool converted = false;
  std::string output;
  // The warning lines as vok prints them for standard input, each ending in
  // a line feed; empty when there are none.
  std::string report;
};

// Converts a document held in memory, byte for byte as "vok SWITCHES" would
// convert it from standard input with these settings as its vok.ini.
Result Convert(std::string_view input, const Switches& switches = Switches(),
               const Settings& settings = Settings()) noexcept;

}  // namespace vok

#endif  // VOK_VOK_HPP
