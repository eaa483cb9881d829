// The conversion flags and the settings sections steer the conversions: each
// row converts a fragment with one flag changed or one settings text read
// after the built-in defaults.
#include <gtest/gtest.h>

#include <cstring>

#include "convert_helper.h"
#include "conversion.h"

namespace {

// One row of the table below; each row is converted on a store of its own, so no row's settings or
// flags reach the next.
struct Case {
  const char* name;
  // Which way the fragment is converted: kFull rows read short tags and symbols into elements,
  // kMin rows write them back.
  Direction direction;
  const char* settingsText;  // read after the defaults; null for none
  int flagOff;               // a ConversionFlag turned off for the row; -1 for none
  // A fragment without a root element, converted as it stands.
  std::string input;
  // Compared byte for byte with the whole converted fragment.
  std::string expected;
};

// Rows come in three groups: one flag off under full tagging, one flag off under minimizing, then
// settings sections read over the defaults. In the first row only list conversion is off, so <l/>
// stays a short tag, but the text still gets a paragraph because AddPTagsInBlocks is still on.
const Case kCases[] = {
    {"lists off: short tag stays, text gets a paragraph", kFull, nullptr, kListsConvert,
     "<ul><l/>x</ul>", "<ul><l/><p>x</p></ul>"},
    {"lists off leaves tables on", kFull, nullptr, kListsConvert,
     "<table><r/><c/>x</table><ul><l/>y</ul>",
     "<table><row><cell><p>x</p></cell></row></table><ul><l/><p>y</p></ul>"},
    {"tables off", kFull, nullptr, kTablesConvert, "<table><r/><c/>x</table>",
     "<table><r/><c/><p>x</p></table>"},
    {"pair lists off", kFull, nullptr, kPairListsConvert, "<pl><l/><t/>T</pl>",
     "<pl><l/><t/><p>T</p></pl>"},
    {"no paragraphs added", kFull, nullptr, kAddPTagsInBlocks,
     "<ul><l/>x</ul><div>a <b>b</b></div>", "<ul><li>x</li></ul><div>a <b>b</b></div>"},
    {"no blank-line split", kFull, nullptr, kBlankLinesInTextConvert,
     "<p>One\n\nTwo</p><div>a\n\nb</div>", "<p>One\n\nTwo</p><div><p>a\n\nb</p></div>"},
    {"no symbols", kFull, nullptr, kWikiSymbolsConvert, "<p>*a* `b`</p>", "<p>*a* `b`</p>"},
    {"settings file turns tables off", kFull, "[vokFullTaggingOptions]\nTablesConvert=no\n",
     -1, "<table><r/></table>", "<table><r/></table>"},

    {"minimizing keeps paragraphs", kMin, nullptr, kAddPTagsInBlocks, "<ul><li><p>a</p></li></ul>",
     "<ul><l/><p>a</p></ul>"},
    // Full tagging would nest Two's paragraph in One's.
    {"minimizing without blank lines", kMin, nullptr, kBlankLinesInTextConvert,
     "<div><p>One</p>\n\n<p>Two</p></div>", "<div><p>One</p>\n\nTwo</div>"},
    {"minimizing without symbols", kMin, nullptr, kWikiSymbolsConvert,
     "<div>x<p>a <b>x</b> <tt>y</tt></p></div>", "<div>x<p>a <b>x</b> <tt>y</tt></p></div>"},
    {"list items stay long", kMin, nullptr, kListsToShortTagsConvert, "<ul><li><p>a</p></li></ul>",
     "<ul><li>a</li></ul>"},
    {"a table kept long, then a list", kMin, nullptr, kTablesToShortTagsConvert,
     "<table><row><cell>x</cell></row></table><ul><li>a</li></ul>",
     "<table><row><cell>x</cell></row></table><ul><l/>a</ul>"},
    {"the minimizing flags in the settings file", kMin,
     "[vokTagMinimizingOptions]\nPairListsToShortTagsConvert=0\n", -1,
     "<pl><li><title>T</title></li></pl>", "<pl><li><title>T</title></li></pl>"},

    {"a new container", kFull, "[ShortTagContainers]\ndl=list\n", -1, "<dl><l/>a</dl>",
     "<dl><li><p>a</p></li></dl>"},
    {"a container removed", kFull, "[ShortTagContainers]\nul=\n", -1, "<ul><l/>a</ul>",
     "<ul><l/><p>a</p></ul>"},
    {"a new short tag and its ends", kFull,
     "[ListShortTagReplacement]\ne=entry\n[ListShortTagEnds]\ne=e entry l\n", -1,
     "<ul><e/>a<e/>b<l/>c</ul>",
     "<ul><entry><p>a</p></entry><entry><p>b</p></entry><li><p>c</p></li></ul>"},
    {"a short tag without ends stays open to the container end", kFull,
     "[ListShortTagReplacement]\ne=entry\n", -1, "<ul><e/>a<e/>b</ul>",
     "<ul><entry><p>a</p><entry><p>b</p></entry></entry></ul>"},
    {"a new long tag that full tagging reads back", kMin,
     "[ListLongTagReplacement]\nentry=e\n[ListShortTagReplacement]\ne=entry\n"
     "[ListShortTagEnds]\ne=e entry\n",
     -1, "<ul><entry>a</entry><entry>b</entry></ul>", "<ul><e/>a<e/>b</ul>"},
    {"a new long tag without its way back stays long", kMin, "[ListLongTagReplacement]\nentry=e\n",
     -1, "<ul><entry>a</entry></ul>", "<ul><entry>a</entry></ul>"},
    {"new and removed symbols", kFull, "[WikiSymbolReplacement]\n~=s\n+=-\n!=\n*=\n", -1,
     "<p>~x~ +y+ !z! *w*</p>", "<p><s>x</s> y z *w*</p>"},
    {"letters and the backslash are never symbols", kFull, "[WikiSymbolReplacement]\nx=b\n\\=i\n",
     -1, "<p>x a x \\a\\</p>", "<p>x a x \\a\\</p>"},
    {"a symbol with opening and closing text", kFull,
     "[WikiSymbolReplacement]\n@=q &#8220; &#8221;\n", -1, "<p>@hi@</p>",
     "<p><q>&#8220;hi&#8221;</q></p>"},
    {"a new inline code symbol", kFull,
     "[CodeElements]\nkbd=inline\n[WikiSymbolReplacement]\n|=kbd\n", -1, "<p>|a*b| *c*</p>",
     "<p><kbd>a*b</kbd> <b>c</b></p>"},
    {"a new tag symbol", kMin, "[WikiTagReplacement]\nu=~\n[WikiSymbolReplacement]\n~=u\n", -1,
     "<div>x<p><u>a</u></p></div>", "<div>x<p>~a~</p></div>"},
    {"a tag symbol full tagging does not read back", kMin, "[WikiTagReplacement]\nu=~\n", -1,
     "<div>x<p><u>a</u></p></div>", "<div>x<p><u>a</u></p></div>"},
    {"inline code under another element's symbol stays a tag", kMin,
     "[CodeElements]\nkbd=inline\n[WikiTagReplacement]\nkbd=`\n", -1,
     "<div>x<p><kbd>a</kbd> <tt>b</tt></p></div>", "<div>x<p><kbd>a</kbd> `b`</p></div>"},
    {"inline code with a symbol of its own", kMin,
     "[CodeElements]\nkbd=inline\n[WikiSymbolReplacement]\n|=kbd\n[WikiTagReplacement]\nkbd=|\n",
     -1, "<div>x<p><kbd>a*b</kbd> <kbd>c|d</kbd></p></div>",
     "<div>x<p>|a*b| <kbd>c|d</kbd></p></div>"},
    {"no angle symbols", kMin, "[WikiTagReplacement]\n<=\n>=\n", -1,
     "<title><tt>&lt;p&gt;</tt></title>", "<title>`&lt;p&gt;`</title>"},
    {"a block code element is never a symbol", kMin, "[WikiTagReplacement]\npre=%\n", -1,
     "<pre>x</pre>", "<pre>x</pre>"},
};

TEST(ConversionSettings, FlagsAndSectionsSteerTheConversions) {
  // SCOPED_TRACE puts the row's name into any failure message, so a failing row can be found in
  // the table.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SettingsStore settings;
    // Defaults come first, so a settings text only changes the keys it names and every other key
    // keeps its default.
    settings.LoadDefaults();
    if (c.settingsText != nullptr) {
      // The text is passed with its byte length from strlen.
      settings.ReadSettingsText(c.settingsText, std::strlen(c.settingsText));
    }
    // Flags are taken after the settings text is read, so flag keys in a settings section, as in
    // "settings file turns tables off", already count here. The row's own flag is turned off only
    // in this local set, not in the store.
    ConversionFlags flags = settings.Flags();
    // A flagOff of -1 fails the check and leaves every flag as read; any other value is cast to
    // the flag it names.
    if (c.flagOff >= 0) flags[static_cast<ConversionFlag>(c.flagOff)] = false;
    // The store and the flags are passed separately, so the flag set built above is the one the
    // conversion uses.
    EXPECT_EQ(ConvertFragment(c.input, c.direction, settings, flags), c.expected);
  }
}

