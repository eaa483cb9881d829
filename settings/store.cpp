// The settings store: its lookups and the reading of the settings file.
#include <cstring>
#include <memory>
#include <string>

#include "settings.h"

namespace {

bool SameLetterI(char a, char b) {
  return LowerAscii(static_cast<unsigned char>(a)) == LowerAscii(static_cast<unsigned char>(b));
}

// Whether name equals prefix followed by suffix, ignoring ASCII case. The
// converter asks at every tag, so the two parts are compared in place rather
// than joined into a buffer.
bool EqualsJoinedI(const char* name, const char* prefix, const char* suffix) {
  for (; *prefix != '\0'; ++prefix, ++name) {
    if (!SameLetterI(*name, *prefix)) return false;  // also stops at the name's end
  }
  for (; *suffix != '\0'; ++suffix, ++name) {
    if (!SameLetterI(*name, *suffix)) return false;
  }
  return *name == '\0';
}

// The value of the first entry named prefix + suffix; a missing prefix means
// the suffix alone. An empty joined name finds nothing, as with Find.
Word FindJoined(const NameList& list, const char* prefix, const char* suffix) {
  if (prefix == nullptr) prefix = "";
  if (suffix == nullptr) suffix = "";
  if (*prefix == '\0' && *suffix == '\0') return 0;
  for (const NameEntry* e = list.First(); e != nullptr; e = e->next) {
    if (e->name != 0 && EqualsJoinedI(WordText(e->name), prefix, suffix)) return e->value;
  }
  return 0;
}

NameList* AsList(Word value) {
  return reinterpret_cast<NameList*>(value);
}

// Reads the line of any length at at into line, without its line end, and
// moves at past it. A carriage return just before the line end is dropped
// too, so files saved with CRLF line ends read like any other. False at the
// end of the text.
bool ReadLine(const std::string& text, std::size_t& at, std::string& line) {
  line.clear();
  if (at >= text.size()) return false;
  std::size_t end = text.find('\n', at);
  if (end == std::string::npos) end = text.size();
  line.assign(text, at, end - at);
  at = end < text.size() ? end + 1 : end;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Whether a line that is not a header says anything the reader takes: a
// comment, a key=value line, or nothing but blanks.
bool IsReadableLine(const char* text) {
  if (*text == ';' || std::strchr(text, '=') != nullptr) return true;
  while (IsBlank(*text)) ++text;
  return *text == '\0';
}

const char kUnreadableLine[] =
    "the line is neither a [section] header, a ;comment nor key=value; it is ignored";

}  // namespace

SettingsStore::SettingsStore() : sections_(std::make_unique<NameList>()) { Derive(); }

SettingsStore::~SettingsStore() = default;

SettingsStore& SettingsStore::Load() {
  LoadDefaults();
  // A missing or unreadable settings file leaves the defaults standing.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen("vok.ini", "r"), &std::fclose);
  if (file) ReadSettingsFile(file.get());
  return *this;
}

const char* SettingsStore::GetValue(const char* section, const char* key) const {
  const NameList* list = AsList(sections_->Find(section));
  if (list == nullptr) return nullptr;
  return WordText(list->Find(key));
}

bool SettingsStore::GetFlag(const char* section, const char* suffix, const char* prefix) const {
  return GetFlag(section, suffix, prefix, flags_);
}

bool SettingsStore::GetFlag(const char* section, const char* suffix, const char* prefix,
                            const ConversionFlags& flags) const {
  const NameList* list = AsList(sections_->Find(section));
  if (list == nullptr) return false;
  const Word flag = FindJoined(*list, prefix, suffix);
  if (flag == 0) return false;
  const int index = FlagIndex(flag);
  if (index >= 0) return flags.on[index];
  // A text put in the flag's place by the file: read as a byte, it counts
  // as true when it is not empty.
  return *reinterpret_cast<const unsigned char*>(flag) != 0;
}

NameList* SettingsStore::GetSection(const char* suffix, const char* prefix) const {
  return AsList(FindJoined(*sections_, prefix, suffix));
}

void SettingsStore::ReadSettingsFile(FILE* file) {
  problems_.clear();
  if (file == nullptr) return;
  std::string text;
  char chunk[4096];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    text.append(chunk, n);
    if (n < sizeof chunk) break;
  }
  ReadLines(text);
  Derive();
}

void SettingsStore::ReadSettingsText(const char* text, std::size_t size) {
  problems_.clear();
  if (text == nullptr) return;
  ReadLines(std::string(text, size));
  Derive();
}

