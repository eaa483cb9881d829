// vok changes only what it converts: references stay literal and keep their
// spelling, tags that stay tags keep theirs, a blank line separates
// paragraphs wherever it stands, and full tagging leaves what it wrote as it
// is. Documents are compared as bytes, and as XML tools read them (libexpat:
// elements, attributes, characters and comments).
#include <dirent.h>
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert_helper.h"

namespace {

// The document as libexpat reads it, one line per element, attribute,
// character run (adjacent runs merged) and comment; "error: ..." when it is
// not well-formed.
struct CanonicalReader {
  std::string out;
  std::string text;
  void FlushText() {
    if (!text.empty()) out += "T:" + text + "\n";
    text.clear();
  }
};

std::string Canonical(const std::string& xml) {
  CanonicalReader reader;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &reader);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attrs) {
        auto* r = static_cast<CanonicalReader*>(data);
        r->FlushText();
        r->out += std::string("S:") + name + "\n";
        for (int i = 0; attrs[i] != nullptr; i += 2) {
          r->out += std::string("A:") + attrs[i] + "=" + attrs[i + 1] + "\n";
        }
      },
      [](void* data, const XML_Char* name) {
        auto* r = static_cast<CanonicalReader*>(data);
        r->FlushText();
        r->out += std::string("E:") + name + "\n";
      });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
    static_cast<CanonicalReader*>(data)->text.append(s, static_cast<std::size_t>(len));
  });
  XML_SetCommentHandler(parser, [](void* data, const XML_Char* s) {
    auto* r = static_cast<CanonicalReader*>(data);
    r->FlushText();
    r->out += std::string("C:") + s + "\n";
  });
  if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_ERROR) {
    reader.out = std::string("error: ") + XML_ErrorString(XML_GetErrorCode(parser));
  }
  reader.FlushText();
  XML_ParserFree(parser);
  return reader.out;
}

// A conversion as the tool writes it: a document whose first line ends in
// CR LF gets CR LF line ends back.
std::string Converted(const std::string& doc, Direction direction, SettingsStore& settings) {
  std::size_t nl = doc.find('\n');
  bool crlf = nl != std::string::npos && nl > 0 && doc[nl - 1] == '\r';
  Conversion c = Convert(doc, direction, settings, crlf);
  EXPECT_EQ(c.warnings, "");
  return c.output;
}

// The promises every document is held to: full tagging twice gives what
// full tagging gives once, and full tagging the minimized document gives
// the same document as full tagging it.
void ExpectStable(const std::string& doc, SettingsStore& settings) {
  const std::string full = Converted(doc, kFull, settings);
  EXPECT_EQ(Converted(full, kFull, settings), full) << "full tagging changes what it wrote";
  const std::string fromMin = Converted(Converted(doc, kMin, settings), kFull, settings);
  EXPECT_EQ(Canonical(fromMin), Canonical(full)) << fromMin;
  EXPECT_EQ(XmlProblem(full), "");
}

