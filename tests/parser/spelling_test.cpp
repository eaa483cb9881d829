// Source spellings: with the option on, a text handler learns how each
// character reference of its run was written, and a tag handler the bytes
// of its tag; with it off (the default) nothing of the events changes.
#include <gtest/gtest.h>

#include <string>

#include "mxlparser.h"
#include "support.h"

namespace {

// The handlers reach the running parser only through this pointer, so SpellingTrace sets it before
// parsing and clears it afterwards.
MxlParser* g_parser = nullptr;  // the handlers have no user-data argument
// Collects every event of one parse as "|" entries and is cleared at the start of each run.
std::string g_trace;

// Renders code points for comparison: ASCII stays as it is, a 0 becomes the two characters
// backslash and 0, and anything else becomes '?'. For example, {0x61, 0, 0xE9} gives "a\0?".
std::string Utf8(const unsigned long* values, long count) {
  std::string s;
  for (long i = 0; i < count; ++i) {
    if (values[i] == 0) {
      s += "\\0";
    } else {
      s += static_cast<char>(values[i] < 0x80 ? values[i] : '?');
    }
  }
  return s;
}

std::string Source() {
  size_t length = 0;
  // With spellings off the tests expect empty brackets here, and so does an end tag that never
  // closes.
  const char* bytes = g_parser->TagSource(&length);
  return std::string(bytes, length);
}

void OnStart(unsigned long* name, long length, pair**, long) {
  g_trace += "|S:" + Utf8(name, length) + "[" + Source() + "]";
}
void OnEnd(unsigned long* name, long length) {
  g_trace += "|E:" + Utf8(name, length) + "[" + Source() + "]";
}
void NoteReferences() {
  long count = 0;
  // Each reference's at is its place in the delivered run, and from and length pick its written
  // form out of ReferenceBytes(). For example, "&lt;b&#x41;" delivers "<bA", so the references are
  // 0=&lt; and 2=&#x41;.
  const MxlParser::Reference* refs = g_parser->TextReferences(&count);
  for (long i = 0; i < count; ++i) {
    g_trace += " " + std::to_string(refs[i].at) + "=" +
               std::string(g_parser->ReferenceBytes() + refs[i].from, refs[i].length);
  }
}
// For this code-point handler, a reference's at counts characters, not bytes.
void OnText(unsigned long* text, long length) {
  g_trace += "|T:" + Utf8(text, length);
  NoteReferences();
}
// The UTF-8 text handler: the run's bytes as they are, a 0 byte shown.
void OnText8(void*, const char* text, size_t length) {
  g_trace += "|T:";
  for (size_t i = 0; i < length; ++i) {
    // A 0 byte is written the same way Utf8 writes a 0, so a refused reference reads alike under
    // both handlers.
    if (text[i] == '\0') {
      g_trace += "\\0";
    } else {
      g_trace += text[i];
    }
  }
  NoteReferences();
}
// Only the message is recorded; the other arguments are ignored.
void OnWarning(long, char* message, char*, bool) {
  g_trace += std::string("|W:") + message;
}

// Setting the spelling option and the handlers comes before ParseFile. When utf8 is set, OnText8
// is registered for text on top of OnText.
std::string SpellingTrace(const std::string& doc, bool spelling, bool utf8 = false) {
  vt::TempFile file(doc);
  MxlParser parser;
  g_parser = &parser;
  g_trace.clear();
  parser.SetOptions(true, false, false);
  parser.SetSourceSpelling(spelling);
  parser.SetCallbacks(nullptr, OnWarning, OnStart, OnEnd, OnText, nullptr, nullptr, nullptr,
                      nullptr);
  if (utf8) parser.SetUtf8Callbacks(nullptr, nullptr, nullptr, OnText8);
  parser.ParseFile(file.path(), nullptr);
  // The parser lives on this stack frame, so the pointer must not outlive the function.
  g_parser = nullptr;
  return g_trace;
}

// The name labels the failure through SCOPED_TRACE, doc is the input, and trace is the expected
// event string.
struct Case {
  const char* name;
  const char* doc;
  const char* trace;
};

TEST(SourceSpelling, TagsAndReferencesAsWritten) {
  const Case cases[] = {
      {"quotes and spacing", "<a x='1'  y = \"2\" >t</a >",
       "|S:a[<a x='1'  y = \"2\" >]|T:t|E:a[</a >]"},
      {"references in text", "<a>&lt;b&#x41;\n&quot;&#xA;</a>",
       "|S:a[<a>]|T:<bA\n\"\n 0=&lt; 2=&#x41; 4=&quot; 5=&#xA;|E:a[</a>]"},
      {"an empty-element tag ends with its own spelling", "<a><b c='d'/></a>",
       "|S:a[<a>]|S:b[<b c='d'/>]|E:b[<b c='d'/>]|E:a[</a>]"},
      {"a start tag over lines", "<a\n  x='1'\n>t</a>", "|S:a[<a\n  x='1'\n>]|T:t|E:a[</a>]"},
      {"a start tag over lines, name alone", "<a\r\nx='1'/>", "|S:a[<a\r\nx='1'/>]|E:a[<a\r\nx='1'/>]"},
      {"an end tag over lines", "<a>t</a\n>", "|S:a[<a>]|T:t|E:a[</a\n>]"},
      {"white space lines in an end tag are no text", "<a><b>t</b\r\n\n  >u</a>",
       "|S:a[<a>]|S:b[<b>]|T:t|E:b[</b\r\n\n  >]|T:u|E:a[</a>]"},
      {"an end tag over lines that never closes", "<a><b>t</b\nu</a>",
       "|S:a[<a>]|S:b[<b>]|T:t|E:b[]|W:Missing \">\" after end tag|T:u|E:a[</a>]"},
      {"a refused reference is kept as swallowed", "<a>x&bad;y</a>",
       "|S:a[<a>]|W:Invalid named char reference: |T:x\\0y 1=&bad;|E:a[</a>]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty-element tag's end event repeats the spelling of its start tag, as the expected
    // traces show.
    EXPECT_EQ(SpellingTrace(c.doc, true), c.trace);
  }
}

// For the UTF-8 text handler a reference's place is the byte offset of its
// character in the run, whatever the characters before it are made of.
TEST(SourceSpelling, Utf8HandlerPlacesReferencesByByte) {
  // In the first case, é takes 2 bytes, so &lt; sits at 2. Adding '<' (1 byte) and € (3 bytes)
  // puts &#x1F600; at 6. Adding 😀 (4 bytes), x (1 byte) and 😀 (4 bytes) puts &gt; at 15.
  const Case cases[] = {
      {"after characters of two, three and four bytes",
       "<a>\xC3\xA9&lt;\xE2\x82\xAC&#x1F600;x\xF0\x9F\x98\x80&gt;</a>",
       "|S:a[<a>]|T:\xC3\xA9<\xE2\x82\xAC\xF0\x9F\x98\x80x\xF0\x9F\x98\x80> 2=&lt; "
       "6=&#x1F600; 15=&gt;|E:a[</a>]"},
      {"references to characters of several bytes", "<a>&#xE9;&#x20AC;\xC3\xA9&amp;</a>",
       "|S:a[<a>]|T:\xC3\xA9\xE2\x82\xAC\xC3\xA9& 0=&#xE9; 2=&#x20AC; 7=&amp;|E:a[</a>]"},
      {"a refused reference is a 0 byte", "<a>\xC3\xA9&bad;y</a>",
       "|S:a[<a>]|W:Invalid named char reference: |T:\xC3\xA9\\0y 2=&bad;|E:a[</a>]"},
      {"after a line end rewritten from CR LF", "<a>\xC3\xA9\r\n&#xA;</a>",
       "|S:a[<a>]|T:\xC3\xA9\n\n 3=&#xA;|E:a[</a>]"},
      {"each run counts from its own start", "<a>\xC3\xA9&lt;<b/>\xC3\xA9&gt;</a>",
       "|S:a[<a>]|T:\xC3\xA9< 2=&lt;|S:b[<b/>]|E:b[<b/>]|T:\xC3\xA9> 2=&gt;|E:a[</a>]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SpellingTrace(c.doc, true, true), c.trace);
  }
}

TEST(SourceSpelling, OffByDefaultAndTheEventsStayTheSame) {
  const std::string doc = "<a x='1'>&lt;t&#x41;<b\n/></a>";
  std::string off = SpellingTrace(doc, false);
  // With spellings off, the tags show empty brackets and the text lists no references.
  EXPECT_EQ(off, "|S:a[]|T:<tA|S:b[]|E:b[]|E:a[]");
  // With spellings on, the same events with the spellings added.
  std::string on = SpellingTrace(doc, true);
  // The events are identical to the run above; only the tag bytes and the reference list are
  // added.
  EXPECT_EQ(on, "|S:a[<a x='1'>]|T:<tA 0=&lt; 2=&#x41;|S:b[<b\n/>]|E:b[<b\n/>]|E:a[</a>]");
}

}  // namespace
