// The settings store: built-in sections, lookups and the settings file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings.h"

namespace {

// Pairs a flag's key in an options section with its index into the store's flags, so a dump can
// tell which flag an entry refers to.
struct Flag {
  const char* name;
  ConversionFlag flag;
};

// In the order the two options sections list them.
const Flag kFlags[] = {
    {"AddPTagsInBlocks", kAddPTagsInBlocks},
    {"BlankLinesInTextConvert", kBlankLinesInTextConvert},
    {"ListsConvert", kListsConvert},
    {"PairListsConvert", kPairListsConvert},
    {"TablesConvert", kTablesConvert},
    {"WikiSymbolsConvert", kWikiSymbolsConvert},
    {"RemovePTagsFromBlocks", kRemovePTagsFromBlocks},
    {"TextEndStartTagsToBlanklinesConvert", kTextEndStartTagsToBlanklinesConvert},
    {"ListsToShortTagsConvert", kListsToShortTagsConvert},
    {"PairListsToShortTagsConvert", kPairListsToShortTagsConvert},
    {"TablesToShortTagsConvert", kTablesToShortTagsConvert},
    {"InlineTagsToWikiSymbolsConvert", kInlineTagsToWikiSymbolsConvert},
};

// What Flags gives when all twelve flags are on, as LoadDefaults leaves them.
const char kAllOn[] = "111111-111111";

// The twelve flags as "111111-111111", full tagging first.
std::string Flags(const SettingsStore& store) {
  std::string out;
  for (const Flag& f : kFlags) {
    // The dash goes in once six digits are written, between the full-tagging six and the
    // minimizing six: ListsConvert off alone gives 110111-111111.
    if (out.size() == 6) out += '-';
    out += store.Flags()[f.flag] ? '1' : '0';
  }
  return out;
}

// A section as "key=value|...": a reference to one of the store's flags shows as
// "key->FlagName", so a flag and a text put in its place look different.
std::string Dump(const SettingsStore& store, const NameList& section) {
  std::string out;
  for (const NameEntry* e = section.First(); e != nullptr; e = e->next) {
    if (!out.empty()) out += '|';
    out += WordText(e->name);
    // An options entry holds as its value the address of a flag in store.Flags().on, turned into a
    // Word; a text value never equals one of these addresses, so it shows with =.
    const char* flag = nullptr;
    for (const Flag& f : kFlags) {
      if (ToWord(&store.Flags().on[f.flag]) == e->value) flag = f.name;
    }
    out += flag != nullptr ? std::string("->") + flag : std::string("=") + WordText(e->value);
  }
  return out;
}

std::string DumpSection(const SettingsStore& store, const char* name) {
  // A null second argument looks the section up by its name alone.
  const NameList* section = store.GetSection(name, nullptr);
  return section == nullptr ? "(no section)" : Dump(store, *section);
}

// Applies settings text as if read from a file.
void ReadText(SettingsStore& store, const std::string& text) {
  // The text goes into an anonymous temporary file that is rewound before reading; without the
  // rewind the reader would start at the end and find no lines.
  FILE* file = std::tmpfile();
  // ASSERT_NE in a void helper returns only from ReadText, so the calling test goes on with the
  // settings unchanged.
  ASSERT_NE(file, nullptr);
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  store.ReadSettingsFile(file);
  std::fclose(file);
}

// One expected built-in section: its name and its entries in list order.
struct Section {
  const char* name;
  std::vector<std::pair<const char*, const char*>> entries;  // key, text value or flag name
};

// The sections in the order LoadDefaults links them; in the two options sections the second string
// of each pair names a flag, not a text.
std::vector<Section> ExpectedDefaults() {
  return {
      {"vokFullTaggingOptions",
       {{"AddPTagsInBlocks", "AddPTagsInBlocks"},
        {"BlankLinesInTextConvert", "BlankLinesInTextConvert"},
        {"ListsConvert", "ListsConvert"},
        {"PairListsConvert", "PairListsConvert"},
        {"TablesConvert", "TablesConvert"},
        {"WikiSymbolsConvert", "WikiSymbolsConvert"}}},
      {"ShortTagContainers",
       {{"pl", "pairlist"}, {"ol", "list"}, {"ul", "list"}, {"sl", "list"}, {"table", "table"}}},
      {"ListShortTagReplacement", {{"l", "li"}}},
      {"PairListShortTagReplacement", {{"l", "li"}, {"t", "title"}, {"d", "p"}}},
      {"TableShortTagReplacement", {{"t", "title"}, {"r", "row"}, {"c", "cell"}}},
      {"ListShortTagEnds", {{"l", "l li"}}},
      {"PairListShortTagEnds", {{"l", "l li"}, {"t", "t title d p l li"}, {"d", "d p l li"}}},
      {"TableShortTagEnds", {{"t", "r row col"}, {"r", "r row col"}, {"c", "c cell r row col"}}},
      {"WikiSymbolReplacement",
       {{"*", "b"}, {"_", "i"}, {"\"", "q"}, {"`", "tt"}, {"^", "tt &lt; &gt;"}}},
      {"vokTagMinimizingOptions",
       {{"RemovePTagsFromBlocks", "RemovePTagsFromBlocks"},
        {"TextEndStartTagsToBlanklinesConvert", "TextEndStartTagsToBlanklinesConvert"},
        {"ListsToShortTagsConvert", "ListsToShortTagsConvert"},
        {"PairListsToShortTagsConvert", "PairListsToShortTagsConvert"},
        {"TablesToShortTagsConvert", "TablesToShortTagsConvert"},
        {"InlineTagsToWikiSymbolsConvert", "InlineTagsToWikiSymbolsConvert"}}},
      {"ListLongTagReplacement", {{"li", "l"}}},
      {"PairListLongTagReplacement", {{"li", "l"}, {"title", "t"}, {"p", "d"}}},
      {"TableLongTagReplacement", {{"title", "t"}, {"row", "r"}, {"cell", "c"}}},
      {"WikiTagReplacement",
       {{"b", "*"}, {"i", "_"}, {"q", "\""}, {"tt", "`"}, {"<", "^"}, {">", "^"}}},
      {"CodeElements", {{"pre", "text"}, {"code", "block"}, {"tt", "inline"}}},
      {"ElementTypes",
       {{"p", "text"},      {"pre", "text"},    {"title", "text"},  {"subtitle", "text"},
        {"t", "text"},      {"d", "text"},      {"usage", "text"},  {"quote", "text"},
        {"cite", "text"},   {"desc", "text"},   {"alt", "text"},    {"area", "text"},
        {"ph", "inline"},   {"term", "inline"}, {"abbr", "inline"}, {"tm", "inline"},
        {"xref", "inline"}, {"seq", "inline"},  {"mark", "inline"}, {"idx", "inline"},
        {"var", "inline"},  {"img", "inline"},  {"fn", "inline"},   {"br", "inline"},
        {"b", "inline"},    {"i", "inline"},    {"u", "inline"},    {"du", "inline"},
        {"o", "inline"},    {"s", "inline"},    {"sup", "inline"},  {"sub", "inline"},
        {"tt", "inline"},   {"q", "inline"},    {"t1", "inline"},   {"t2", "inline"},
        {"t3", "inline"},   {"t4", "inline"},   {"t5", "inline"},   {"t6", "inline"},
        {"t7", "inline"},   {"t8", "inline"},   {"t9", "inline"},   {"t10", "inline"},
        {"t11", "inline"},  {"t12", "inline"},  {"t13", "inline"},  {"t14", "inline"},
        {"t15", "inline"},  {"t16", "inline"},  {"t17", "inline"},  {"t18", "inline"},
        {"t19", "inline"},  {"t20", "inline"}}},
  };
}

class SettingsTest : public ::testing::Test {
 protected:
  // Every fixture test starts from the built-in tables with all flags on.
  void SetUp() override { store_.LoadDefaults(); }
  SettingsStore store_;
};

TEST_F(SettingsTest, BuiltInSectionsHoldTheDefaultTablesInOrder) {
  const std::vector<Section> expected = ExpectedDefaults();
  // Sections and entries are walked in step with the expected lists, so order, names and counts
  // are all checked.
  const NameEntry* section = store_.Sections().First();
  for (const Section& want : expected) {
    SCOPED_TRACE(want.name);
    ASSERT_NE(section, nullptr);
    EXPECT_STREQ(WordText(section->name), want.name);
    // Options sections are told apart by the word Options in their name; their entries are
    // compared as flag addresses.
    const bool options = std::string(want.name).find("Options") != std::string::npos;
    // A section's value is the address of its NameList, stored as a Word.
    const NameEntry* entry = reinterpret_cast<const NameList*>(section->value)->First();
    for (const auto& [key, value] : want.entries) {
      SCOPED_TRACE(key);
      ASSERT_NE(entry, nullptr);
      EXPECT_STREQ(WordText(entry->name), key);
      if (options) {
        const Flag* flag = nullptr;
        for (const Flag& f : kFlags) {
          if (std::string(f.name) == value) flag = &f;
        }
        ASSERT_NE(flag, nullptr);
        EXPECT_EQ(entry->value, ToWord(&store_.Flags().on[flag->flag]));
      } else {
        EXPECT_STREQ(WordText(entry->value), value);
      }
      entry = entry->next;
    }
    EXPECT_EQ(entry, nullptr) << "more entries than expected";
    section = section->next;
  }
  EXPECT_EQ(section, nullptr) << "more sections than expected";
  // ElementTypes is the last section and holds 54 entries; the assertion keeps the long table
  // above in step with that count.
  ASSERT_EQ(expected.back().entries.size(), 54u);
}

TEST_F(SettingsTest, LoadDefaultsTurnsEveryFlagOnAndDropsFileChanges) {
  // ListsConvert=no clears the third digit and pl=list changes a text entry; LoadDefaults must
  // undo both, flags and sections alike.
  ReadText(store_, "[vokFullTaggingOptions]\nListsConvert=no\n[ShortTagContainers]\npl=list\n");
  EXPECT_EQ(Flags(store_), "110111-111111");
  store_.LoadDefaults();
  EXPECT_EQ(Flags(store_), kAllOn);
  EXPECT_EQ(DumpSection(store_, "ShortTagContainers"),
            "pl=pairlist|ol=list|ul=list|sl=list|table=table");
}

// Without LoadDefaults the store has no sections, so every lookup gives null or false.
TEST(SettingsStoreTest, AnUnloadedStoreFindsNothing) {
  SettingsStore store;
  EXPECT_EQ(store.Sections().First(), nullptr);
  EXPECT_EQ(store.GetValue("ElementTypes", "p"), nullptr);
  EXPECT_FALSE(store.GetFlag("vokFullTaggingOptions", "ListsConvert", nullptr));
  EXPECT_EQ(store.GetSection("ElementTypes", nullptr), nullptr);
}

// Section names and keys are matched ignoring ASCII case; a missing, empty or null key or section
// gives null.
TEST_F(SettingsTest, GetValueIgnoresCaseAndGivesNoneWhenMissing) {
  EXPECT_STREQ(store_.GetValue("ElementTypes", "SUBTITLE"), "text");
  EXPECT_STREQ(store_.GetValue("elementtypes", "t20"), "inline");
  EXPECT_STREQ(store_.GetValue("ShortTagContainers", "PL"), "pairlist");
  EXPECT_STREQ(store_.GetValue("WikiSymbolReplacement", "^"), "tt &lt; &gt;");
  EXPECT_EQ(store_.GetValue("ElementTypes", "t21"), nullptr);
  EXPECT_EQ(store_.GetValue("ElementTypes", ""), nullptr);
  EXPECT_EQ(store_.GetValue("ElementTypes", nullptr), nullptr);
  EXPECT_EQ(store_.GetValue("NoSuchSection", "p"), nullptr);
  EXPECT_EQ(store_.GetValue(nullptr, "p"), nullptr);
}

// The kind goes in front of the name, matched ignoring case: GetSection("ShortTagReplacement",
// "TABLE") finds TableShortTagReplacement, and GetFlag with sConvert and list reads the key
// ListsConvert.
TEST_F(SettingsTest, PrefixAndSuffixLookupsFindEachKindsSectionsAndFlags) {
  struct Case {
    const char* kind;
    const char* short_tags;  // kind + "ShortTagReplacement"
    const char* ends;        // kind + "ShortTagEnds"
    const char* long_tags;   // kind + "LongTagReplacement"
    ConversionFlag convert;   // kind + "sConvert"
    ConversionFlag to_short;  // kind + "sToShortTagsConvert"
  };
  // Each row gives one kind and the names and flags its lookups must reach.
  const Case cases[] = {
      {"list", "ListShortTagReplacement", "ListShortTagEnds", "ListLongTagReplacement",
       kListsConvert, kListsToShortTagsConvert},
      {"pairlist", "PairListShortTagReplacement", "PairListShortTagEnds",
       "PairListLongTagReplacement", kPairListsConvert, kPairListsToShortTagsConvert},
      {"TABLE", "TableShortTagReplacement", "TableShortTagEnds", "TableLongTagReplacement",
       kTablesConvert, kTablesToShortTagsConvert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Finds a section by exact name by walking the list itself, so GetSection is checked against a
    // result it plays no part in.
    auto section_named = [this](const char* name) {
      for (const NameEntry* e = store_.Sections().First(); e != nullptr; e = e->next) {
        if (std::string(WordText(e->name)) == name) return reinterpret_cast<NameList*>(e->value);
      }
      return static_cast<NameList*>(nullptr);
    };
    EXPECT_EQ(store_.GetSection("ShortTagReplacement", c.kind), section_named(c.short_tags));
    EXPECT_EQ(store_.GetSection("shorttagends", c.kind), section_named(c.ends));
    EXPECT_EQ(store_.GetSection("LongTagReplacement", c.kind), section_named(c.long_tags));

    // A lookup with flags reads them, switches included; without, the
    // store's own, which the flags given never change.
    for (bool on : {false, true}) {
      // Only the kind's two flags are set, one opposite to the other, so each GetFlag call must
      // read the right index to pass.
      ConversionFlags flags;
      flags[c.convert] = on;
      flags[c.to_short] = !on;
      EXPECT_EQ(store_.GetFlag("vokFullTaggingOptions", "sConvert", c.kind, flags), on);
      EXPECT_EQ(store_.GetFlag("vokTagMinimizingOptions", "sToShortTagsConvert", c.kind, flags),
                !on);
      // vokFullTaggingOptions has no ListsToShortTagsConvert key, so the lookup finds nothing and
      // gives false whatever the flags hold.
      EXPECT_FALSE(store_.GetFlag("vokFullTaggingOptions", "sToShortTagsConvert", c.kind, flags));
      // Without flags the store's own are read; they stay on from the defaults, untouched by the
      // local flags above.
      EXPECT_TRUE(store_.GetFlag("vokFullTaggingOptions", "sConvert", c.kind));
    }
  }
  // A null kind and an empty one both leave the name as it is.
  EXPECT_EQ(store_.GetSection("ElementTypes", nullptr), store_.GetSection("ElementTypes", ""));
  EXPECT_NE(store_.GetSection("ElementTypes", nullptr), nullptr);
  EXPECT_EQ(store_.GetSection("Element", "Types"), nullptr);  // the prefix comes first
  // Lists plus ShortTagEnds gives ListsShortTagEnds, which is no section, and ShortTagEnd matches
  // no name in full.
  EXPECT_EQ(store_.GetSection("ShortTagEnds", "lists"), nullptr);
  EXPECT_EQ(store_.GetSection("ShortTagEnd", "list"), nullptr);
  EXPECT_EQ(store_.GetSection("", nullptr), nullptr);
  EXPECT_EQ(store_.GetSection(nullptr, nullptr), nullptr);

  // Only WikiSymbolsConvert is set here; the lookup below with a null kind reads exactly that key.
  ConversionFlags noSymbols;
  noSymbols[kWikiSymbolsConvert] = false;
  EXPECT_FALSE(store_.GetFlag("vokFullTaggingOptions", "WikiSymbolsConvert", nullptr, noSymbols));
  EXPECT_TRUE(store_.GetFlag("VOKFULLTAGGINGOPTIONS", "wikisymbolsconvert", nullptr));
  // With a null kind the key is sConvert alone, and a kind such as dl gives DlsConvert; neither is
  // in the section.
  EXPECT_FALSE(store_.GetFlag("vokFullTaggingOptions", "sConvert", nullptr));
  EXPECT_FALSE(store_.GetFlag("vokFullTaggingOptions", "sConvert", "dl"));
  EXPECT_FALSE(store_.GetFlag("NoSuchSection", "sConvert", "list"));
}

// One settings text per row: the section it shows in and the twelve flags
// after it is read over the defaults.
struct FileCase {
  // The fields of one settings case; section null means only the flags are checked, and flags
  // default to all on.
  const char* name;
  std::string ini;
  const char* section;
  std::string expected;
  const char* flags = kAllOn;
};

const char kContainers[] = "ShortTagContainers";
const char kFullOptions[] = "vokFullTaggingOptions";
// The dumps of the two sections the cases look at, as LoadDefaults leaves them.
const char kDefaultContainers[] = "pl=pairlist|ol=list|ul=list|sl=list|table=table";
const char kDefaultFullOptions[] =
    "AddPTagsInBlocks->AddPTagsInBlocks|BlankLinesInTextConvert->BlankLinesInTextConvert|"
    "ListsConvert->ListsConvert|PairListsConvert->PairListsConvert|"
    "TablesConvert->TablesConvert|WikiSymbolsConvert->WikiSymbolsConvert";

std::vector<FileCase> FileCases() {
  // Lines several thousand bytes long, which must come back whole in the dump.
  const std::string long_value(3000, 'v');
  const std::string long_key(1500, 'k');
  return {
      // Text sections.
      {"section name in any case, existing key in any case", "[shorttagcontainers]\nPL=list\n",
       kContainers, "pl=list|ol=list|ul=list|sl=list|table=table"},
      {"remove, add, change with blanks", "[ShortTagContainers]\nul=\ndl=list\nol = pairlist \n",
       kContainers, "pl=pairlist|ol=pairlist|sl=list|table=table|dl=list"},
      {"a value equal but for case changes nothing", "[ShortTagContainers]\nOL=LIST\n", kContainers,
       kDefaultContainers},
      {"tabs around key and value", "[ShortTagContainers]\nol\t \t=\t pairlist\t \n", kContainers,
       "pl=pairlist|ol=pairlist|ul=list|sl=list|table=table"},
      {"no comments after a value; more = in it", "[ShortTagContainers]\nx=value ; note\ny=a=b;c\n",
       kContainers, std::string(kDefaultContainers) + "|x=value ; note|y=a=b;c"},
      {"leading blanks belong to the key", "[ShortTagContainers]\n pl=list\n", kContainers,
       std::string(kDefaultContainers) + "| pl=list"},
      {"a new key with an empty value is added", "[ShortTagContainers]\ndl=\n", kContainers,
       std::string(kDefaultContainers) + "|dl="},
      {"an empty key is added but never found", "[ShortTagContainers]\n =x\n", kContainers,
       std::string(kDefaultContainers) + "|=x"},
      {"comments, blank lines and lines without = are skipped",
       "[ShortTagContainers]\n;pl=list\n\n   \nplain text\nol=pairlist\n", kContainers,
       "pl=pairlist|ol=pairlist|ul=list|sl=list|table=table"},
      {"key lines before the first header are skipped", "pl=list\n[ShortTagContainers]\n",
       kContainers, kDefaultContainers},
      {"unknown sections are skipped with their lines",
       "[MyOptions]\nListsConvert=no\npl=list\n[ShortTagContainers]\nol=pairlist\n", kContainers,
       "pl=pairlist|ol=pairlist|ul=list|sl=list|table=table"},
      {"blanks in a header name are kept", "[ ShortTagContainers]\npl=list\n", kContainers,
       kDefaultContainers},
      {"a header without ] is skipped", "[ShortTagContainers\npl=list\n", kContainers,
       kDefaultContainers},
      {"text after ] is ignored", "[ShortTagContainers] more ]\npl=list\n", kContainers,
       "pl=list|ol=list|ul=list|sl=list|table=table"},
      {"a header right after a header is the first body line",
       "[ShortTagContainers]\n[CodeElements]\npre=block\n", kContainers,
       std::string(kDefaultContainers) + "|pre=block"},
      {"... and the second section is not read",
       "[ShortTagContainers]\n[CodeElements]\npre=block\n", "CodeElements",
       "pre=text|code=block|tt=inline"},
      {"the first body line is read even when it begins with [", "[ShortTagContainers]\n[x=y]\n",
       kContainers, std::string(kDefaultContainers) + "|[x=y]"},
      {"any line beginning with [ ends a section",
       "[ShortTagContainers]\npl=list\n[broken\nol=pairlist\n[ShortTagContainers]\nsl=table\n",
       kContainers, "pl=list|ol=list|ul=list|sl=table|table=table"},
      {"an unknown header ends a section", "[ShortTagContainers]\n\n[Other]\nol=pairlist\n",
       kContainers, kDefaultContainers},
      {"a section may appear again; the last value wins",
       "[ShortTagContainers]\npl=list\nnew=a\n[CodeElements]\n;\n[ShortTagContainers]\npl=table\n"
       "new=b\n",
       kContainers, "pl=table|ol=list|ul=list|sl=list|table=table|new=b"},
      {"the last line needs no line end", "[ShortTagContainers]\npl=list", kContainers,
       "pl=list|ol=list|ul=list|sl=list|table=table"},
      {"a header at the end of the file", "[ShortTagContainers]", kContainers, kDefaultContainers},
      {"CRLF line ends", "[ShortTagContainers]\r\npl=list\r\n\r\nx=a b \r\n[CodeElements]\r\n",
       kContainers, "pl=list|ol=list|ul=list|sl=list|table=table|x=a b"},
      {"a CRLF header is found", "[ShortTagContainers]\r\n", kContainers, kDefaultContainers},
      {"a long value is read whole", "[ShortTagContainers]\nlong=" + long_value + "\nol=x\n",
       kContainers, "pl=pairlist|ol=x|ul=list|sl=list|table=table|long=" + long_value},
      {"a long key is read whole", "[ShortTagContainers]\n" + long_key + "=v\n", kContainers,
       std::string(kDefaultContainers) + "|" + long_key + "=v"},

      // Options sections, read as flags.
      {"no, 0 and empty turn a flag off",
       "[vokFullTaggingOptions]\nListsConvert=No\nTablesConvert=0\nWikiSymbolsConvert=\n",
       kFullOptions, kDefaultFullOptions, "110100-111111"},
      {"yes in any case turns a flag on",
       "[vokFullTaggingOptions]\nListsConvert=no\n[vokFullTaggingOptions]\nListsConvert = YES \n",
       kFullOptions, kDefaultFullOptions, kAllOn},
      {"only yes itself is true", "[vokFullTaggingOptions]\nListsConvert=yes please\n",
       kFullOptions, kDefaultFullOptions, "110111-111111"},
      {"an unknown flag is ignored", "[vokFullTaggingOptions]\nUnknown=yes\nlistsconvert=no\n",
       kFullOptions, kDefaultFullOptions, "110111-111111"},
      {"the minimizing flags",
       "[vokTagMinimizingOptions]\nRemovePTagsFromBlocks=no\n"
       "inlinetagstowikisymbolsconvert=no\n",
       nullptr, "", "111111-011110"},
      {"Options spelled so in any other name", "[VokFullTaggingOptions]\nAddPTagsInBlocks=no\n",
       kFullOptions, kDefaultFullOptions, "011111-111111"},
      {"CRLF yes",
       "[vokFullTaggingOptions]\r\nListsConvert=no\r\n[vokFullTaggingOptions]\r\n"
       "ListsConvert=yes\r\n",
       kFullOptions, kDefaultFullOptions, kAllOn},

      // Options sections under a header without "Options" so spelled: text lines.
      {"a lower-case options header removes a key", "[vokfulltaggingoptions]\nListsConvert=\n",
       kFullOptions,
       "AddPTagsInBlocks->AddPTagsInBlocks|BlankLinesInTextConvert->BlankLinesInTextConvert|"
       "PairListsConvert->PairListsConvert|TablesConvert->TablesConvert|"
       "WikiSymbolsConvert->WikiSymbolsConvert"},
      {"a lower-case options header puts a text in place of a flag",
       "[VOKFULLTAGGINGOPTIONS]\nListsConvert=no\nExtra=yes\n", kFullOptions,
       "AddPTagsInBlocks->AddPTagsInBlocks|BlankLinesInTextConvert->BlankLinesInTextConvert|"
       "ListsConvert=no|PairListsConvert->PairListsConvert|TablesConvert->TablesConvert|"
       "WikiSymbolsConvert->WikiSymbolsConvert|Extra=yes"},
  };
}

TEST_F(SettingsTest, SettingsFileChangesAddsAndRemoves) {
  // The same text read from a file and handed over as bytes.
  for (bool fromFile : {true, false}) {
    // Each case runs twice, through a file and through ReadSettingsText, and both must give the
    // same sections and flags.
    for (const FileCase& c : FileCases()) {
      SCOPED_TRACE(std::string(c.name) + (fromFile ? " (file)" : " (text)"));
      // LoadDefaults before each case keeps one case's changes out of the next.
      store_.LoadDefaults();
      if (fromFile) {
        ReadText(store_, c.ini);
      } else {
        store_.ReadSettingsText(c.ini.data(), c.ini.size());
      }
      // Cases without a section check only the flags.
      if (c.section != nullptr) {
        EXPECT_EQ(DumpSection(store_, c.section), c.expected);
      }
      EXPECT_EQ(Flags(store_), c.flags);
    }
  }
}

TEST_F(SettingsTest, FileAdditionsAreFoundAfterTheBuiltInEntries) {
  // P matches the built-in p ignoring case and replaces its value, while the leading blank of " p"
  // belongs to the key, so it is added as a separate key.
  ReadText(store_, "[ElementTypes]\nT21=inline\nP=inline\n p=block\n");
  EXPECT_STREQ(store_.GetValue("ElementTypes", "t21"), "inline");
  EXPECT_STREQ(store_.GetValue("ElementTypes", "p"), "inline");
  // The added key " p" is found only with its blank.
  EXPECT_STREQ(store_.GetValue("ElementTypes", " P"), "block");
  EXPECT_STREQ(store_.GetValue("ElementTypes", "pre"), "text");
  EXPECT_TRUE(store_.GetFlag("ElementTypes", "21", "t"));  // a text's first byte, read as a flag
}

TEST_F(SettingsTest, TextLinesInAnOptionsSectionDecideWhatGetFlagSees) {
  // Removed key: no flag to read, though the flag keeps its value.
  ReadText(store_, "[vokfulltaggingoptions]\nListsConvert=\n");
  EXPECT_FALSE(store_.GetFlag("vokFullTaggingOptions", "sConvert", "list"));
  // The removal drops only the section's reference; the flag itself keeps its default value.
  EXPECT_TRUE(store_.Flags()[kListsConvert]);

  // A text in place of the flag reads as true, whatever the flags hold.
  store_.LoadDefaults();
  // The entry for PairListsConvert now holds the text no instead of a flag address.
  ReadText(store_, "[vokfulltaggingoptions]\nPairListsConvert=no\n");
  ConversionFlags off;
  off[kPairListsConvert] = off[kTablesConvert] = false;
  // off has PairListsConvert false, yet GetFlag reads the text's first byte, which is not zero, so
  // the result is true.
  EXPECT_TRUE(store_.GetFlag("vokFullTaggingOptions", "sConvert", "pairlist", off));

  // A text equal to "yes" but for case still replaces the flag reference.
  store_.LoadDefaults();
  ReadText(store_, "[vokfulltaggingoptions]\nTablesConvert=YES\n");
  // A text line stores the value as written, so YES stays in upper case.
  EXPECT_STREQ(store_.GetValue("vokFullTaggingOptions", "TablesConvert"), "YES");
  EXPECT_TRUE(store_.GetFlag("vokFullTaggingOptions", "sConvert", "table", off));
}

// What the file holds that does not take effect as it seems to is recorded
// with its line; everything else applies as usual.
TEST_F(SettingsTest, FileProblemsAreRecordedWithTheirLines) {
  // One settings text and the problems it must record, each as the line number and message.
  struct Case {
    const char* text;
    const char* problems;  // "line: message" lines
  };
  const Case cases[] = {
      {"[ShortTagContainers]\ndl=list\n[vokFullTaggingOptions]\nListsConvert=NO\n", ""},
      {"[Nonsense]\nx=1\n", "1: [Nonsense] is not a section of vok.ini; its lines are ignored\n"},
      {";comment\n[vokTagMinimizingOptions]\nListToShortTagsConvert=no\n",
       "3: ListToShortTagsConvert is not an option of [vokTagMinimizingOptions]; the line is "
       "ignored\n"},
      {"[vokFullTaggingOptions]\nListsConvert=off\nTablesConvert=\n",
       "2: ListsConvert=off: the value is neither yes nor no; ListsConvert is turned off\n"
       "3: TablesConvert=: the value is neither yes nor no; TablesConvert is turned off\n"},
      {"[VOKFULLTAGGINGOPTIONS]\nListsConvert=no\n",
       "1: [VOKFULLTAGGINGOPTIONS] must be written [vokFullTaggingOptions]: its lines set no "
       "option\n"},
      // Spelled with "Options" as it must be, the header may differ otherwise.
      {"[VOKFullTaggingOptions]\nListsConvert=yes\n", ""},
      // A byte-order mark before the first header is not part of it.
      {"\xEF\xBB\xBF[vokFullTaggingOptions]\nListsConvert=yes\n", ""},
      // Lines the reader cannot take, in a section, outside one, and a
      // header without its "]"; blank lines and comments are fine.
      {"junk\n[vokFullTaggingOptions]\nListsConvert yes\n \t\n;x\n[ShortTagContainers\n",
       "1: the line is neither a [section] header, a ;comment nor key=value; it is ignored\n"
       "3: the line is neither a [section] header, a ;comment nor key=value; it is ignored\n"
       "6: the line is neither a [section] header, a ;comment nor key=value; it is ignored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case must report only its own problems, with none left over from the case before.
    store_.LoadDefaults();
    ReadText(store_, c.text);
    std::string problems;
    // Each problem carries the number of the line it came from and a message naming the line's key
    // or header.
    for (const SettingsProblem& p : store_.FileProblems()) {
      problems += std::to_string(p.line) + ": " + p.message + "\n";
    }
    EXPECT_EQ(problems, c.problems);
  }
  EXPECT_TRUE(store_.Flags()[kListsConvert]);  // the last file turned it on
}

TEST_F(SettingsTest, ReadingANullFileChangesNothing) {
  // A null file must leave the built-in sections as they are.
  store_.ReadSettingsFile(nullptr);
  EXPECT_EQ(DumpSection(store_, kContainers), kDefaultContainers);
}

// Counts this process's open descriptors by listing /proc/self/fd; the iterator's own descriptor
// is counted in each call, so two counts compare fairly.
std::size_t OpenFileCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Runs the body in a fresh temporary working directory and restores the old
// one afterwards.
class WorkingDirectoryTest : public ::testing::Test {
 protected:
  // The old directory is saved first so TearDown can go back to it.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "vok-settings-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, hence the writable pattern.data(); if no directory is
    // made the test stops here.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Load opens vok.ini by a relative name, so each test gets its own empty working directory.
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The old directory is restored before the temporary one is removed, so the process no longer
    // stands in it.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

TEST_F(WorkingDirectoryTest, LoadReadsVokIniFromTheWorkingDirectoryAndClosesIt) {
  // The fixture is saved with CRLF line ends.
  std::filesystem::copy_file(std::filesystem::path(VOK_TEST_DATA_DIR) / "vok.ini", "vok.ini");

  SettingsStore store;
  // Equal counts before and after Load show that the file Load opened is closed again.
  const std::size_t open_before = OpenFileCount();
  store.Load();
  EXPECT_EQ(OpenFileCount(), open_before);

  // The fixture turns BlankLinesInTextConvert and InlineTagsToWikiSymbolsConvert off and leaves
  // the others on.
  EXPECT_EQ(Flags(store), "101111-111110");
  EXPECT_STREQ(store.GetValue("ShortTagContainers", "dl"), "pairlist");
  // The fixture removes sl, so the key is gone rather than empty.
  EXPECT_EQ(store.GetValue("ShortTagContainers", "sl"), nullptr);
  EXPECT_STREQ(store.GetValue("ElementTypes", "note"), "text");
  EXPECT_STREQ(store.GetValue("WikiSymbolReplacement", "~"), "s");
  EXPECT_STREQ(store.GetValue("CodeElements", "pre"), "text");
  // A kind lookup must reach the same section as its full name.
  EXPECT_EQ(store.GetSection("ShortTagEnds", "pairlist"),
            store.GetSection("PairListShortTagEnds", nullptr));
}

TEST_F(WorkingDirectoryTest, LoadWithoutVokIniKeepsTheDefaults) {
  SettingsStore store;
  // Without vok.ini in the working directory Load keeps the built-in sections and flags.
  store.Load();
  EXPECT_EQ(Flags(store), kAllOn);
  EXPECT_EQ(DumpSection(store, kContainers), kDefaultContainers);

  // A directory of that name cannot be read as settings either.
  std::filesystem::create_directory("vok.ini");
  // Load must leave the defaults unchanged when vok.ini is a directory.
  store.Load();
  EXPECT_EQ(DumpSection(store, kContainers), kDefaultContainers);
}

}  // namespace