// Applies one line of a section's body (line is its number in the file).
void SettingsStore::ApplyLine(NameList* section, const char* sectionName, bool options,
                              const char* text, long line) {
  if (*text == '\0' || *text == ';') return;
  const char* equals = std::strchr(text, '=');
  if (equals == nullptr) {
    // A header right after a header is read as a body line, as before.
    if (*text != '[' && !IsReadableLine(text)) AddProblem(line, kUnreadableLine);
    return;
  }

  // Blanks before the key are part of it; there are no comments after a
  // value, so "=" and ";" may stand in it.
  const char* key_end = equals;
  while (key_end > text && IsBlank(key_end[-1])) --key_end;
  const std::string key(text, key_end);
  const char* value = equals + 1;
  while (IsBlank(*value)) ++value;
  const char* value_end = value + std::strlen(value);
  while (value_end > value && IsBlank(value_end[-1])) --value_end;
  const std::string new_value(value, value_end);

  const Word stored = section->Find(key.c_str());
  if (options) {
    // Only the flags the section knows can be set; "yes" in any case turns
    // a flag on and every other value, the empty one too, turns it off.
    if (stored == 0) {
      AddProblem(line, key + " is not an option of [" + sectionName + "]; the line is ignored");
      return;
    }
    const bool yes = StrCmpI(new_value.c_str(), "yes") == 0;
    if (!yes && StrCmpI(new_value.c_str(), "no") != 0) {
      AddProblem(line, key + "=" + new_value + ": the value is neither yes nor no; " + key +
                           " is turned off");
    }
    const int index = FlagIndex(stored);
    if (index >= 0) {
      flags_.on[index] = yes;
    } else {
      // A text a differently spelled header put in the flag's place: its
      // first byte is what GetFlag reads.
      *reinterpret_cast<unsigned char*>(stored) = yes ? 1 : 0;
    }
    return;
  }
  if (stored == 0) {
    char* key_copy = DupStr(key.c_str(), 0);
    char* value_copy = DupStr(new_value.c_str(), 0);
    texts_.emplace_back(key_copy);
    texts_.emplace_back(value_copy);
    if (key_copy != nullptr && value_copy != nullptr) section->Append(key_copy, ToWord(value_copy));
  } else if (new_value.empty()) {
    section->Remove(key.c_str());
  } else if (FlagIndex(stored) >= 0 || StrCmpI(new_value.c_str(), WordText(stored)) != 0) {
    char* value_copy = DupStr(new_value.c_str(), 0);
    texts_.emplace_back(value_copy);
    if (value_copy != nullptr) section->Replace(key.c_str(), ToWord(value_copy));
  }
}

void SettingsStore::ReadLines(const std::string& content) {
  std::string line;    // reused for every line of the file
  long number = 0;     // the number of the line in it
  std::size_t at = 0;  // where the next line starts
  auto readLine = [&]() {
    if (!ReadLine(content, at, line)) return false;
    ++number;
    return true;
  };

  bool have_line = readLine();
  // Editors that save UTF-8 with a byte-order mark put it before the first
  // header, which would otherwise not read as one.
  if (have_line && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  while (have_line) {
    const char* text = line.c_str();
    const char* close = text[0] == '[' ? std::strchr(text, ']') : nullptr;
    if (close == nullptr) {  // not a header: outside a section nothing else counts
      if (!IsReadableLine(text)) AddProblem(number, kUnreadableLine);
      have_line = readLine();
      continue;
    }
    const std::string name(text + 1, close);  // blanks are kept, as written
    const NameEntry* entry = nullptr;
    for (const NameEntry* e = sections_->First(); e != nullptr; e = e->next) {
      if (e->name != 0 && StrCmpI(WordText(e->name), name.c_str()) == 0) {
        entry = e;
        break;
      }
    }
    if (entry == nullptr) {  // the file adds no sections
      AddProblem(number, "[" + name + "] is not a section of vok.ini; its lines are ignored");
      have_line = readLine();
      continue;
    }
    NameList* section = AsList(entry->value);
    const char* builtIn = WordText(entry->name);
    // Only a header that spells "Options" in exactly this case reads its
    // lines as flags; any other spelling reads them as texts.
    const bool options = name.find("Options") != std::string::npos;
    if (!options && std::strstr(builtIn, "Options") != nullptr) {
      AddProblem(number,
                 "[" + name + "] must be written [" + builtIn + "]: its lines set no option");
    }

    // The line after the header always belongs to the body, whatever it is;
    // after that a line beginning with "[" ends the section.
    for (;;) {
      if (!readLine()) return;
      ApplyLine(section, builtIn, options, line.c_str(), number);
      if (at >= content.size()) return;
      if (content[at] == '[') break;
    }
    have_line = readLine();
  }
}
