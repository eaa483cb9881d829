// Default reporters, quoted strings, SetCallbacks and the report file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parser_test_util.h"

using ptest::CaptureReports;
using ptest::Options;
using ptest::Printed;

namespace {

// Republishes the default Stub reporters of MxlParser as public so the tests can call them
// directly, without a parse; it adds no state.
class Stubs : public MxlParser {
 public:
  using MxlParser::StubCData;
  using MxlParser::StubComment;
  using MxlParser::StubDoctype;
  using MxlParser::StubEnd;
  using MxlParser::StubError;
  using MxlParser::StubPI;
  using MxlParser::StubStart;
  using MxlParser::StubText;
};

TEST(Reporters, Put32JSON) {
  CaptureReports cap;
  unsigned long v[] = {0x48, 0x9, 0xE9, 0xD, 0x0A, 0x22, 0x5C, 0x1F600, 0, 0x20AC, 0x7F};
  MxlParser::Put32JSON(v, 11);
  // A null array of length 0 still prints an empty quoted string.
  MxlParser::Put32JSON(nullptr, 0);
  EXPECT_EQ(cap.Text(), "\"H\\t\\u00E9\\n\"\\\\u1F600\\u20AC\x7F\"\"\"");
}

TEST(Reporters, Put8JSON) {
  CaptureReports cap;
  char a[] = "a\xC3\xA9\"";
  char b[] = "\xF0\x9F\x98\x80\x80\t\r\n";
  MxlParser::Put8JSON(a);
  MxlParser::Put8JSON(b);
  EXPECT_EQ(cap.Text(), "\"a\\u00E9\"\"\"\\u1F600\\u0080\\t\\n\"");
}

TEST(Reporters, NativeStubs) {
  CaptureReports cap;
  unsigned long a[] = {'a', 0}, x[] = {'x', 0}, one[] = {'1', 0}, y[] = {'y', 0};
  // p2 has a null value of length 0, which the start-tag reporter prints as an empty quoted value.
  pair p1{x, 1, one, 1}, p2{y, 1, nullptr, 0};
  pair* attrs[] = {&p1, &p2};
  Stubs::StubStart(a, 1, attrs, 2);
  Stubs::StubEnd(a, 1);
  unsigned long hi[] = {'H', 'i', 0};
  Stubs::StubText(hi, 2);
  char pi[] = "x y\nmore";
  // StubPI writes a NUL over the line feed, so only the text before it is printed, and the
  // caller's buffer is changed.
  Stubs::StubPI(pi);
  EXPECT_STREQ(pi, "x y");  // the line feed was overwritten
  char c[] = "c", d[] = "DOCTYPE d", cd[] = "[CDATA[z";
  Stubs::StubComment(c);
  Stubs::StubDoctype(d);
  Stubs::StubCData(cd);
  char m1[] = "PIs are not allowed", m2[] = "Invalid MicroXML char. ", d2[] = "7f";
  Stubs::StubError(5, m1, nullptr, false);
  // The warning line is the fixed prefix, the message, then the detail appended directly; the
  // fatal flag does not change the text.
  Stubs::StubError(12, m2, d2, true);
  EXPECT_EQ(cap.Text(),
            "StartTag: \"a\"\n  \"x\" = \"1\"\n  \"y\" = \"\"\nEndTag: \"a\"\n"
            "TextContent: \"Hi\"\nPI: x y\nComment: c\nDOCTYPE: DOCTYPE d\nCDATA: [CDATA[z\n"
            "Warning, on line 5: PIs are not allowed\n"
            "Warning, on line 12: Invalid MicroXML char. 7f\n");
}

TEST(Reporters, WholeTraceOfADocument) {
  Options xml;
  xml.xml = true;
  EXPECT_EQ(Printed("<a x='1'>Hi<!-- c\nd --><?p q\nr?></a>\x7F", xml),
            "StartTag: \"a\"\n  \"x\" = \"1\"\nComment: - c\nComment: d \nPI: ?p q\nPI: r\n"
            "TextContent: \"Hi\"\nEndTag: \"a\"\n"
            "Warning, on line 3: Invalid MicroXML char. 7f\n");
  // Default options: warnings only.
  Options quiet;
  quiet.events = false;
  // With events off the default reporters print only the warnings.
  EXPECT_EQ(Printed("<a>&x;</a>", quiet), "Warning, on line 1: Invalid named char reference: &x\n");
}

TEST(Callbacks, NullArgumentsKeepSlotsAndCopiesShareThem) {
  ptest::Recorder::trace.clear();
  vt::TempFile f("<a>t<?p?></a>");
  MxlParser p;
  p.SetOptions(true, false, true);
  // Only the start-tag slot is replaced; null arguments leave the other slots on the default
  // reporters, which print the PI, text and end tag below.
  p.SetCallbacks(nullptr, nullptr, ptest::Recorder::Start, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr);
  {
    CaptureReports cap;
    p.ParseFile(f.path(), nullptr);
    EXPECT_EQ(cap.Text(), "PI: p\nTextContent: \"t\"\nEndTag: \"a\"\n");
  }
  EXPECT_EQ(ptest::Recorder::trace, "S:a");
  ptest::Recorder::trace.clear();
  MxlParser copy(p);
  MxlParser assigned;
  assigned = p;
  // copy and assigned were both taken from p before this call, so they carry its Start handler;
  // setting more slots on copy does not reach assigned, whose trace below is still only "S:a".
  copy.SetCallbacks(nullptr, nullptr, nullptr, ptest::Recorder::End, ptest::Recorder::Text, nullptr,
                    ptest::Recorder::PI, nullptr, nullptr);
  copy.ParseFile(f.path(), nullptr);
  EXPECT_EQ(ptest::Recorder::trace, "S:a|P:p|T:t|E:a");
  ptest::Recorder::trace.clear();
  {
    CaptureReports cap;
    assigned.ParseFile(f.path(), nullptr);
    EXPECT_EQ(cap.Text(), "PI: p\nTextContent: \"t\"\nEndTag: \"a\"\n");
  }
  EXPECT_EQ(ptest::Recorder::trace, "S:a");
}

TEST(Callbacks, ExpatModeStaysOn) {
  ptest::Recorder::trace.clear();
  vt::TempFile f("<a/>");
  CaptureReports cap;
  MxlParser p;
  p.SetOptions(true, false, false);
  p.SetExpatCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr);
  // Register after SetExpatCallbacks does not leave Expat mode: the native Recorder handlers are
  // never called and the Expat-style reporters print.
  ptest::Recorder::Register(p);
  p.ParseFile(f.path(), nullptr);
  EXPECT_EQ(cap.Text(), "ExStartTag: \"a\"\nExEndTag: \"a\"\n");
  EXPECT_EQ(ptest::Recorder::trace, "");
}

