// The Expat-style interface checked against libexpat itself: the same
// handler functions, registered with MxlParser::SetExpatCallbacks and with
// libexpat, must see the same element starts (with their attributes), element
// ends and character data for every document of a corpus of well-formed
// MicroXML. Character data is compared joined, since libexpat splits it at
// line ends and buffer boundaries as it likes.
#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mxlparser.h"
#include "support.h"

namespace {

// What the handlers saw: "S:name a="v"|T:text|E:name|".
struct Trace {
  std::string events;
  std::string text;  // character data not yet joined into events
  int depth = 0;
};

void FlushText(Trace& t) {
  // Outside the root element XML has no character data: libexpat passes the
  // white space there over, while MicroXML delivers it as text. Anything
  // other than white space there is kept, so that it shows.
  if (t.depth == 0 && t.text.find_first_not_of(" \t\n") == std::string::npos) t.text.clear();
  if (t.text.empty()) return;
  t.events += "T:" + t.text + "|";
  t.text.clear();
}

// The shared handlers, with libexpat's signatures. An attribute value that
// MicroXML hands on as a null pointer (written empty) is the empty string.
void RecordStart(void* user, const char* name, const char** attrs) {
  Trace& t = *static_cast<Trace*>(user);
  FlushText(t);
  t.events += std::string("S:") + name;
  for (size_t i = 0; attrs != nullptr && attrs[i] != nullptr; i += 2) {
    t.events += std::string(" ") + attrs[i] + "=\"" + (attrs[i + 1] ? attrs[i + 1] : "") + "\"";
  }
  t.events += "|";
  ++t.depth;
}

void RecordEnd(void* user, const char* name) {
  Trace& t = *static_cast<Trace*>(user);
  FlushText(t);
  t.events += std::string("E:") + name + "|";
  --t.depth;
}

void RecordText(void* user, const char* text, int len) {
  static_cast<Trace*>(user)->text.append(text, static_cast<size_t>(len));
}

// MxlParser gives its Expat-style handlers the names, the attribute array with
// its strings, and the text to keep; libexpat only lends them. These wrappers
// release what MxlParser hands over once the shared handler is done.
void OwningStart(void* user, const char* name, const char** attrs) {
  RecordStart(user, name, attrs);
  for (size_t i = 0; attrs != nullptr && attrs[i] != nullptr; i += 2) {
    delete[] attrs[i];
    delete[] attrs[i + 1];
  }
  delete[] attrs;
  delete[] name;
}

void OwningEnd(void* user, const char* name) {
  RecordEnd(user, name);
  delete[] name;
}

void OwningText(void* user, const char* text, int len) {
  RecordText(user, text, len);
  delete[] text;
}

std::vector<std::string>* g_warnings = nullptr;

void CollectWarning(long line, char* message, char* detail, bool) {
  g_warnings->push_back("line " + std::to_string(line) + ": " + message + (detail ? detail : ""));
}

struct Result {
  std::string trace;
  std::vector<std::string> problems;
};

// libexpat over the same bytes, fed in small pieces so that its character
// data arrives split in odd places.
Result RunExpat(const std::string& doc) {
  Result r;
  Trace t;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &t);
  XML_SetElementHandler(parser, RecordStart, RecordEnd);
  XML_SetCharacterDataHandler(parser, RecordText);
  const size_t piece = 7;
  for (size_t at = 0; at <= doc.size(); at += piece) {
    const size_t n = std::min(piece, doc.size() - at);
    const bool last = at + piece > doc.size();
    if (XML_Parse(parser, doc.data() + at, static_cast<int>(n), last) != XML_STATUS_OK) {
      r.problems.push_back("line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                           XML_ErrorString(XML_GetErrorCode(parser)));
      break;
    }
    if (last) break;
  }
  XML_ParserFree(parser);
  FlushText(t);
  r.trace = t.events;
  return r;
}

Result RunMxl(const std::string& doc) {
  Result r;
  vt::TempFile file(doc);
  if (vt::ReadFile(file.path()) != doc) r.problems.push_back("cannot write the document");
  Trace t;
  g_warnings = &r.problems;
  MxlParser parser;
  parser.SetOptions(true, false, false);
  parser.SetExpatCallbacks(nullptr, CollectWarning, OwningStart, OwningEnd, OwningText, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &t);
  parser.ParseFile(file.path(), nullptr);
  g_warnings = nullptr;
  FlushText(t);
  r.trace = t.events;
  return r;
}

std::string Repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

struct Case {
  const char* name;
  std::string doc;
};

std::vector<Case> Corpus() {
  std::string many_attrs = "<many";
  for (int i = 0; i < 300; ++i)
    many_attrs += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  many_attrs += "/>";
  return {
      {"nesting and empty elements",
       "<doc><a><b><c>deep</c></b></a><a/><a></a><e><f/>tail</e></doc>\n"},
      {"attributes, quotes and empty values",
       "<doc x='1' y=\"two words\" empty='' e2=\"\"><i k = 'v' q='say \"hi\"' s=\"it's\"/></doc>"},
      {"references in text",
       "<d>&amp;&lt;&gt;&quot;&apos; &#x41;&#xe9;&#x20AC;&#x1F600; &#x3c;b&#x3E; a&amp;b</d>\n"},
      {"references in attribute values",
       "<d a='x&amp;y&lt;z&gt;&quot;&apos;' b='&#x41;&#xe9;&#x1F600;' c='&#xA;&#x9;|'/>"},
      {"non-ASCII names and text",
       "<dokum\xc3\xa9nt n\xc3\xa4me='Gr\xc3\xbc\xc3\x9f"
       "e'>Stra\xc3\x9f"
       "e, \xe6\x97\xa5\xe6\x9c\xac"
       "\xe8\xaa\x9e, \xf0\x9f\x98\x80<\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 "
       "\xce\xb1='\xce\xb2'/>"
       "</dokum\xc3\xa9nt>\n"},
      {"name characters", "<a-b.c_d1\xc2\xb7><_x y-z.w='1'/></a-b.c_d1\xc2\xb7>"},
      {"line feeds", "<d>\n  <p>one\ntwo</p>\n\n  <p>\n</p>\n</d>\n"},
      {"CR LF and lone CR", "<d>\r\n<p>a\r\nb</p>\r\n<p>c\rd\r\re</p>\r\n</d>\r\n"},
      {"tabs and spaces in text", "<d>\ta \t b  \t</d>"},
      {"comments inside text", "<d>a<!-- c -->b<!--\nmulti\nline\n-->c</d>\n<!-- after -->\n"},
      {"start tag over several lines", "<d\n a='1'\n b='2'>x<e a='1'\n   b='2'\n/>y</d>\n"},
      {"white space in end tags", "<d><e>x</e  ></d\n>\n"},
      {"brackets and quotes in text", "<d>a]]b]c[d \"q\" 'a' x='y'</d>"},
      {"long line of text", "<d>" + Repeat("lorem ipsum d\xc3\xb6lor ", 20000) + "</d>\n"},
      {"long attribute value and name",
       "<d " + std::string(3000, 'n') + "='" + Repeat("v\xc3\xa9", 3000) + "'/>"},
      {"long text run over many lines", "<d>" + Repeat("line of text &amp; more\n", 5000) + "</d>"},
      {"many attributes", many_attrs},
      {"deep nesting", Repeat("<n>", 500) + "core" + Repeat("</n>", 500) + "\n"},
      {"document vocabulary, full-tagged",
       "<vok>\n<title>T</title>\n<ul>\n<li><p>One <b>b</b></p></li>\n</ul>\n"
       "<table><row><cell>c</cell></row></table>\n<p><tt>&lt;p&gt;</tt></p>\n</vok>\n"},
  };
}

TEST(ExpatDiff, SameEventsAsLibexpat) {
  for (const Case& c : Corpus()) {
    SCOPED_TRACE(c.name);
    const Result expat = RunExpat(c.doc);
    ASSERT_TRUE(expat.problems.empty()) << "not well-formed for libexpat: " << expat.problems[0];
    ASSERT_NE(expat.trace.find("S:"), std::string::npos);
    const Result mxl = RunMxl(c.doc);
    EXPECT_TRUE(mxl.problems.empty()) << "MxlParser warns: " << mxl.problems[0];
    EXPECT_EQ(expat.trace, mxl.trace);
  }
}

}  // namespace
