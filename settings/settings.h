// SettingsStore: the converter's sixteen settings sections, built from the
// built-in defaults and then from "vok.ini" in the working directory.
#ifndef VOK_SETTINGS_SETTINGS_H
#define VOK_SETTINGS_SETTINGS_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "namelist.h"

// The twelve conversion flags: run-wide variables that the options sections
// refer to. LoadDefaults sets all of them to true.
extern bool AddPTagsInBlocks;
extern bool BlankLinesInTextConvert;
extern bool ListsConvert;
extern bool PairListsConvert;
extern bool TablesConvert;
extern bool WikiSymbolsConvert;
extern bool RemovePTagsFromBlocks;
extern bool TextEndStartTagsToBlanklinesConvert;
extern bool ListsToShortTagsConvert;
extern bool PairListsToShortTagsConvert;
extern bool TablesToShortTagsConvert;
extern bool InlineTagsToWikiSymbolsConvert;
// All twelve, in the order of the two options sections.
extern bool* const kConversionFlags[12];

// A line of the settings file that does not do what it seems to say.
struct SettingsProblem {
  long line;
  std::string message;
};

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

  // Section and key names match without regard to ASCII case.
  const char* GetValue(const char* section, const char* key) const;
  bool GetFlag(const char* section, const char* suffix, const char* prefix) const;
  NameList* GetSection(const char* suffix, const char* prefix) const;

  const NameList& Sections() const { return *sections_; }

  // What the settings file read last held that does not take effect as it
  // seems to: a section the store does not have, a key that names no flag
  // of an options section, a flag value that is neither yes nor no, and an
  // options section whose header is not spelled as the store spells it. The
  // file is applied all the same; these are for telling the user.
  const std::vector<SettingsProblem>& FileProblems() const { return problems_; }

 private:
  // Whether value refers to one of the twelve flag variables rather than to a
  // text: the file reader must not compare a flag's byte as a text.
  static bool IsFlagReference(Word value);

  std::unique_ptr<NameList> sections_;
  std::vector<std::unique_ptr<NameList>> lists_;  // the sections' own lists
  std::vector<std::unique_ptr<char[]>> texts_;    // keys and values from the file
  std::vector<SettingsProblem> problems_;
};

#endif  // VOK_SETTINGS_SETTINGS_H
