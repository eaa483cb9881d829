// Choices the conversions make where the plain rules would lose, move or
// unbalance something: nested containers, items without content, explicit
// end tags of short tags, symbols that match their tags, spans left open,
// held code symbols, elements the parser abandons, blank lines in added
// paragraphs, and comments.
#include <gtest/gtest.h>

#include "convert_helper.h"

namespace {

using Case = ConversionCase;

const Case kCases[] = {
    // Each short tag belongs to the innermost container; the outer one's
    // sections are back after the inner one ends.
    {"list in a list", kFull, "<ul><l/>a<ul><l/>b</ul><l/>c</ul>",
     "<ul><li><p>a</p><ul><li><p>b</p></li></ul></li><li><p>c</p></li></ul>"},
    {"table in a pair list", kFull, "<pl><l/><t/>T<d/><table><r/><c/>x</table><l/><t/>U</pl>",
     "<pl><li><title>T</title><p><table><row><cell><p>x</p></cell></row></table></p></li>"
     "<li><title>U</title></li></pl>"},
    {"list in a table cell", kFull, "<table><r/><c/><ul><l/>x</ul><c/>y</table>",
     "<table><row><cell><ul><li><p>x</p></li></ul></cell><cell><p>y</p></cell></row></table>"},
    {"nested lists to short tags", kMin,
     "<ul><li><p>a</p><ol><li><p>b</p></li></ol></li><li><p>c</p></li></ul>",
     "<ul><l/>a<ol><l/>b</ol><l/>c</ul>"},
    // A table start does not end a short title, so the title stays long.
    {"table in a pair list to short tags", kMin,
     "<pl><li><title>T</title><table><row><cell>x</cell></row></table></li><li><title>U</title>"
     "</li></pl>",
     "<pl><l/><title>T</title><table><r/><c/>x</table><l/><t/>U</pl>"},

    // A <p> goes only where full tagging adds it back: in a block, where no
    // paragraph of full tagging's own is open.
    {"paragraph in the root keeps its tags, one in a block does not", kMin,
     "<vok><p>a<x><p>b</p></x>c</p></vok>", "<vok><p>a<x>b</x>c</p></vok>"},
    {"no paragraph is added inside text that already has one", kMin,
     "<div>x<p>a<x><p>b</p></x>c</p></div>", "<div>x<p>a<x><p>b</p></x>c</p></div>"},

    // An item without content before the container's end.
    {"empty last item", kFull, "<ul><l/>a<l/></ul>", "<ul><li><p>a</p></li><li/></ul>"},
    {"empty only item", kFull, "<ul><l/></ul>", "<ul><li/></ul>"},
    {"empty container", kFull, "<ul></ul><ul><l/>a</ul>", "<ul></ul><ul><li><p>a</p></li></ul>"},

    // An explicit end tag closes its short element once.
    {"explicit row end after cells", kFull, "<table><r><c/>x</r><r/><c/>y</table>",
     "<table><row><cell><p>x</p></cell></row><row><cell><p>y</p></cell></row></table>"},
    {"explicit end of a row closed already", kFull, "<table><r><c/>x<r/><c/>y</r></table>",
     "<table><row><cell><p>x</p></cell></row><row><cell><p>y</p></cell></row></table>"},

    // Symbols and their tags.
    {"inline end tag stays a tag like its start", kMin,
     "<div>x<p><b class=\"x\">no</b> <b>yes</b></p></div>",
     "<div>x<p><b class=\"x\">no</b> *yes*</p></div>"},
    {"span left open closes at the element end", kFull, "<div><p>*open</p>_x</div>",
     "<div><p><b>open</b></p><p><i>x</i></p></div>"},
    {"crossing spans nest", kFull, "<p>*a _b* c_</p>", "<p><b>a <i>b</i></b><i> c</i></p>"},
    {"span left open at a blank line", kFull, "<p>*a\n\nb</p>", "<p><b>a</b></p>\n\n<p>b</p>"},
    {"span left open before a block", kFull, "<div>*a<ul><l/>b</ul></div>",
     "<div><p><b>a</b></p><ul><li><p>b</p></li></ul></div>"},
    {"span left open in an item", kFull, "<ul><l/>*a<l/>b</ul>",
     "<ul><li><p><b>a</b></p></li><li><p>b</p></li></ul>"},
    {"code symbol inside pre is text", kFull, "<pre>`x` ^y^</pre>", "<pre>`x` ^y^</pre>"},
    {"other code symbol inside a code span is text", kFull, "<p>`a ^b^ c`</p>",
     "<p><tt>a ^b^ c</tt></p>"},
    {"code symbol inside inline code is text", kFull, "<p><tt>`a`</tt></p>", "<p><tt>`a`</tt></p>"},
    // Inside code every symbol is text: code with markup in it stays tags.
    {"code holding markup stays tags", kMin, "<title><tt><b>x</b></tt></title>",
     "<title><tt><b>x</b></tt></title>"},
    {"code holding a comment stays tags", kMin, "<title><tt><!--c-->x</tt></title>",
     "<title><tt><!--c-->x</tt></title>"},
    {"empty inline code is an empty tag", kMin, "<title>a <tt></tt> b</title>",
     "<title>a <tt/> b</title>"},

    // Blank lines split a paragraph the converter added.
    {"blank line in text of a block", kFull, "<div>One\n\nTwo</div>",
     "<div><p>One</p>\n\n<p>Two</p></div>"},
    {"blank line in an item", kFull, "<ul><l/>One\n\nTwo\n</ul>",
     "<ul><li><p>One</p>\n\n<p>Two</p></li>\n</ul>"},
    {"blank line inside an inline element is not split", kFull, "<div><b>a\n\nb</b></div>",
     "<div><p><b>a\n\nb</b></p></div>"},

    // Comments stay where they stood.
    {"comment before text in a block", kFull, "<div><!--c-->text</div>",
     "<div><!--c--><p>text</p></div>"},
    {"comment in an element without content", kFull, "<x><!--c--></x>", "<x><!--c--></x>"},
    {"comment after a held paragraph end", kMin, "<div>x<p>a</p><!--c-->\n\n<p>b</p></div>",
     "<div>x<p>a</p><!--c-->\n\n<p>b</p></div>"},
    {"comment with markup characters is kept as written", kFull, "<x><!--a<b&amp;c--></x>",
     "<x><!--a<b&amp;c--></x>"},
    {"comment over two lines", kFull, "<x><!-- one\ntwo --></x>", "<x><!-- one\ntwo --></x>"},

    // A vok element inside the document is a root element.
    {"a P element split at a blank line keeps its name", kFull, "<div><P>a\n\nb</P></div>",
     "<div><P>a</P>\n\n<P>b</P></div>"},
    {"a held P end keeps its name", kMin, "<div>x<P>a</P><b>c</b></div>",
     "<div>x<P>a</P>*c*</div>"},
    // A split writes the first paragraph's name for both.
    {"paragraphs named in different letter case are not joined", kMin,
     "<div>x<P>One</P>\n\n<p>Two</p></div>", "<div>x<P>One</P>\n\n<p>Two</p></div>"},
    {"a paragraph written as tags takes the next one in", kMin,
     "<div>x<P>One</P>\n\n<P>Two</P></div>", "<div>x<P>One\n\nTwo</P></div>"},

    {"nested root", kFull, "<div>a<vok>b</vok>c</div>",
     "<div><p>a</p><vok><p>b</p></vok><p>c</p></div>"},
};

TEST(ConversionDecisions, OutputStaysBalancedAndNothingMoves) {
  SettingsStore settings;
  settings.LoadDefaults();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string out = ConvertFragment(c.input, c.direction, settings);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(XmlProblem("<vok>" + out + "</vok>"), "");
  }
}

