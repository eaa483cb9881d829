// Round trips: minimizing writes a symbol, a short tag or no tag only where
// full tagging reads the same markup back at the same place. The corpus is
// minimized documents as authors write them, each with its full-tagged form
// as full tagging gave it before minimizing learnt this (so full tagging
// itself must not change); the table holds the cases that used to come back
// as something else.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "convert_helper.h"

namespace {

const std::string kCorpus = std::string(VOK_TEST_DATA_DIR) + "/roundtrip";

// The minimized documents of the corpus, by name without ".mxd".
std::vector<std::string> CorpusNames() {
  std::vector<std::string> names;
  DIR* dir = opendir(kCorpus.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mxd") == 0) {
      names.push_back(name.substr(0, name.size() - 4));
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool FileExists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// The defaults, then the document's own settings file when it has one.
void LoadSettings(SettingsStore& settings, const std::string& iniPath) {
  settings.LoadDefaults();
  if (!FileExists(iniPath)) return;
  FILE* f = std::fopen(iniPath.c_str(), "r");
  settings.ReadSettingsFile(f);
  std::fclose(f);
}

TEST(RoundTrip, AuthoredDocumentsComeBackThroughMinimizing) {
  std::vector<std::string> names = CorpusNames();
  ASSERT_GE(names.size(), 30u) << "corpus missing in " << kCorpus;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    SettingsStore settings;
    LoadSettings(settings, kCorpus + "/" + name + ".ini");
    Conversion full = Convert(vt::ReadFile(kCorpus + "/" + name + ".mxd"), kFull, settings);
    EXPECT_EQ(full.warnings, "");
    // Full tagging gives what it gave before: every mend is in minimizing.
    EXPECT_EQ(full.output, vt::ReadFile(kCorpus + "/full/" + name + ".mxd"));
    Conversion minimized = Convert(full.output, kMin, settings);
    EXPECT_EQ(minimized.warnings, "");
    EXPECT_EQ(XmlProblem(minimized.output), "");
    std::string again = Convert(minimized.output, kFull, settings).output;
    EXPECT_EQ(again, full.output);
    // The minimized form is a fixpoint after one cycle.
    EXPECT_EQ(Convert(again, kMin, settings).output, minimized.output);
  }
}

struct Reproducer {
  const char* name;
  std::string full;       // a full-tagged fragment (or, with kAuthored, a minimized one)
  std::string minimized;  // what minimizing makes of the full-tagged form
  bool authored = false;
};
constexpr bool kAuthored = true;

// Each row: minimizing gives the expected form, and full tagging reads that
// form back as it reads the source. An authored row is full-tagged first, and
// that full-tagged form must come back byte for byte.
const Reproducer kReproducers[] = {
    // Inside code every symbol is text.
    {"markup in inline code", "<div><p>Run <tt>cp <i>src</i></tt> now.</p></div>",
     "<div>Run <tt>cp <i>src</i></tt> now.</div>"},
    {"markup in a code block", "<pre>int <b>x</b> = 1;</pre>", "<pre>int <b>x</b> = 1;</pre>"},
    {"code holding its own symbol", "<div><p><tt>echo `date`</tt></p></div>",
     "<div><tt>echo `date`</tt></div>"},
    {"angle code holding markup", "<div><p><tt>&lt;p&gt;<i>n</i></tt></p></div>",
     "<div><tt>&lt;p&gt;<i>n</i></tt></div>"},
    {"code ending in a backslash", "<div><p>Path <tt>C:\\</tt> here</p></div>",
     "<div>Path <tt>C:\\</tt> here</div>"},
    {"code after a backslash", "<div><p>a\\<tt>b</tt></p></div>", "<div>a\\<tt>b</tt></div>"},
    {"code that reads back",
     "<div><p><tt>&lt;p&gt;</tt>, <tt>ls -l</tt> and <tt>a*b</tt></p></div>",
     "<div>^p^, `ls -l` and `a*b`</div>"},

    // A blank line separates paragraphs wherever it stands, so paragraphs
    // around it lose their tags whatever they end or start with.
    {"paragraph ending in a symbol, then a blank line",
     "<div><p>See <b>this</b></p>\n\n<p>Next.</p></div>", "<div>See *this*\n\nNext.</div>"},
    {"a joined paragraph that starts with an inline tag",
     "<div><p>a</p>\n\n<p><img src=\"x\"/> b</p></div>", "<div>a\n\n<img src=\"x\"/> b</div>"},
    {"paragraphs joined by a blank line", "<div><p>One</p>\n\n<p>Two</p>\n\n<p>Three</p></div>",
     "<div>One\n\nTwo\n\nThree</div>"},
    {"a joined paragraph that starts with a symbol",
     "<div><p>Text.</p>\n\n<p><b>Note:</b> more.</p></div>", "<div>Text.\n\n*Note:* more.</div>"},

    // A blank line before an inline element inside one paragraph.
    {"blank line before an inline element", "<div><p>First.\n\n<b>Warning:</b> second.</p></div>",
     "<div>First.\n\n<b>Warning:</b> second.</div>"},
    {"blank line inside an inline element", "<div><p>a <b>x\n\ny</b> b</p></div>",
     "<div>a <b>x\n\ny</b> b</div>"},

    // Pair-list titles ending in markup keep their description.
    {"title ending in markup", "<pl><li><title><b>Term</b></title><p>Meaning.</p></li></pl>",
     "<pl><l/><t/>*Term*<d/>Meaning.</pl>"},
    {"title ending in a kept tag",
     "<pl><li><title>A <b class=\"k\">Term</b></title><p>Meaning.</p></li></pl>",
     "<pl><l/><t/>A <b class=\"k\">Term</b><d/>Meaning.</pl>"},

    // Long tags deeper in a container stay long.
    {"paragraphs in a block in a pair-list item",
     "<pl><li><title>T</title><p>Parts:\n<div><p>a header</p><p>a body</p></div></p></li></pl>",
     "<pl><l/><t/>T<d/>Parts:\n<div><p>a header</p>a body</div></pl>"},
    // The inner title's start would end a short outer one.
    {"title inside a title", "<pl><li><title>a<title>b</title></title></li></pl>",
     "<pl><l/><title>a<title>b</title></title></pl>"},

    // A paragraph that starts with an inline tag on a new line: full
    // tagging opens its paragraphs after the white space, so this one keeps
    // its tags.
    {"inline tag on a new line", "<div><p>\n<b>Note:</b> text.</p></div>",
     "<div><p>\n*Note:* text.</p></div>"},
    {"symbol on a new line", "<div>\n<p><b>Note:</b> text.</p></div>",
     "<div>\n*Note:* text.</div>"},

    // Inline elements between word characters.
    {"inline elements inside words",
     "<div><p>un<b>safe</b>ly, <i>extra</i>ordinary, re<b>con</b>, but <b>bold</b>!</p></div>",
     "<div>un<b>safe</b>ly, <i>extra</i>ordinary, re<b>con</b>, but *bold*!</div>"},
    {"symbol characters next to an inline element", "<div><p>a <b>x*</b> <i>_y</i></p></div>",
     "<div>a <b>x*</b> <i>_y</i></div>"},
    {"the same symbol nested", "<div><p><b>a <b>b</b> c</b></p></div>",
     "<div>*a <b>b</b> c*</div>"},
    // A code span typed in an element's text and left open runs to the
    // element's end, where a symbol would be read as code.
    {"code span left open in an inline element", "<div><p>my <i>user`name</i>? x</p></div>",
     "<div>my <i>user`name</i>? x</div>"},
    {"code span closed in an inline element", "<div><p>my <i>a`b`c</i>? x</p></div>",
     "<div>my _a`b`c_? x</div>"},
    {"escaped code symbol in an inline element", "<div><p>my <b>a\\`b</b>? x</p></div>",
     "<div>my *a\\`b*? x</div>"},

    // Paragraphs in the root, in text, and in an inline element.
    {"paragraph in the root", "<p>Hello.</p>", "<p>Hello.</p>"},
    {"paragraph in an inline element", "<div><p>a<b><p>x</p></b></p></div>",
     "<div>a*<p>x</p>*</div>"},

    // The first paragraph of a block on its own line.
    {"first paragraph on its own line", "<div>\n<p>One</p></div>", "<div>\nOne</div>"},
    {"first paragraph on its own line, text ending in a newline", "<div>\n<p>One\n</p></div>",
     "<div>\nOne\n</div>"},
    {"paragraph followed by a newline before the block's end", "<div>\n<p>One</p>\n</div>",
     "<div>\n<p>One</p>\n</div>"},
    {"paragraph starting with a space", "<div><p> One</p></div>", "<div><p> One</p></div>"},

    // Two paragraphs with nothing between them.
    {"two paragraphs with nothing between", "<div><p>a</p><p>b</p></div>", "<div><p>a</p>b</div>"},
    {"a paragraph before a list", "<div><p>a</p>\n<ul><li><p>b</p></li></ul></div>",
     "<div>a\n<ul><l/>b</ul></div>"},

    // Items, cells and titles closed where full tagging closes them.
    {"empty last cell", "<table><r/><c/>a<c/>\n<r/><c/>b</table>",
     "<table><r/><c/>a<c/>\n<r/><c/>b</table>", kAuthored},
    {"empty last item", "<ul><l/>a<l/></ul>", "<ul><l/>a<l/></ul>", kAuthored},
    {"comment between two items", "<ul><li><p>a</p></li><!--c--><li><p>b</p></li></ul>",
     "<ul><li>a</li><!--c--><l/>b</ul>"},
    {"text between an item's end and the list's end", "<ul><li><p>a</p></li> </ul>",
     "<ul><li>a</li> </ul>"},
    {"item ending in a newline", "<ul><li><p>a\n</p></li></ul>", "<ul><l/><p>a\n</p></ul>"},
    {"title followed by a list", "<pl><li><title>T</title><ul><li><p>x</p></li></ul></li></pl>",
     "<pl><l/><title>T</title><ul><l/>x</ul></pl>"},
    {"a long tag in another letter case", "<ul><LI><p>a</p></LI></ul>", "<ul><LI>a</LI></ul>"},
};

TEST(RoundTrip, MinimizingWritesOnlyWhatFullTaggingReadsBack) {
  SettingsStore settings;
  settings.LoadDefaults();
  for (const Reproducer& r : kReproducers) {
    SCOPED_TRACE(r.name);
    std::string full = r.authored ? ConvertFragment(r.full, kFull, settings) : r.full;
    std::string minimized = ConvertFragment(full, kMin, settings);
    EXPECT_EQ(minimized, r.minimized);
    EXPECT_EQ(ConvertFragment(minimized, kFull, settings),
              r.authored ? full : ConvertFragment(full, kFull, settings));
    EXPECT_EQ(XmlProblem("<vok>" + minimized + "</vok>"), "");
  }
}

}  // namespace

namespace {

// Past a limit of held bytes or waiting tags, minimizing decides what still
// waits as tags: the output stays balanced and still reads back.
TEST(RoundTrip, MoreThanCanBeHeldIsWrittenAsTags) {
  SettingsStore settings;
  settings.LoadDefaults();
  std::string manySymbols;
  for (int i = 0; i < 70000; ++i) manySymbols += "<b>x</b> ";
  const std::string cases[] = {
      "<ul><li><p>" + std::string(3 << 20, 'a') + "</p></li><li><p>b</p></li></ul>",
      "<div><p>" + manySymbols + "</p>\n\n<p>end</p></div>",
  };
  for (const std::string& full : cases) {
    std::string minimized = ConvertFragment(full, kMin, settings);
    EXPECT_EQ(XmlProblem("<vok>" + minimized + "</vok>"), "");
    EXPECT_LT(minimized.size(), full.size());  // what came after the limit is minimized again
    EXPECT_EQ(ConvertFragment(minimized, kFull, settings), ConvertFragment(full, kFull, settings));
  }
}

}  // namespace