TEST(ReportFile, NamedAgainIsAppendedAndNeverTruncated) {
  FILE* saved = MxlParser::OutFile;
  vt::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string path = dir.Path("r.log");
  std::string alias = dir.Path("./r.log");
  vt::TempFile doc("<a>\x01</a>");
  for (int i = 0; i < 3; ++i) {
    MxlParser p;
    // The second round names the same file through "./", and each round appends, so three rounds
    // leave three identical lines.
    p.SetCallbacks(i == 1 ? alias.c_str() : path.c_str(), nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr);
    MxlFreeTree(p.ParseFile(doc.path(), nullptr));
    // Flushed so the report file holds every line before ReadFile looks at it.
    std::fflush(MxlParser::OutFile);
  }
  EXPECT_EQ(vt::ReadFile(path),
            "Warning, on line 1: Invalid MicroXML char. 1\n"
            "Warning, on line 1: Invalid MicroXML char. 1\n"
            "Warning, on line 1: Invalid MicroXML char. 1\n");
  // A report file that cannot be opened leaves standard error.
  MxlParser q;
  q.SetCallbacks(dir.Path("missing/r.log").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr);
  // A report path in a directory that does not exist leaves OutFile on stderr.
  EXPECT_EQ(MxlParser::OutFile, stderr);
  // OutFile is static, so the saved stream is restored for the tests that follow.
  MxlParser::OutFile = saved;
}

}  // namespace
