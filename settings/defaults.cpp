// The built-in settings: the names of the twelve conversion flags and the
// sixteen default sections, in the order the store keeps them.
#include <iterator>
#include <memory>

#include "settings.h"

// The order here must match flags_.on. An options section whose firstFlag is f names its six
// entries by the names from f on, and each entry's value points at the flag with the same index.
const char* const kConversionFlagNames[kConversionFlagCount] = {
    "AddPTagsInBlocks",
    "BlankLinesInTextConvert",
    "ListsConvert",
    "PairListsConvert",
    "TablesConvert",
    "WikiSymbolsConvert",
    "RemovePTagsFromBlocks",
    "TextEndStartTagsToBlanklinesConvert",
    "ListsToShortTagsConvert",
    "PairListsToShortTagsConvert",
    "TablesToShortTagsConvert",
    "InlineTagsToWikiSymbolsConvert",
};

namespace {

// A section's built-in entries; the two options sections have none here:
// their entries refer to the store's own flags and are made when it loads.
struct SectionTable {
  const char* name;
  // Null for the two options sections. Otherwise the table is handed to AppendPairs, which reads
  // it up to its zero-valued row.
  const TablePair* entries;
  int firstFlag;  // options sections: the first of their six flags; else -1
};

// Tables are built on first use so that no other file's static initialisation
// can observe them half-made. Each entries table ends at its zero value.
const SectionTable* BuiltinSections(std::size_t* count) {
  // AppendPairs turns each row into an entry named by the second field, with the first field's
  // text as its value. So Find("ol") here yields the text "list". Several names may carry the same
  // value text.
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
  // Each value here is one text holding several words, separated by single spaces. InWordList
  // reads that form.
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
  // Each element name maps to the text "text" or "inline". Find returns 0 for an element that is
  // not listed.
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
  // LoadDefaults appends the sections in this order, which becomes the order of the store's
  // section list. The entries with a null table take their six entries from the flags, starting at
  // firstFlag.
  static const SectionTable kSections[] = {
      {"vokFullTaggingOptions", nullptr, kAddPTagsInBlocks},
      {"ShortTagContainers", kShortTagContainers, -1},
      {"ListShortTagReplacement", kListShortTagReplacement, -1},
      {"PairListShortTagReplacement", kPairListShortTagReplacement, -1},
      {"TableShortTagReplacement", kTableShortTagReplacement, -1},
      {"ListShortTagEnds", kListShortTagEnds, -1},
      {"PairListShortTagEnds", kPairListShortTagEnds, -1},
      {"TableShortTagEnds", kTableShortTagEnds, -1},
      {"WikiSymbolReplacement", kWikiSymbolReplacement, -1},
      {"vokTagMinimizingOptions", nullptr, kRemovePTagsFromBlocks},
      {"ListLongTagReplacement", kListLongTagReplacement, -1},
      {"PairListLongTagReplacement", kPairListLongTagReplacement, -1},
      {"TableLongTagReplacement", kTableLongTagReplacement, -1},
      {"WikiTagReplacement", kWikiTagReplacement, -1},
      {"CodeElements", kCodeElements, -1},
      {"ElementTypes", kElementTypes, -1},
  };
  *count = std::size(kSections);
  // The table is a function-local static, so the pointer stays valid for the rest of the program.
  // count is 16 here.
  return kSections;
}

}  // namespace

// Returns the index of the flag that value points at in flags_.on. For example, first + 3 gives 3.
// A word outside that range, such as a text pointer or a list address, gives -1.
int SettingsStore::FlagIndex(Word value) const {
  const Word first = ToWord(&flags_.on[0]);
  if (value < first || value >= first + kConversionFlagCount) return -1;
  return static_cast<int>(value - first);
}

// Rebuilds every section from the built-in tables. sections_ holds each nested list's address as a
// word, while lists_ owns the lists themselves; Derive runs only after all sections are in place.
void SettingsStore::LoadDefaults() {
  // Each load starts afresh: every conversion is on until the settings file
  // turns it off.
  flags_ = ConversionFlags();

  // The old lists go only after the new section list replaces the one that
  // refers to them.
  sections_ = std::make_unique<NameList>();
  lists_.clear();
  texts_.clear();

  // BuiltinSections sets count as well as returning the table.
  std::size_t count = 0;
  const SectionTable* tables = BuiltinSections(&count);
  for (std::size_t i = 0; i < count; ++i) {
    auto list = std::make_unique<NameList>();
    if (tables[i].firstFlag >= 0) {
      // Each options section covers six consecutive flags. For example, a firstFlag of 6 covers
      // indices 6 through 11. firstFlag + 6 must not pass kConversionFlagCount.
      for (int f = tables[i].firstFlag; f < tables[i].firstFlag + 6; ++f) {
        // The entry's value is the flag's address, so FlagIndex can map it back to f.
        list->Append(kConversionFlagNames[f], ToWord(&flags_.on[f]));
      }
    } else {
      // Copying stops at the first zero value, so the terminating row is never appended.
      list->AppendPairs(tables[i].entries);
    }
    // The nested list is published only by its address. The store finds it again by reading this
    // word as a list.
    sections_->Append(tables[i].name, ToWord(list.get()));
    // Moving the unique_ptr keeps the same object, so the address stored in sections_ stays valid
    // for as long as lists_ holds it.
    lists_.push_back(std::move(list));
  }
  // Derive runs last, after every section list exists and every flag is reset.
  Derive();
}
