// The built-in settings: the twelve conversion flags and the sixteen default
// sections, in the order the store keeps them.
#include <iterator>
#include <memory>

#include "settings.h"

bool AddPTagsInBlocks = true;
bool BlankLinesInTextConvert = true;
bool ListsConvert = true;
bool PairListsConvert = true;
bool TablesConvert = true;
bool WikiSymbolsConvert = true;
bool RemovePTagsFromBlocks = true;
bool TextEndStartTagsToBlanklinesConvert = true;
bool ListsToShortTagsConvert = true;
bool PairListsToShortTagsConvert = true;
bool TablesToShortTagsConvert = true;
bool InlineTagsToWikiSymbolsConvert = true;

bool* const kConversionFlags[12] = {
    &AddPTagsInBlocks,
    &BlankLinesInTextConvert,
    &ListsConvert,
    &PairListsConvert,
    &TablesConvert,
    &WikiSymbolsConvert,
    &RemovePTagsFromBlocks,
    &TextEndStartTagsToBlanklinesConvert,
    &ListsToShortTagsConvert,
    &PairListsToShortTagsConvert,
    &TablesToShortTagsConvert,
    &InlineTagsToWikiSymbolsConvert,
};

namespace {

struct SectionTable {
  const char* name;
  const TablePair* entries;
};

// Tables are built on first use so that no other file's static initialisation
// can observe them half-made. Each entries table ends at its zero value.
const SectionTable* BuiltinSections(std::size_t* count) {
  static const TablePair kFullTaggingOptions[] = {
      {ToWord(&AddPTagsInBlocks), "AddPTagsInBlocks"},
      {ToWord(&BlankLinesInTextConvert), "BlankLinesInTextConvert"},
      {ToWord(&ListsConvert), "ListsConvert"},
      {ToWord(&PairListsConvert), "PairListsConvert"},
      {ToWord(&TablesConvert), "TablesConvert"},
      {ToWord(&WikiSymbolsConvert), "WikiSymbolsConvert"},
      {0, nullptr},
  };
  static const TablePair kShortTagContainers[] = {
      {ToWord("pairlist"), "pl"}, {ToWord("list"), "ol"},     {ToWord("list"), "ul"},
      {ToWord("list"), "sl"},     {ToWord("table"), "table"}, {0, nullptr},
  };
  static const TablePair kListShortTagReplacement[] = {
      {ToWord("li"), "l"},
      {0, nullptr},
  };
  static const TablePair kPairListShortTagReplacement[] = {
      {ToWord("li"), "l"},
      {ToWord("title"), "t"},
      {ToWord("p"), "d"},
      {0, nullptr},
  };
  static const TablePair kTableShortTagReplacement[] = {
      {ToWord("title"), "t"},
      {ToWord("row"), "r"},
      {ToWord("cell"), "c"},
      {0, nullptr},
  };
  static const TablePair kListShortTagEnds[] = {
      {ToWord("l li"), "l"},
      {0, nullptr},
  };
  static const TablePair kPairListShortTagEnds[] = {
      {ToWord("l li"), "l"},
      {ToWord("t title d p l li"), "t"},
      {ToWord("d p l li"), "d"},
      {0, nullptr},
  };
  static const TablePair kTableShortTagEnds[] = {
      {ToWord("r row col"), "t"},
      {ToWord("r row col"), "r"},
      {ToWord("c cell r row col"), "c"},
      {0, nullptr},
  };
  static const TablePair kWikiSymbolReplacement[] = {
      {ToWord("b"), "*"},
      {ToWord("i"), "_"},
      {ToWord("q"), "\""},
      {ToWord("tt"), "`"},
      {ToWord("tt &lt; &gt;"), "^"},
      {0, nullptr},
  };
  static const TablePair kTagMinimizingOptions[] = {
      {ToWord(&RemovePTagsFromBlocks), "RemovePTagsFromBlocks"},
      {ToWord(&TextEndStartTagsToBlanklinesConvert), "TextEndStartTagsToBlanklinesConvert"},
      {ToWord(&ListsToShortTagsConvert), "ListsToShortTagsConvert"},
      {ToWord(&PairListsToShortTagsConvert), "PairListsToShortTagsConvert"},
      {ToWord(&TablesToShortTagsConvert), "TablesToShortTagsConvert"},
      {ToWord(&InlineTagsToWikiSymbolsConvert), "InlineTagsToWikiSymbolsConvert"},
      {0, nullptr},
  };
  static const TablePair kListLongTagReplacement[] = {
      {ToWord("l"), "li"},
      {0, nullptr},
  };
  static const TablePair kPairListLongTagReplacement[] = {
      {ToWord("l"), "li"},
      {ToWord("t"), "title"},
      {ToWord("d"), "p"},
      {0, nullptr},
  };
  static const TablePair kTableLongTagReplacement[] = {
      {ToWord("t"), "title"},
      {ToWord("r"), "row"},
      {ToWord("c"), "cell"},
      {0, nullptr},
  };
  static const TablePair kWikiTagReplacement[] = {
      {ToWord("*"), "b"}, {ToWord("_"), "i"}, {ToWord("\""), "q"}, {ToWord("`"), "tt"},
      {ToWord("^"), "<"}, {ToWord("^"), ">"}, {0, nullptr},
  };
  static const TablePair kCodeElements[] = {
      {ToWord("text"), "pre"},
      {ToWord("block"), "code"},
      {ToWord("inline"), "tt"},
      {0, nullptr},
  };
  static const TablePair kElementTypes[] = {
      {ToWord("text"), "p"},
      {ToWord("text"), "pre"},
      {ToWord("text"), "title"},
      {ToWord("text"), "subtitle"},
      {ToWord("text"), "t"},
      {ToWord("text"), "d"},
      {ToWord("text"), "usage"},
      {ToWord("text"), "quote"},
      {ToWord("text"), "cite"},
      {ToWord("text"), "desc"},
      {ToWord("text"), "alt"},
      {ToWord("text"), "area"},
      {ToWord("inline"), "ph"},
      {ToWord("inline"), "term"},
      {ToWord("inline"), "abbr"},
      {ToWord("inline"), "tm"},
      {ToWord("inline"), "xref"},
      {ToWord("inline"), "seq"},
      {ToWord("inline"), "mark"},
      {ToWord("inline"), "idx"},
      {ToWord("inline"), "var"},
      {ToWord("inline"), "img"},
      {ToWord("inline"), "fn"},
      {ToWord("inline"), "br"},
      {ToWord("inline"), "b"},
      {ToWord("inline"), "i"},
      {ToWord("inline"), "u"},
      {ToWord("inline"), "du"},
      {ToWord("inline"), "o"},
      {ToWord("inline"), "s"},
      {ToWord("inline"), "sup"},
      {ToWord("inline"), "sub"},
      {ToWord("inline"), "tt"},
      {ToWord("inline"), "q"},
      {ToWord("inline"), "t1"},
      {ToWord("inline"), "t2"},
      {ToWord("inline"), "t3"},
      {ToWord("inline"), "t4"},
      {ToWord("inline"), "t5"},
      {ToWord("inline"), "t6"},
      {ToWord("inline"), "t7"},
      {ToWord("inline"), "t8"},
      {ToWord("inline"), "t9"},
      {ToWord("inline"), "t10"},
      {ToWord("inline"), "t11"},
      {ToWord("inline"), "t12"},
      {ToWord("inline"), "t13"},
      {ToWord("inline"), "t14"},
      {ToWord("inline"), "t15"},
      {ToWord("inline"), "t16"},
      {ToWord("inline"), "t17"},
      {ToWord("inline"), "t18"},
      {ToWord("inline"), "t19"},
      {ToWord("inline"), "t20"},
      {0, nullptr},
  };
  static const SectionTable kSections[] = {
      {"vokFullTaggingOptions", kFullTaggingOptions},
      {"ShortTagContainers", kShortTagContainers},
      {"ListShortTagReplacement", kListShortTagReplacement},
      {"PairListShortTagReplacement", kPairListShortTagReplacement},
      {"TableShortTagReplacement", kTableShortTagReplacement},
      {"ListShortTagEnds", kListShortTagEnds},
      {"PairListShortTagEnds", kPairListShortTagEnds},
      {"TableShortTagEnds", kTableShortTagEnds},
      {"WikiSymbolReplacement", kWikiSymbolReplacement},
      {"vokTagMinimizingOptions", kTagMinimizingOptions},
      {"ListLongTagReplacement", kListLongTagReplacement},
      {"PairListLongTagReplacement", kPairListLongTagReplacement},
      {"TableLongTagReplacement", kTableLongTagReplacement},
      {"WikiTagReplacement", kWikiTagReplacement},
      {"CodeElements", kCodeElements},
      {"ElementTypes", kElementTypes},
  };
  *count = std::size(kSections);
  return kSections;
}

}  // namespace

bool SettingsStore::IsFlagReference(Word value) {
  for (bool* flag : kConversionFlags) {
    if (ToWord(flag) == value) return true;
  }
  return false;
}

void SettingsStore::LoadDefaults() {
  // Each load starts a fresh run: every conversion is on until the settings
  // file or a switch turns it off.
  for (bool* flag : kConversionFlags) *flag = true;

  // The old lists go only after the new section list replaces the one that
  // refers to them.
  sections_ = std::make_unique<NameList>();
  lists_.clear();
  texts_.clear();

  std::size_t count = 0;
  const SectionTable* tables = BuiltinSections(&count);
  for (std::size_t i = 0; i < count; ++i) {
    auto list = std::make_unique<NameList>();
    list->AppendPairs(tables[i].entries);
    sections_->Append(tables[i].name, ToWord(list.get()));
    lists_.push_back(std::move(list));
  }
}
