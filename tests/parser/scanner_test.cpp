// The document scanner, with comments, PIs, DOCTYPE, CDATA and the
// handling of overlapping openers and embedded NUL bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal.h"
#include "parser_test_util.h"

using ptest::Options;
using ptest::Trace;

namespace {

struct Case {
  const char* name;
  std::string doc;
  Options opt;
  std::string trace;
};

Options Events() {
  return Options();
}
Options Xml() {
  Options o;
  o.xml = true;
  return o;
}
Options QuietXml() {
  Options o;
  o.events = false;
  o.xml = true;
  return o;
}

void RunCases(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Trace(cases[i].doc, cases[i].opt), cases[i].trace);
  }
}

TEST(Scanner, LinesAndText) {
  const Case cases[] = {
      {"crlf, lone cr and lf each give one line feed", "<a>x\r\ny\rz\n</a>", Events(),
       "S:a|T:x\\ny\\nz\\n|E:a"},
      {"byte-order mark starts the first run", "\xEF\xBB\xBF<a/>", Events(),
       "T:\xEF\xBB\xBF|S:a|E:a"},
      {"tab kept, form feed refused", "<a>x\ty\fz</a>", Events(),
       "S:a|W1:Invalid MicroXML char. c|T:x\\tyz|E:a"},
      {"last line without line feed is read", "<a>\nend</a>", Events(), "S:a|T:\\nend|E:a"},
      {"line ends before the root are text events", "\n<a/>\n", Events(), "T:\\n|S:a|E:a|T:\\n"},
      {"a stray '>' is dropped", "<a>1>2</a>", Events(),
       "S:a|W1:Invalid MicroXML char. \">\"|T:12|E:a"},
      {"'<' followed by a tab opens nothing", "<a>x<\ty</a>", Events(),
       "S:a|T:x|W1:Invalid MicroXML char. 9|W1:Invalid name start char. 9|T:y|E:a"},
      {"start tag after the root end", "<a/><p>x", Events(),
       "S:a|E:a|W1:Invalid MicroXML: start tag after root end|"
       "W1:Invalid MicroXML char. \">\"|T:px"},
      {"end tag after the root end", "<a></a></b>", Events(),
       "S:a|E:a|W1:Invalid MicroXML: end tag after root end|"
       "W1:Invalid MicroXML char. \">\"|T:/b"},
      {"warnings on the final empty read are line n + 1", "<a>\n&#65;", Events(),
       "S:a|W2:Invalid numeric char reference: &#65|T:\\n\\0|"
       "W3:Unclosed element at end of input: a"},
      {"control character in text", "<a>\x01</a>", Events(), "S:a|W1:Invalid MicroXML char. 1|E:a"},
      {"DEL and C1 controls", "<a>\x7F\xC2\x85</a>", Events(),
       "S:a|W1:Invalid MicroXML char. 7f|W1:Invalid MicroXML char. 85|E:a"},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
}

// Lines are counted as they are scanned in place, one after another within
// a block and across blocks: empty lines among lines of every length (so
// that line ends fall at every place of the line-feed search's chunks), a
// warning on every few lines, and the warnings of the input's end, each on
// the line a count of the document's line feeds gives (the input's end
// counts as the line after the last).
TEST(Scanner, LineNumbersOverManyBlocks) {
  std::string doc = "<doc>\n";
  std::vector<long> expected;  // the line of each warning, in order
  long line = 2;
  for (int i = 0; doc.size() < 300000; ++i, ++line) {
    if (i % 3 == 1) {  // an empty line
      doc += "\n";
      continue;
    }
    std::string text(static_cast<size_t>(i * 7 % 131), 'x');
    if (i % 5 == 0) text += "<b>y</b>";
    if (i % 11 == 0) {
      text += "\x01";  // refused, and reported on its line
      expected.push_back(line);
    }
    doc += text + "\n";
  }
  doc += "<open>";  // left open, with the root: reported after the last line
  expected.push_back(line + 1);
  expected.push_back(line + 1);
  std::vector<long> lines;
  const std::string trace = Trace(doc);
  for (size_t at = trace.find("|W"); at != std::string::npos; at = trace.find("|W", at + 1))
    lines.push_back(std::stol(trace.substr(at + 2)));
  EXPECT_EQ(lines, expected);
}

TEST(Scanner, Comments) {
  const Case cases[] = {
      {"comment does not end the text run (AllowXML)", "<r>a<!-- c -->b</r>", Xml(),
       "S:r|C: c |T:ab|E:r"},
      {"comments vanish in strict mode", "<r>a<!-- c -->b</r>", Events(), "S:r|T:ab|E:r"},
      {"comment text beginning with '-'", "<r><!--- x --></r>", Xml(),
       "S:r|W1:Invalid comment content: \"--\"|C:- x |E:r"},
      {"empty comment <!---->", "<r><!----></r>", Xml(),
       "S:r|W1:Invalid comment content: \"--\"|C:|E:r"},
      {"'--' inside a comment", "<r><!-- a -- b --></r>", Xml(),
       "S:r|W1:Invalid comment content: \"--\"|C: a -- b |E:r"},
      {"<!--> is reported and taken as an empty comment", "<r><!-->x</r>", Xml(),
       "S:r|W1:Invalid comment end: \"-->\" overlaps \"<!--\"|C:|T:x|E:r"},
      {"<!---> is reported and taken as an empty comment", "<r><!--->x</r>", Xml(),
       "S:r|W1:Invalid comment end: \"-->\" overlaps \"<!--\"|C:|T:x|E:r"},
      {"comment over three lines", "<r><!-- one\ntwo\nthree --></r>", Xml(),
       "S:r|C:- one\\n|C:two\\n|C:three |E:r"},
      {"'--' on a comment's later line", "<r><!-- one\nt--o\n--></r>", Xml(),
       "S:r|C:- one\\n|W2:Invalid comment content: \"--\"|C:t--o\\n|C:|E:r"},
      {"'--' before the end on the last line", "<r><!--\na -- b --></r>", Xml(),
       "S:r|C:-\\n|W2:Invalid comment content: \"--\"|C:a -- b |E:r"},
      {"invalid comment start", "<r><!x>y</r>", Events(),
       "S:r|W1:Invalid comment start: x>|W1:Invalid MicroXML char. \">\"|T:xy|E:r"},
      {"invalid comment start after one dash", "<r><!-x</r>", Events(),
       "S:r|W1:Invalid comment start: x</r>|T:x|E:r"},
      {"the invalid comment start detail is cut at 40 bytes",
       "<r><!" + std::string(50, 'y') + "</r>", Events(),
       "S:r|W1:Invalid comment start: " + std::string(40, 'y') + "|T:" + std::string(50, 'y') +
           "|E:r"},
      {"invalid comment start at the line end", "<r><!\n</r>", Events(),
       "S:r|W1:Invalid comment start: |T:\\n|E:r"},
      {"comment still open at the end of input", "<r><!-- a\n", Xml(),
       "S:r|C:- a\\n|W2:Unclosed comment at end of input|W2:Unclosed element at end of input: r"},
      {"comments are read but not delivered without events", "<r><!-- a -- --></r>", QuietXml(),
       "W1:Invalid comment content: \"--\""},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(Scanner, ProcessingInstructionsDoctypeAndCData) {
  const Case cases[] = {
      {"PI refused in strict mode", "<?x y?><a/>", Events(), "W1:PIs are not allowed|S:a|E:a"},
      {"PI delivered with AllowXML", "<?x y?><a/>", Xml(), "P:x y|S:a|E:a"},
      {"PI silently dropped without events", "<?x y?><a/>", QuietXml(), ""},
      {"XML declaration in strict mode", "<?xml version=\"1.0\"?>\n<a/>", Events(),
       "W1:PIs are not allowed|T:\\n|S:a|E:a"},
      {"<?> is an empty PI", "<?>x<a/>", Xml(),
       "P:|W1:Invalid MicroXML: text before root start|T:x|S:a|E:a"},
      {"PI over two lines", "<?x a\nb?><a/>", Xml(), "P:?x a\\n|P:b|S:a|E:a"},
      {"PI over two lines, strict: one report per piece", "<?x a\nb?><a/>", Events(),
       "W1:PIs are not allowed|W2:PIs are not allowed|S:a|E:a"},
      {"DOCTYPE then an element on the same line", "<!DOCTYPE x><x/>", Xml(),
       "D:DOCTYPE x|S:x|E:x"},
      {"DOCTYPE over three lines, strict", "<!DOCTYPE x\nPUBLIC\n'y'><x/>", Events(),
       "W1:DOCTYPE is not allowed|W2:DOCTYPE is not allowed|W3:DOCTYPE is not allowed|S:x|E:x"},
      {"DOCTYPE over two lines", "<!DOCTYPE x\ny><x/>", Xml(), "D:!DOCTYPE x\\n|D:y|S:x|E:x"},
      {"CDATA on one line", "<a><![CDATA[a<b]]>c</a>", Xml(), "S:a|X:[CDATA[a<b|T:c|E:a"},
      {"CDATA left open hands the line rest on", "<a><![CDATA[x<y>\nz]]>w</a>", Xml(),
       "S:a|X:![CDATA[x<y>\\n|X:z|T:w|E:a"},
      {"CDATA refused in strict mode", "<a><![CDATA[x]]></a>", Events(),
       "S:a|W1:CDATA is not allowed|E:a"},
      {"a PI open at the end of input", "<a/><?x\n", Events(),
       "S:a|E:a|W1:PIs are not allowed|W2:Unclosed PI at end of input"},
      {"an open DOCTYPE at the end of input", "<!DOCTYPE x\n", Xml(),
       "D:!DOCTYPE x\\n|W2:Unclosed DOCTYPE at end of input|W2:Invalid MicroXML: no root element"},
      {"an open CDATA section at the end of input", "<a><![CDATA[x", Xml(),
       "S:a|X:![CDATA[x|W2:Unclosed CDATA section at end of input|"
       "W2:Unclosed element at end of input: a"},
      {"controls in constructs are reported, the bytes kept",
       "<a><?p \x01?><![CDATA[\x7f]]><!--\xC2\x85\xEF\xBF\xBE--></a>", Xml(),
       "S:a|W1:Invalid MicroXML char. 1|P:p \x01|W1:Invalid MicroXML char. 7f|X:[CDATA[\x7f|"
       "W1:Invalid MicroXML char. 85|W1:Invalid MicroXML char. fffe|"
       "C:\xC2\x85\xEF\xBF\xBE|E:a"},
      {"text runs across PI, DOCTYPE and CDATA", "<a>1<?p?>2<![CDATA[c]]>3</a>", Xml(),
       "S:a|P:p|X:[CDATA[c|T:123|E:a"},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(Scanner, CommentDeliveryKeepsTextInPlace) {
  Options o;
  o.comments = true;
  Options both = o;
  both.xml = true;
  const Case cases[] = {
      {"text before the comment is delivered first", "<r>a<!-- c -->b</r>", o,
       "S:r|T:a|C: c |T:b|E:r"},
      {"a comment over lines is delivered once, whole", "<r>a<!-- 1\r\n\n2 -->b</r>", o,
       "S:r|T:a|C: 1\\r\\n\\n2 |T:b|E:r"},
      {"a comment cut off by the input end is delivered at the end", "<r>a<!-- 1\n2", o,
       "S:r|W3:Unclosed comment at end of input|T:a|C: 1\\n2|"
       "W3:Unclosed element at end of input: r"},
      {"PIs stay refused", "<r>a<?p?><!--c-->b</r>", o,
       "S:r|W1:PIs are not allowed|T:a|C:c|T:b|E:r"},
      {"with AllowXML too", "<r>a<!--c-->b</r>", both, "S:r|T:a|C:c|T:b|E:r"},
      {"comment before the root", "<!--c-->\n<r/>", o, "C:c|T:\\n|S:r|E:r"},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
  // Delivery needs events.
  Options quiet = o;
  quiet.events = false;
  EXPECT_EQ(Trace("<r>a<!--c-->b</r>", quiet), "");
}

TEST(Scanner, EmbeddedNulBytesAreReportedAndDropped) {
  const Case cases[] = {
      {"NUL in text", std::string("<a>x\0y</a>", 10), Events(),
       "W1:Invalid MicroXML char. 0|S:a|T:xy|E:a"},
      {"NUL does not hide the rest of the line", std::string("<a>\0</a>\n", 9), Events(),
       "W1:Invalid MicroXML char. 0|S:a|E:a|T:\\n"},
      {"NUL inside a comment", std::string("<a><!-- x\0y --></a>", 19), Xml(),
       "W1:Invalid MicroXML char. 0|S:a|C: xy |E:a"},
      {"NUL inside a tag", std::string("<a b='1\0'>\0\0</a>", 16), Events(),
       "W1:Invalid MicroXML char. 0|W1:Invalid MicroXML char. 0|"
       "W1:Invalid MicroXML char. 0|S:a b=1|E:a"},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
}

// Every byte that is not part of well-formed UTF-8 draws one warning where it
// stands, and is dropped alone: the bytes after it are read afresh.
TEST(Scanner, MalformedUtf8IsReportedAndDroppedByteByByte) {
  const Case cases[] = {
      {"Latin-1 byte before an end tag", "<s>caf\xE9</s>", Events(),
       "S:s|W1:Invalid UTF-8 byte. e9|T:caf|E:s"},
      {"Latin-1 byte before a space", "<s>caf\xE9 and</s>", Events(),
       "S:s|W1:Invalid UTF-8 byte. e9|T:caf and|E:s"},
      {"stray continuation byte", "<a>\x80</a>", Events(), "S:a|W1:Invalid UTF-8 byte. 80|E:a"},
      {"bytes that never start a character", "<a>\xC0\xC1\xF5\xF8\xFF</a>", Events(),
       "S:a|W1:Invalid UTF-8 byte. c0|W1:Invalid UTF-8 byte. c1|W1:Invalid UTF-8 byte. f5|"
       "W1:Invalid UTF-8 byte. f8|W1:Invalid UTF-8 byte. ff|E:a"},
      {"overlong form of '/'", "<a>\xC0\xAF</a>", Events(),
       "S:a|W1:Invalid UTF-8 byte. c0|W1:Invalid UTF-8 byte. af|E:a"},
      {"overlong three-byte form", "<a>\xE0\x80\xAFx</a>", Events(),
       "S:a|W1:Invalid UTF-8 byte. e0|W1:Invalid UTF-8 byte. 80|W1:Invalid UTF-8 byte. af|T:x|E:a"},
      {"encoded surrogate", "<a>\xED\xA0\x80</a>", Events(),
       "S:a|W1:Invalid UTF-8 byte. ed|W1:Invalid UTF-8 byte. a0|W1:Invalid UTF-8 byte. 80|E:a"},
      {"above 10FFFF", "<a>\xF4\x90\x80\x80</a>", Events(),
       "S:a|W1:Invalid UTF-8 byte. f4|W1:Invalid UTF-8 byte. 90|W1:Invalid UTF-8 byte. 80|"
       "W1:Invalid UTF-8 byte. 80|E:a"},
      {"lead byte cut by the end of the input", "<a>x\xE2\x82", Events(),
       "S:a|W1:Invalid UTF-8 byte. e2|W1:Invalid UTF-8 byte. 82|T:x|"
       "W2:Unclosed element at end of input: a"},
      {"lead byte before the line feed leaves it alone", "<a>\xC3\n</a>", Events(),
       "S:a|W1:Invalid UTF-8 byte. c3|T:\\n|E:a"},
      {"in names and values", "<\xE9l a\xFF='v\xC3'></\xE9l>", Events(),
       "W1:Invalid UTF-8 byte. e9|W1:Invalid UTF-8 byte. ff|W1:Invalid UTF-8 byte. c3|S:l a=v|"
       "W1:Invalid UTF-8 byte. e9|E:l"},
      {"in a reference that swallows the rest of the line", "<a>&x\xE9y\n</a>", Events(),
       "S:a|W1:Invalid UTF-8 byte. e9|W1:Invalid named char reference: &xy|T:\\0|E:a"},
      {"in comments and PIs, which are handed on without them", "<a><!--x\xFEy--><?p \x80q?></a>",
       Xml(), "S:a|W1:Invalid UTF-8 byte. fe|C:xy|W1:Invalid UTF-8 byte. 80|P:p q|E:a"},
      {"well-formed characters of every length stay",
       "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBB\xBF</a>", Events(),
       "S:a|T:\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBB\xBF|E:a"},
  };
  RunCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(Scanner, MissingFileAndOptions) {
  MxlParser p;
  ptest::Recorder::trace.clear();
  ptest::Recorder::Register(p);
  EXPECT_EQ(p.ParseFile("/nonexistent/dir/x.mxd", nullptr), nullptr);
  EXPECT_TRUE(p.InputFailed());
  EXPECT_EQ(ptest::Recorder::trace, "");
  // A directory opens but cannot be read: a fatal report on line 0, and
  // nothing about what the input left open.
  vt::ScratchDir dir;
  EXPECT_EQ(p.ParseFile(dir.path().c_str(), nullptr), nullptr);
  EXPECT_TRUE(p.InputFailed());
  EXPECT_EQ(ptest::Recorder::trace, "F0:Error reading from " + dir.path());
  vt::TempFile f("<a/>");
  ptest::Recorder::trace.clear();
  element* root = p.ParseFile(f.path(), nullptr);  // KeepTree is on by default
  EXPECT_NE(root, nullptr);
  MxlFreeTree(root);
  EXPECT_FALSE(p.InputFailed());
  // Default options deliver no events.
  EXPECT_EQ(ptest::Recorder::trace, "");
}

// The warnings of a trace, and its first item that starts with prefix
// (less the prefix).
std::vector<std::string> Split(const std::string& trace, const std::string& prefix,
                               std::string* item) {
  std::vector<std::string> warnings;
  size_t at = 0;
  while (at <= trace.size()) {
    size_t bar = trace.find('|', at);
    if (bar == std::string::npos) bar = trace.size();
    std::string part = trace.substr(at, bar - at);
    if (part.compare(0, 1, "W") == 0) warnings.push_back(part);
    if (item->empty() && part.compare(0, prefix.size(), prefix) == 0)
      *item = part.substr(prefix.size());
    at = bar + 1;
  }
  return warnings;
}

// A reference in text is read as the same reference in an attribute value,
// which always takes the general reader: the same code points and the same
// warnings, for the references text reads on its own (named ones with their
// ';', short hexadecimal ones to characters that need no check) and for the
// near misses it must leave to the general reader.
TEST(Scanner, ReferencesInTextReadAsInAttributeValues) {
  const char* refs[] = {
      "&lt;",     "&gt;",     "&amp;",     "&quot;",     "&apos;",    "&lt",
      "&ltx;",    "&am;",     "&apo;",     "&quo;",      "&#;",       "&#x;",
      "&#xe9;",   "&#xE9;",   "&#x00e9;",  "&#xa0;",     "&#x9f;",    "&#x2014;",
      "&#xd7ff;", "&#xd800;", "&#xfffd;",  "&#x10ffff;", "&#x110000;", "&#x1234567;",
      "&#x0x41;", "&#X41;",   "&#xe9",     "&#x41;",     "&#xd;",     "&#x0000e9;",
      "&#xe9;&lt;&#x2014;"};
  for (const char* ref : refs) {
    SCOPED_TRACE(ref);
    std::string text;
    std::string value;
    std::vector<std::string> inText = Split(Trace(std::string("<a>x") + ref + "y</a>\n"), "T:", &text);
    std::vector<std::string> inValue =
        Split(Trace(std::string("<a v='x") + ref + "y'/>\n"), "S:a v=", &value);
    EXPECT_EQ(text, value);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(inText, inValue);
  }
}

}  // namespace

// The block search for plain text bytes, in whichever form this build has
// (SIMD or the word-at-a-time fallback), against the byte table: every byte
// value at every position of a run, from every alignment, must stop the
// search exactly where the table says a plain run ends.
TEST(Scanner, PlainRunSearchAgreesWithTheByteTable) {
  constexpr size_t kLen = 40;
  std::string buf;
  for (int b = 0; b < 256; ++b) {
    bool plain = mxl::kByteClass[static_cast<size_t>(b)] == mxl::kPlain;
    for (size_t start = 0; start < 16; ++start) {
      for (size_t at = start; at < start + kLen; at += 3) {
        buf.assign(kLen + 16, b % 2 ? 'x' : '\t');
        buf[at] = static_cast<char>(b);
        const unsigned char* base = reinterpret_cast<const unsigned char*>(buf.data());
        const unsigned char* p = base + start;
        const unsigned char* end = base + start + kLen;
        SCOPED_TRACE("byte " + std::to_string(b) + " at " + std::to_string(at - start) +
                     " from offset " + std::to_string(start));
        EXPECT_EQ(mxl::PlainRunEnd(p, end), plain ? end : base + at);
        // A special byte just past the end is not looked at.
        EXPECT_EQ(mxl::PlainRunEnd(p, base + at), base + at);
      }
    }
  }
  // Widening keeps every byte value, at every length (whole blocks, short
  // runs and tails), and writes nothing past the run.
  std::string bytes;
  for (int i = 0; i < 256 + 7; ++i) bytes += static_cast<char>(i * 37 + 11);
  for (size_t n = 0; n <= bytes.size(); n += n < 40 ? 1 : 37) {
    SCOPED_TRACE("widening " + std::to_string(n) + " bytes");
    std::vector<unsigned long> wide(n + 1, 99);
    mxl::WidenBytes(wide.data(), reinterpret_cast<const unsigned char*>(bytes.data()), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(wide[i], static_cast<unsigned char>(bytes[i]));
    EXPECT_EQ(wide[n], 99UL);
  }
}

// The widening search, in whichever form this build has, against the byte
// table: a run ends at the first byte that is not plain (a line's terminator
// at the latest), its bytes widened in order and the output advanced by the
// run alone; a run that goes on is cut at the limit or within sixteen bytes
// after it.
TEST(Scanner, WideningSearchAgreesWithTheByteTable) {
  constexpr size_t kLen = 40;
  constexpr size_t kPad = 16;  // the terminator and fifteen readable bytes
  std::vector<unsigned char> buf(16 + kLen + kPad);
  std::vector<unsigned long> wide(kLen + 32);
  for (int b = 0; b < 256; ++b) {
    bool plain = mxl::kByteClass[static_cast<size_t>(b)] == mxl::kPlain;
    for (size_t start = 0; start < 16; ++start) {
      for (size_t at = start; at < start + kLen; at += 5) {
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>('a' + i % 26);
        buf[at] = static_cast<unsigned char>(b);
        buf[start + kLen] = 0;  // the line's terminator
        SCOPED_TRACE("byte " + std::to_string(b) + " at " + std::to_string(at - start) +
                     " from offset " + std::to_string(start));
        const unsigned char* p = buf.data() + start;
        const unsigned char* end = buf.data() + start + kLen;
        unsigned long* out = wide.data();
        const unsigned char* stop = mxl::WidenPlainRun(out, p, end);
        const unsigned char* expect = plain ? end : buf.data() + at;
        ASSERT_EQ(stop, expect);
        ASSERT_EQ(out - wide.data(), stop - p);
        for (long i = 0; i < stop - p; ++i) ASSERT_EQ(wide[static_cast<size_t>(i)], p[i]);
        // A limit early in the run cuts it there or within sixteen bytes.
        out = wide.data();
        stop = mxl::WidenPlainRun(out, p, p + 1);
        EXPECT_GE(stop, p + 1 < expect ? p + 1 : expect);
        EXPECT_LE(stop, expect);
        EXPECT_LE(stop, p + 17);
        EXPECT_EQ(out - wide.data(), stop - p);
      }
    }
  }
}