// The cases that came back changed; each is also held to ExpectStable.
const ConversionCase kCases[] = {
    // A character written as a reference is literal text and keeps its
    // spelling in both directions.
    {"the five named references", kFull,
     "<p>The entities &lt;, &gt;, &amp;, &quot; and &apos; are the five named ones.</p>",
     "<p>The entities &lt;, &gt;, &amp;, &quot; and &apos; are the five named ones.</p>"},
    {"the five named references, minimizing", kMin,
     "<div><p>&lt;, &gt;, &amp;, &quot; and &apos;</p></div>",
     "<div>&lt;, &gt;, &amp;, &quot; and &apos;</div>"},
    {"symbol characters as references", kFull, "<p>&#x2A;a&#x2A; &#x5F;b&#x5F; &#x60;c&#x60; *d*</p>",
     "<p>&#x2A;a&#x2A; &#x5F;b&#x5F; &#x60;c&#x60; <b>d</b></p>"},
    {"a quote as a reference opens no quotation", kFull, "<p>say &quot;hi&quot; and \"this\"</p>",
     "<p>say &quot;hi&quot; and <q>this</q></p>"},
    {"a reference counts as its character next to a symbol", kFull,
     "<p>x&#x41;*y and x&#x20;*y*</p>", "<p>x&#x41;*y and x&#x20;<b>y</b></p>"},
    {"a no-break space keeps its spelling", kFull, "<p>10&#xA0;km</p>", "<p>10&#xA0;km</p>"},
    {"a no-break space keeps its spelling, minimizing", kMin, "<div><p>10&#xA0;km</p></div>",
     "<div>10&#xA0;km</div>"},
    {"line ends as references are no blank line", kFull, "<p>a&#xA;&#xA;b\n&#xA;c</p>",
     "<p>a&#xA;&#xA;b\n&#xA;c</p>"},
    {"a backslash written as a reference still escapes", kFull, "<p>&#x5C;*a</p>",
     "<p>&#x5C;*a</p>"},

    // Tags that stay tags keep their spelling.
    {"single-quoted attributes", kFull, "<p lang='en'>x</p>", "<p lang='en'>x</p>"},
    {"single-quoted attributes, minimizing", kMin, "<div lang='en'><p>x</p></div>",
     "<div lang='en'>x</div>"},
    {"spacing inside tags", kFull, "<div  class = \"a\" ><p>x</p ></div >",
     "<div  class = \"a\" ><p>x</p ></div >"},
    {"a line end in an attribute value", kFull, "<p title=\"a&#xA;b\">x</p>",
     "<p title=\"a&#xA;b\">x</p>"},
    {"a line end in an attribute value, minimizing", kMin, "<div><p title=\"a&#xA;b\">x</p></div>",
     "<div><p title=\"a&#xA;b\">x</p></div>"},
    {"a short tag takes the spelling of its attributes", kFull,
     "<ul><l class='x' />a</ul>", "<ul><li class='x' ><p>a</p></li></ul>"},

    // Empty elements keep their spelling; those full tagging makes get one
    // that the next run keeps.
    {"empty element with an end tag", kFull, "<div><x></x><y/></div>", "<div><x></x><y/></div>"},
    {"empty element with an end tag, minimizing", kMin, "<div><x></x><y/></div>",
     "<div><x></x><y/></div>"},
    {"empty cells full tagging makes", kFull, "<table><r/><c/><c/>x</table>",
     "<table><row><cell></cell><cell><p>x</p></cell></row></table>"},
    {"an empty code span", kFull, "<p>a `` b</p>", "<p>a <tt></tt> b</p>"},

    // A blank line separates paragraphs wherever it stands in a paragraph's
    // text, as the same text without markup splits.
    {"after a code symbol", kFull, "<section>\nThird ends with `code`\n\nFourth.\n</section>",
     "<section>\n<p>Third ends with <tt>code</tt></p>\n\n<p>Fourth.\n</p></section>"},
    {"after an inline element", kFull, "<div>a <b>c</b>\n\nmore</div>",
     "<div><p>a <b>c</b></p>\n\n<p>more</p></div>"},
    {"before an inline element", kFull, "<div>a\n\n<b>x</b> c</div>",
     "<div><p>a</p>\n\n<p><b>x</b> c</p></div>"},
    {"in a list item", kFull, "<ul><l/>b *c*\n\nmore</ul>",
     "<ul><li><p>b <b>c</b></p>\n\n<p>more</p></li></ul>"},
    {"in a pair-list description", kFull, "<pl><l/><t/>term<d/>desc one\n\ndesc two</pl>",
     "<pl><li><title>term</title><p>desc one</p>\n\n<p>desc two</p></li></pl>"},
    {"in a table cell", kFull, "<table><r/><c/>x *y*\n\nz</table>",
     "<table><row><cell><p>x <b>y</b></p>\n\n<p>z</p></cell></row></table>"},
    {"around comments", kFull, "<div>a <!--c-->\n\nmore\n\n<!--d-->x</div>",
     "<div><p>a <!--c--></p>\n\n<p>more</p>\n\n<p><!--d-->x</p></div>"},
    {"in a p element after an inline element", kFull, "<div><p><i>a</i>\n\nb</p></div>",
     "<div><p><i>a</i></p>\n\n<p>b</p></div>"},
    {"inside an explicit inline element it stays", kFull, "<div><p>a <b>x\n\ny</b> z</p></div>",
     "<div><p>a <b>x\n\ny</b> z</p></div>"},
    {"at the start or end of a paragraph it makes no empty one", kFull,
     "<div><p>\n\nstart</p><p>end\n\n</p></div>", "<div><p>\n\nstart</p><p>end\n\n</p></div>"},
    {"a symbol still open at the split is closed there", kFull, "<div>a *b\n\nc* d</div>",
     "<div><p>a <b>b</b></p>\n\n<p>c<b> d</b></p></div>"},

    // Minimizing gives back the author's blank lines, with no paragraph or
    // short tag of its own.
    {"after a code symbol, minimizing", kMin,
     "<section>\n<p>Third ends with <tt>code</tt></p>\n\n<p>Fourth.\n</p></section>",
     "<section>\nThird ends with `code`\n\nFourth.\n</section>"},
    {"around inline elements, minimizing", kMin,
     "<div><p>a <b>c</b></p>\n\n<p>more</p>\n\n<p><b>x</b> c</p></div>",
     "<div>a *c*\n\nmore\n\n*x* c</div>"},
    {"around comments, minimizing", kMin,
     "<div><p>a <!--c--></p>\n\n<p>more</p>\n\n<p><!--d-->x</p></div>",
     "<div>a <!--c-->\n\nmore\n\n<!--d-->x</div>"},
    {"in a list item, minimizing", kMin, "<ul><li><p>b <b>c</b></p>\n\n<p>more</p></li></ul>",
     "<ul><l/>b *c*\n\nmore</ul>"},
    {"in a pair-list description, minimizing", kMin,
     "<pl><li><title>term</title><p>desc one</p>\n\n<p>desc two</p>\n\n<p><!--c-->three</p></li>"
     "<li><title>t</title><p>x</p></li></pl>",
     "<pl><l/><t/>term<d/>desc one\n\ndesc two\n\n<!--c-->three<l/><t/>t<d/>x</pl>"},
    {"a description full tagging would not split keeps its short tag", kMin,
     "<pl><li><title>t</title><p>one</p>\n\n<p>\ntwo</p></li></pl>",
     "<pl><l/><t/>t<d/>one\n\n<d/>\ntwo</pl>"},
    {"a typed symbol character keeps an element of that symbol a tag", kMin,
     "<div><p>\"6 ends :<q>done</q></p><p>x <q>y</q></p></div>",
     "<div><p>\"6 ends :<q>done</q></p>x \"y\"</div>"},
    {"in a table cell, minimizing", kMin,
     "<table><row><cell><p>x <b>y</b></p>\n\n<p>z</p></cell></row></table>",
     "<table><r/><c/>x *y*\n\nz</table>"},
    // A block inside a paragraph the converter added gets paragraphs of its
    // own, as it does inside one the author wrote: otherwise a second full
    // tagging would add them.
    {"a table inside an added paragraph", kFull,
     "<table>\n`<t/>Caption\n<r/><c/>a<c/>b\n<r/><c/>c<c/></table>",
     "<table>\n<p><tt><title>Caption</title>\n<row><cell><p>a</p></cell><cell><p>b</p></cell></row>\n"
     "<row><cell><p>c</p></cell><cell/></row></tt></p></table>"},
    {"a block inside an inline element of an added paragraph", kFull,
     "<div>a <b>b <div>c</div> d</b> e\n\nf</div>",
     "<div><p>a <b>b <div><p>c</p></div> d</b> e</p>\n\n<p>f</p></div>"},
};

