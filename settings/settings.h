// SettingsStore: the converter's sixteen settings sections, built from the
// built-in defaults and then from the text of a settings file ("vok.ini" in
// the working directory for the tool). A loaded store is only read while
// documents are converted, so one store may serve conversions in several
// threads at once.
#ifndef VOK_SETTINGS_SETTINGS_H
#define VOK_SETTINGS_SETTINGS_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "namelist.h"

// The twelve conversion flags, in the order of the two options sections.
enum ConversionFlag : int {
  kAddPTagsInBlocks,
  kBlankLinesInTextConvert,
  kListsConvert,
  kPairListsConvert,
  kTablesConvert,
  kWikiSymbolsConvert,
  kRemovePTagsFromBlocks,
  kTextEndStartTagsToBlanklinesConvert,
  kListsToShortTagsConvert,
  kPairListsToShortTagsConvert,
  kTablesToShortTagsConvert,
  kInlineTagsToWikiSymbolsConvert,
  kConversionFlagCount
};

// Their keys in the options sections, by ConversionFlag.
extern const char* const kConversionFlagNames[kConversionFlagCount];

// A value of the twelve flags: every conversion is on until the settings
// file or a switch turns it off. Each conversion holds its own copy, so
// that switches given for one document never reach another.
struct ConversionFlags {
  bool on[kConversionFlagCount] = {true, true, true, true, true, true,
                                   true, true, true, true, true, true};
  bool operator[](ConversionFlag flag) const { return on[flag]; }
  bool& operator[](ConversionFlag flag) { return on[flag]; }
};

// A line of the settings file that does not do what it seems to say.
struct SettingsProblem {
  long line;
  std::string message;
};

class SettingsStore;

// What the conversion engine makes of the settings alone (the wiki symbols
// split out of their values, the tables its text scan reads): made once each
// time the settings change, kept with them, and only read by conversions.
struct SettingsTables;
std::shared_ptr<const SettingsTables> MakeSettingsTables(const SettingsStore& store);

class SettingsStore {
 public:
  SettingsStore();
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // LoadDefaults, then "vok.ini" from the working directory when it opens.
  SettingsStore& Load();
  void LoadDefaults();
  void ReadSettingsFile(FILE* file);

  // The text of a settings file, as ReadSettingsFile reads it.
  void ReadSettingsText(const char* text, std::size_t size);

  // Section and key names match without regard to ASCII case.
  const char* GetValue(const char* section, const char* key) const;
  // A flag of an options section as the settings file left it; with flags,
  // as that value holds it (the file's values changed by switches). A text
  // the file put in a flag's place reads as true when it is not empty.
  bool GetFlag(const char* section, const char* suffix, const char* prefix) const;
  bool GetFlag(const char* section, const char* suffix, const char* prefix,
               const ConversionFlags& flags) const;
  // The twelve flags as the settings file left them.
  const ConversionFlags& Flags() const { return flags_; }
  NameList* GetSection(const char* suffix, const char* prefix) const;

  const NameList& Sections() const { return *sections_; }

  // The engine's tables for the settings as they stand.
  const SettingsTables& Tables() const { return *tables_; }

  // What the settings file read last held that does not take effect as it
  // seems to: a section the store does not have, a key that names no flag
  // of an options section, a flag value that is neither yes nor no, and an
  // options section whose header is not spelled as the store spells it. The
  // file is applied all the same; these are for telling the user.
  const std::vector<SettingsProblem>& FileProblems() const { return problems_; }

 private:
  // The flag an options-section entry refers to, or -1 when its value is a
  // text: the file reader must not compare a flag's byte as a text.
  int FlagIndex(Word value) const;
  void ReadLines(const std::string& content);
  // Remakes the tables after the settings changed.
  void Derive() { tables_ = MakeSettingsTables(*this); }
  void ApplyLine(NameList* section, const char* sectionName, bool options, const char* text,
                 long line);
  void AddProblem(long line, std::string message) {
    problems_.push_back(SettingsProblem{line, std::move(message)});
  }

  // The options sections' flag entries refer to these, so that a file's
  // line sets the flag in this store alone.
  ConversionFlags flags_;

  std::unique_ptr<NameList> sections_;
  std::vector<std::unique_ptr<NameList>> lists_;  // the sections' own lists
  std::vector<std::unique_ptr<char[]>> texts_;    // keys and values from the file
  std::vector<SettingsProblem> problems_;
  std::shared_ptr<const SettingsTables> tables_;
};

#endif  // VOK_SETTINGS_SETTINGS_H