// A document rooted in an element other than vok keeps its root when
// minimizing: neither a dropped <p> nor a symbol may stand in for it.
TEST(ConversionDecisions, OtherDocumentRootsStay) {
  SettingsStore settings;
  settings.LoadDefaults();
  const Case cases[] = {
      {"paragraph", kMin, "<p>x</p>\n", "<p>x</p>\n"},
      {"inline element", kMin, "<b>x</b>\n", "<b>x</b>\n"},
      {"paragraph holding a paragraph", kMin, "<p><p>x</p></p>", "<p><p>x</p></p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion out = Convert(c.input, c.direction, settings);
    EXPECT_EQ(out.output, c.expected);
    EXPECT_EQ(XmlProblem(out.output), "");
  }
}

// A shielding container: inside a list whose conversion is off, the table's
// short tags are not read, and the table's items stay balanced around it.
TEST(ConversionDecisions, ContainerWithConversionOffShieldsItsContent) {
  SettingsStore settings;
  settings.LoadDefaults();
  ConversionFlags flags = settings.Flags();
  flags[kListsConvert] = false;
  std::string out =
      ConvertFragment("<table><r/><c/><ul><l/>x<c/>y</ul><c/>z</table>", kFull, settings, flags);
  EXPECT_EQ(out,
            "<table><row><cell><ul><l/><p>x</p><c/><p>y</p></ul></cell><cell><p>z</p></cell>"
            "</row></table>");
}

// The parser gives up elements when it recovers from a mismatched end tag; the
// converter writes their end tags.
TEST(ConversionDecisions, AbandonedElementsGetTheirEndTags) {
  SettingsStore settings;
  settings.LoadDefaults();
  struct Row {
    Direction direction;
    const char* input;
    const char* expected;
  } rows[] = {
      {kFull, "<vok><div><ul><l/>x<b>y</div></vok>",
       "<vok><div><ul><li><p>x<b>y</b></p></li></ul></div></vok>"},
      {kMin, "<vok><div><p>a <b>x</div></vok>", "<vok><div>a *x*</div></vok>"},
      {kMin, "<vok><div><ul><li><p>a<i>b</div>\n</vok>",
       "<vok><div><ul><l/>a<i>b</i></ul></div>\n</vok>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    Conversion c = Convert(r.input, r.direction, settings);
    EXPECT_EQ(c.output, r.expected);
    EXPECT_EQ(XmlProblem(c.output), "");
    EXPECT_NE(c.warnings.find("Recovering by closing up to matching tag"), std::string::npos);
  }
}

// At the end of a file the held text comes out and nothing is invented.
TEST(ConversionDecisions, EndOfFileWritesWhatIsHeld) {
  SettingsStore settings;
  settings.LoadDefaults();
  struct Row {
    Direction direction;
    const char* input;
    const char* expected;
  } rows[] = {
      {kFull, "<vok><div>text\n", "<vok><div><p>text\n"},
      {kFull, "<vok><x>", "<vok><x>"},
      {kMin, "<vok><div>x<p>a</p>\n\n", "<vok><div>x<p>a</p>\n\n"},
      {kMin, "<vok><title><tt>", "<vok><title><tt>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    EXPECT_EQ(Convert(r.input, r.direction, settings).output, r.expected);
  }
}

}  // namespace