TEST(Fidelity, EachCaseConvertsAsTheAuthorMeantAndStaysSo) {
  SettingsStore settings;
  settings.LoadDefaults();
  for (const ConversionCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertFragment(c.input, c.direction, settings), c.expected);
    ExpectStable("<vok>" + c.input + "</vok>", settings);
  }
}

TEST(Fidelity, AttributeValuesWrittenAnewSpellLineEndsAndTabsAsReferences) {
  // A tag whose reading drew a warning is written as the parser read it:
  // the line end and tab it read from references are written as references.
  SettingsStore settings;
  settings.LoadDefaults();
  Conversion c = Convert("<vok><p a:b='1' t='x&#xA;y&#x9;z'>x</p></vok>", kFull, settings);
  EXPECT_NE(c.problems, 0);
  EXPECT_EQ(c.output, "<vok><p ab=\"1\" t=\"x&#xA;y&#x9;z\">x</p></vok>");
}

TEST(Fidelity, TagsComeBackByteForByteInEitherKindOfFile) {
  // Whole documents, full-form already: both conversions keep every tag as
  // the source wrote it, whatever its line ends, and whichever line end the
  // first line has (the tool restores CR LF by that).
  struct Case {
    const char* name;
    std::string doc;
  };
  const Case cases[] = {
      {"CR LF inside a start tag of an LF file", "<vok>\n<div\r\n  class='a'><p>x</p></div>\n</vok>\n"},
      {"CR LF inside a start tag of a CR LF file",
       "<vok>\r\n<div\r\n  class='a'><p>x</p></div>\r\n</vok>\r\n"},
      {"an empty root", "<vok/>"},
      {"an empty root with attributes", "<vok switch='none' />\n"},
      {"an end tag over several lines", "<vok>\n<div><p>x</p></div\n  >\n</vok\n>\n"},
      {"an end tag over several lines of a CR LF file",
       "<vok>\r\n<div><p>x</p></div\r\n\r\n>\r\n</vok\r\n>\r\n"},
      {"the end tag of a paragraph minimizing keeps", "<vok><div><p>\tb</p >\n</div></vok>"},
      {"the same over lines", "<vok><div><p> b</p\n></div></vok>"},
      {"the end tag of an element that could not be a symbol",
       "<vok><div><p>a<b>c</b >d</p></div></vok>"},
  };
  SettingsStore settings;
  settings.LoadDefaults();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Converted(c.doc, kFull, settings), c.doc);
    EXPECT_EQ(Converted(Converted(c.doc, kMin, settings), kFull, settings), c.doc);
  }
}

