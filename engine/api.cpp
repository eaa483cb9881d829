// The library interfaces (vok.hpp and vok.h): a conversion in memory made as
// the tool makes it for standard input.
#include <stdio.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine.h"
#include "messages.h"
#include "settings.h"
#include "sinks.h"
#include "vok.h"
#include "vok.hpp"

struct vok::Settings::Store {
  SettingsStore store;
  std::vector<vok::SettingsProblem> problems;  // the store's, in the interface's type
};

namespace {

// The name standard input has in the tool's warnings, and how many of them
// it shows for one document.
const char kStdinName[] = "(standard input)";
constexpr long kWarningLines = 100;

// The built-in settings, made once and shared by every default Settings;
// null when there was no memory for them.
std::shared_ptr<const vok::Settings::Store> Defaults() noexcept {
  try {
    static const std::shared_ptr<const vok::Settings::Store> defaults = [] {
      auto made = std::make_shared<vok::Settings::Store>();
      made->store.LoadDefaults();
      return made;
    }();
    return defaults;
  } catch (...) {
    return nullptr;
  }
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether the first line of the document ends in CR LF: the tool then
// writes every line end of the conversion as CR LF.
bool FirstLineEndsInCrLf(std::string_view input) {
  const std::size_t nl = input.find('\n');
  return nl != std::string_view::npos && nl > 0 && input[nl - 1] == '\r';
}

// A stream the engine writes its warnings to, gathered in memory.
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&text_, &size_)) {}
  ~MemoryStream() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(text_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  FILE* file() const { return file_; }
  std::string Take() {
    if (file_ == nullptr || std::fflush(file_) != 0) return std::string();
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  FILE* file_;
};

// A document whose byte-order mark names an encoding MicroXML cannot be is
// one problem, reported as the tool reports it, and is not converted.
bool RefuseForeignEncoding(std::string_view input, vok::Result& result) {
  const char* encoding = ForeignByteOrderMark(reinterpret_cast<const unsigned char*>(input.data()),
                                              input.size() < 4 ? input.size() : 4);
  if (encoding == nullptr) return false;
  result.problems = 1;
  result.report = std::string(kStdinName) + ": Warning, on line 1: " +
                  ForeignEncodingMessage(encoding) + "\n";
  return true;
}

void ConvertInto(std::string_view input, const vok::Switches& switches,
                 const SettingsStore& settings, vok::Result& result) {
  if (RefuseForeignEncoding(input, result)) return;
  ConversionOptions options(settings);
  for (const std::string& s : switches.conversionSwitches()) ApplyConversionSwitch(s.c_str(), options);
  const bool crlf = FirstLineEndsInCrLf(input);
  MemorySink out;
  CrLfSink lineEnds(out);
  MemoryStream warnings;
  if (warnings.file() == nullptr) throw std::bad_alloc();
  WarningReport report;
  report.stream = warnings.file();
  report.name = kStdinName;
  report.limit = kWarningLines;
  ConvertResult converted;
  {
    Engine engine(settings, options, crlf ? static_cast<ByteSink&>(lineEnds) : out);
    engine.CloseOpenElementsAtEnd(switches.force());
    engine.LineEndsRestored(crlf);
    converted = engine.ConvertBytes(input.data(), input.size(), report);
  }
  result.problems = converted.problems;
  result.report = warnings.Take();
  if (converted.problems > 0 && !switches.force()) return;
  result.converted = true;
  result.output = out.Take();
}

}  // namespace

namespace vok {

Settings::Settings() noexcept : store_(Defaults()) {}

Settings Settings::FromIni(std::string_view iniText) noexcept {
  Settings settings;
  try {
    auto made = std::make_shared<Store>();
    made->store.LoadDefaults();
    made->store.ReadSettingsText(iniText.data(), iniText.size());
    for (const ::SettingsProblem& p : made->store.FileProblems()) {
      made->problems.push_back(vok::SettingsProblem{p.line, p.message});
    }
    settings.store_ = std::move(made);
  } catch (...) {
    // No memory for them: the defaults stand.
  }
  return settings;
}

const std::vector<SettingsProblem>& Settings::Problems() const noexcept {
  static const std::vector<SettingsProblem> none;
  return store_ != nullptr ? store_->problems : none;
}

bool Switches::Add(std::string_view spelling) noexcept {
  try {
    std::string word(spelling);
    if (word == "--force") {
      force_ = true;
      return true;
    }
    ConversionOptions probe;
    if (!ApplyConversionSwitch(word.c_str(), probe)) return false;
    switches_.push_back(std::move(word));
    return true;
  } catch (...) {
    return false;
  }
}

bool Switches::Parse(std::string_view text, Switches& out, std::string* error) noexcept {
  Switches parsed;
  std::size_t at = 0;
  while (at < text.size()) {
    if (IsBlank(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view word = text.substr(at, end - at);
    if (!parsed.Add(word)) {
      if (error != nullptr) {
        try {
          *error = "unknown switch '" + Readable(std::string(word).c_str()) + "'";
        } catch (...) {
        }
      }
      return false;
    }
    at = end;
  }
  out = std::move(parsed);
  return true;
}

Result Convert(std::string_view input, const Switches& switches,
               const Settings& settings) noexcept {
  Result result;
  if (settings.store_ == nullptr) {
    result.problems = -1;
    return result;
  }
  try {
    ConvertInto(input, switches, settings.store_->store, result);
  } catch (...) {
    result = Result();
    result.problems = -1;
  }
  return result;
}

}  // namespace vok

namespace {

// A copy in memory the caller releases with vok_free (free), NUL-terminated.
char* Duplicate(const std::string& bytes) {
  char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  return copy;
}

}  // namespace

extern "C" long vok_convert(const char* input, size_t input_len, const char* switches,
                            const char* settings_ini, size_t settings_len, char** output,
                            size_t* output_len, char** report) {
  if (output != nullptr) *output = nullptr;
  if (output_len != nullptr) *output_len = 0;
  if (report != nullptr) *report = nullptr;
  if (input == nullptr && input_len != 0) return -1;
  if (settings_ini == nullptr) settings_len = 0;
  try {
    vok::Switches parsed;
    if (switches != nullptr && !vok::Switches::Parse(switches, parsed)) return -1;
    const vok::Settings settings = settings_ini != nullptr
                                       ? vok::Settings::FromIni({settings_ini, settings_len})
                                       : vok::Settings();
    vok::Result result =
        vok::Convert({input != nullptr ? input : "", input_len}, parsed, settings);
    if (result.problems < 0) return -1;
    char* text = nullptr;
    char* warnings = nullptr;
    if (result.converted && output != nullptr && (text = Duplicate(result.output)) == nullptr) {
      return -1;
    }
    if (!result.report.empty() && report != nullptr &&
        (warnings = Duplicate(result.report)) == nullptr) {
      std::free(text);
      return -1;
    }
    if (output != nullptr) *output = text;
    if (output_len != nullptr && text != nullptr) *output_len = result.output.size();
    if (report != nullptr) *report = warnings;
    return result.problems;
  } catch (...) {
    return -1;
  }
}

extern "C" void vok_free(void* p) {
  std::free(p);
}