// In the first root Switch="other" comes first and suspends nothing, so the later switch="none" is
// ignored and the list is converted. In the second, switch="NONE" comes first and stops the
// conversion even in capitals.
TEST(SwitchAttribute, OnlyTheFirstSwitchAttributeCounts) {
  SettingsStore settings;
  settings.LoadDefaults();
  struct Case {
    const char* root;
    bool converted;
  } cases[] = {
      {"<vok id=\"none\" Switch=\"other\" switch=\"none\">", true},
      {"<vok id=\"none\" switch=\"NONE\" Switch=\"other\">", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    // Conversion is judged only by whether an <li> appears in the whole output.
    std::string out = Convert(std::string(c.root) + "<ul><l/>x</ul></vok>", kFull, settings).output;
    // On failure the output is printed beside the message.
    EXPECT_EQ(out.find("<li>") != std::string::npos, c.converted) << out;
  }
}

// "NoFull" and "nofull" suspend full tagging, "nomin" suspends minimizing, "other" and an empty
// value suspend nothing, and "none" suspends both, even under a <VOK> root. A suspended mode
// copies the fragment through unchanged.
TEST(SwitchAttribute, SuspendsAModeForOneDocument) {
  SettingsStore settings;
  settings.LoadDefaults();
  const std::string list = "<ul><l/>x</ul>";
  const std::string full = "<ul><li><p>x</p></li></ul>";
  struct Case {
    const char* root;
    Direction direction;
    std::string expected;
  } cases[] = {
      {"<vok switch=\"NoFull\">", Direction::kFull, list},
      {"<vok switch=\"nomin\">", Direction::kFull, full},
      {"<vok switch=\"other\">", Direction::kFull, full},
      {"<vok switch=\"\">", Direction::kFull, full},
      {"<VOK switch=\"none\">", Direction::kFull, list},
      {"<vok switch=\"nomin\">", Direction::kMinimize, full},
      {"<vok switch=\"nofull\">", Direction::kMinimize, "<ul><l/>x</ul>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    // Full tagging gets the short form and minimizing gets the long form, so an expected result
    // equal to the input means the mode was suspended.
    const std::string& input = c.direction == Direction::kFull ? list : full;
    // Characters 1 to 3 of the root text give "vok" or "VOK", so the end tag matches the root's
    // letter case.
    std::string rootName = std::string(c.root).substr(1, 3);
    std::string out =
        Convert(std::string(c.root) + input + "</" + rootName + ">", c.direction, settings).output;
    // The whole document, root and end tag included, is compared.
    EXPECT_EQ(out, std::string(c.root) + c.expected + "</" + rootName + ">");
    // The next document is converted in the run's mode again.
    EXPECT_EQ(Convert("<vok>" + list + "</vok>", Direction::kFull, settings).output,
              "<vok>" + full + "</vok>");
  }
}

// The first document never closes its root and its result is thrown away; the second, with the
// same store, must still be full-tagged.
TEST(SwitchAttribute, ModeComesBackAfterADocumentWithoutItsRootEnd) {
  SettingsStore settings;
  settings.LoadDefaults();
  Convert("<vok switch=\"none\"><ul><l/>x</ul>", Direction::kFull, settings);
  EXPECT_EQ(Convert("<vok><ul><l/>x</ul></vok>", Direction::kFull, settings).output,
            "<vok><ul><li><p>x</p></li></ul></vok>");
}

// With both modes off every construct is copied through, re-serialised.
TEST(SwitchAttribute, NoneCopiesEveryConstructThrough) {
  // The document holds a comment, single and double attribute quotes, &quot; and other references,
  // UTF-8 bytes, a blank line and an empty <x></x>: each is a construct that re-serialising could
  // write differently.
  SettingsStore settings;
  settings.LoadDefaults();
  const std::string doc =
      "<vok switch=\"none\">\n"
      "<!-- a comment -->\n"
      "<ul class='x' title=\"it's &quot;q&quot;\"><l/>*a* &lt;&amp;&gt; caf\xC3\xA9\n"
      "<l/></ul>\n"
      "<div>One\n\nTwo <b>b</b><x></x><p>p</p></div>\n"
      "</vok>\n";
  // Copied byte for byte: quotes, references and empty elements as written.
  const std::string& expected = doc;
  // Both directions must copy the document unchanged, since "none" suspends both modes.
  for (Direction d : {Direction::kFull, Direction::kMinimize}) {
    Conversion c = Convert(doc, d, settings);
    EXPECT_EQ(c.output, expected);
    // An empty string from XmlProblem means no problem was found in the output.
    EXPECT_EQ(XmlProblem(c.output), "");
    EXPECT_EQ(c.warnings, "");
  }
}

}  // namespace

// One store read again and again: each conversion follows the settings as
// they stand, never a table made from what they were before.
TEST(ConversionSettings, AStoreReadAgainConvertsByItsNewSettings) {
  // One step: a settings text read into the shared store, then a fragment converted by whatever
  // the store holds after it.
  struct Step {
    const char* name;
    const char* settingsText;  // read into the store; null: the defaults again
    std::string input;
    std::string expected;
  };
  // With defaults ~ is no symbol, * is <b> and ` is <tt>. The second step adds ~ and removes *.
  // The third removes ~ and adds @. The last reloads the defaults, so * is bold again and @ is
  // plain text again: loading the defaults undoes earlier reads rather than adding to them.
  const Step kSteps[] = {
      {"defaults", nullptr, "<p>~x~ *y* `a`</p>", "<p>~x~ <b>y</b> <tt>a</tt></p>"},
      {"a new symbol, one removed", "[WikiSymbolReplacement]\n~=s\n*=\n",
       "<p>~x~ *y*</p>", "<p><s>x</s> *y*</p>"},
      {"another settings text on top", "[WikiSymbolReplacement]\n~=\n@=q\n", "<p>~x~ @y@</p>",
       "<p>~x~ <q>y</q></p>"},
      {"defaults again", nullptr, "<p>~x~ *y* @z@</p>", "<p>~x~ <b>y</b> @z@</p>"},
  };
  // The store is made once and kept across all steps, unlike the table test above.
  SettingsStore settings;
  settings.LoadDefaults();
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    if (step.settingsText == nullptr) {
      // A null text reloads the defaults into the same store instead of reading a settings text.
      settings.LoadDefaults();
    } else {
      settings.ReadSettingsText(step.settingsText, std::strlen(step.settingsText));
    }
    // No flag set is passed here, so each step converts by the store's settings alone.
    EXPECT_EQ(ConvertFragment(step.input, kFull, settings), step.expected);
  }
}