// Full-form documents as XML tools and people write them, each with what
// minimizing then full tagging gives back: the same bytes, or (where
// minimizing wrote other tags) the same document.
struct CorpusDocument {
  const char* name;
  bool sameBytes;
};
const CorpusDocument kCorpus[] = {
    {"attributes", true},     {"copied_as_is", true},   {"minutes_crlf", true},
    {"release_notes", true},  {"tables_empty", false}, {"descriptions", true},
};

TEST(Fidelity, DocumentsFromXmlToolsComeBackThroughBothConversions) {
  const std::string dir = std::string(VOK_TEST_DATA_DIR) + "/xmltools/";
  SettingsStore settings;
  settings.LoadDefaults();
  for (const CorpusDocument& d : kCorpus) {
    SCOPED_TRACE(d.name);
    const std::string doc = vt::ReadFile(dir + d.name + ".mxd");
    ASSERT_FALSE(doc.empty());
    // Each is a full form already: full tagging leaves it as it is.
    const std::string full = Converted(doc, kFull, settings);
    EXPECT_EQ(full, doc);
    const std::string back = Converted(Converted(doc, kMin, settings), kFull, settings);
    if (d.sameBytes) {
      EXPECT_EQ(back, doc);
    }
    EXPECT_EQ(Canonical(back), Canonical(doc));
    EXPECT_EQ(XmlProblem(doc), "");
    ExpectStable(doc, settings);
  }
}

}  // namespace
