// The mxlcheck tool: exit status and exact output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// Runs the mxlcheck binary with args and hands input to it as standard input; the tests then read
// its exit status and its captured standard output and error.
vt::RunResult Check(const std::vector<std::string>& args, const std::string& input = "") {
  vt::RunOptions options;
  options.input = input;
  return vt::RunTool(MXLCHECK_BINARY, args, options);
}

// Builds the path of a test data file; the warnings quote this same string, since the tool names
// each file exactly as it was given.
std::string Data(const char* name) {
  return std::string(VOK_TEST_DATA_DIR) + "/" + name;
}

TEST(Mxlcheck, CleanFileWarningsAndExitStatus) {
  const std::string clean = Data("clean.mxd"), problems = Data("problems.mxd");
  vt::RunResult r = Check({clean});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Every warning line begins with the name of its file, as given.
  r = Check({problems});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, problems + ": Warning, on line 2: Invalid MicroXML char. 1\n" + problems +
                       ": Warning, on line 3: Mismatch of end tag to start tag: i\n" + problems +
                       ": Warning, on line 4: Mismatch of end tag to start tag: doc\n" + problems +
                       ": Warning, on line 6: Unclosed element at end of input: b\n" + problems +
                       ": Warning, on line 6: Unclosed element at end of input: doc\n");
  // Several files: the worst status wins; a missing file names itself.
  r = Check({clean, "/nonexistent/x.mxd", problems});
  // The 2 of the unopenable file outranks the 1 of problems.mxd, and the files after the missing
  // one are still checked, as the problems warning found below shows.
  EXPECT_EQ(r.status, 2);
  // Looked up with find rather than compared whole, so only the presence of each line is checked,
  // not its place among the others.
  EXPECT_NE(r.err.find("mxlcheck: cannot open /nonexistent/x.mxd: no such file or directory\n"),
            std::string::npos);
  EXPECT_NE(r.err.find(problems + ": Warning, on line 2: Invalid MicroXML char. 1\n"),
            std::string::npos);
  // Without the missing file the worst status is the 1 of problems.mxd; the clean file before it
  // does not lower it.
  r = Check({clean, problems});
  EXPECT_EQ(r.status, 1);
}

// Malformed UTF-8 is a warning like any other: the file fails the check.
TEST(Mxlcheck, MalformedUtf8FailsTheCheck) {
  vt::ScratchDir dir;
  // The byte 0xE9 followed by '<' is no complete UTF-8 sequence; the warning shows the byte in
  // lower-case hex.
  ASSERT_TRUE(dir.Write("latin1.mxd", "<p>caf\xe9</p>\n"));
  vt::RunResult r = Check({dir.Path("latin1.mxd")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, dir.Path("latin1.mxd") + ": Warning, on line 1: Invalid UTF-8 byte. e9\n");
}

// Each warning stays one short line: the detail is cut to 80 characters
// and its control characters are escaped; a UTF-16 or UTF-32 file, named or
// on standard input, draws one warning that names its encoding.
TEST(Mxlcheck, WarningsStayReadable) {
  // The expected line for input starting with FF FE, the UTF-16 little-endian byte-order mark; the
  // test checks below that it is the whole of standard error, so nothing after the mark is read.
  const std::string kBom =
      ": Warning, on line 1: The file starts with the byte-order mark of UTF-16; MicroXML is "
      "read as UTF-8 only, so the file is not read\n";
  struct Case {
    const char* name;
    std::string text;
    std::string first;  // the first line of standard error, after the name
  };
  // In the first case the detail is 9 characters of '& pepper ' plus 68 x's plus '...', 80 in all;
  // in the second the carriage return is shown as \r and the detail runs on to the line end; the
  // UTF-16 text is built with an explicit length of 8 because it holds NUL bytes.
  const Case cases[] = {
      {"a stray & on a long line", "<a>Salt & pepper " + std::string(100000, 'x') + "</a>\n",
       ": Warning, on line 1: Invalid named char reference: & pepper " + std::string(68, 'x') +
           "...\n"},
      {"a carriage return", "<a>&b\rc</a>\n",
       ": Warning, on line 1: Invalid named char reference: &b\\rc</a>\n"},
      {"UTF-16", std::string("\xFF\xFE<\0a\0/\0>\0", 8), kBom},
  };
  // Each case runs twice, once as a named file and once on standard input, where the warnings name
  // "(standard input)" in place of a path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt::ScratchDir dir;
    ASSERT_TRUE(dir.Write("x.mxd", c.text));
    vt::RunResult r = Check({dir.Path("x.mxd")});
    EXPECT_EQ(r.status, 1);
    // Only the first line of standard error is compared, up to and including its line feed; any
    // later lines are not checked.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), dir.Path("x.mxd") + c.first);
    r = Check({}, c.text);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "(standard input)" + c.first);
    // For the byte-order-mark case the single warning must also be the whole of standard error.
    if (c.first == kBom) {
      EXPECT_EQ(r.err, "(standard input)" + kBom);
    }
  }
  // Looking for a byte-order mark takes nothing from standard input, nor
  // from a pipe named as a file.
  vt::RunResult r = Check({}, "\xFF<a/>\n");
  // 0xFF followed by '<' starts no byte-order mark; the warning still names ff, so the byte looked
  // at while checking for a mark stayed in the stream.
  EXPECT_EQ(r.err, "(standard input): Warning, on line 1: Invalid UTF-8 byte. ff\n");
  vt::RunOptions piped;
  piped.input = "<a>x</a>\n";
  piped.pipeInput = true;
  // With pipeInput set, the input reaches the tool through a pipe that /dev/stdin names as a file;
  // status 0 and no output show the leading bytes were not lost.
  r = vt::RunTool(MXLCHECK_BINARY, {"/dev/stdin"}, piped);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(Mxlcheck, StandardInput) {
  // With no file arguments the tool reads standard input.
  vt::RunResult r = Check({}, "<a>x</a>\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Event lines stay as the default reporters print them.
  r = Check({"--events", "-"}, "<a>x&#65;</a>\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "StartTag: \"a\"\n"
            "(standard input): Warning, on line 1: Invalid numeric char reference: &#65\n"
            "TextContent: \"x\"\nEndTag: \"a\"\nTextContent: \"\\n\"\n");
  r = Check({}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "(standard input): Warning, on line 1: Invalid MicroXML: no root element\n");
}

// Without --allow-xml each PI, DOCTYPE and CDATA draws a warning and is dropped, the line feeds
// between them merge into one text event, and the comment vanishes without a warning.
TEST(Mxlcheck, EventsTrace) {
  const std::string features = Data("xmlfeatures.mxd");
  vt::RunResult r = Check({"--events", features});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, features + ": Warning, on line 1: PIs are not allowed\n" + features +
                       ": Warning, on line 2: DOCTYPE is not allowed\n"
                       "TextContent: \"\\n\\n\"\n"
                       "StartTag: \"doc\"\n"
                       "  \"lang\" = \"en\"\n" +
                       features + ": Warning, on line 4: PIs are not allowed\n" + features +
                       ": Warning, on line 5: CDATA is not allowed\n"
                       "TextContent: \"\\n\\n\\n\\n\"\n"
                       "StartTag: \"p\"\n"
                       "TextContent: \"caf\\u00E9 & tea\"\n"
                       "EndTag: \"p\"\n"
                       "TextContent: \"\\n\"\n"
                       "EndTag: \"doc\"\n"
                       "TextContent: \"\\n\"\n");
  // With --allow-xml there are no warnings and status is 0; each construct becomes its own event,
  // ahead of the text run it interrupts, and keeps its leading keyword ("DOCTYPE", "[CDATA[").
  r = Check({"--allow-xml", "--events", features});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "PI: xml version=\"1.0\" encoding=\"UTF-8\"\n"
            "DOCTYPE: DOCTYPE doc PUBLIC \"-//VOK//DTD Doc//EN\" \"doc.dtd\"\n"
            "TextContent: \"\\n\\n\"\n"
            "StartTag: \"doc\"\n"
            "  \"lang\" = \"en\"\n"
            "PI: render fast\n"
            "CDATA: [CDATA[a<b\n"
            "Comment:  note \n"
            "TextContent: \"\\n\\n\\n\\n\"\n"
            "StartTag: \"p\"\n"
            "TextContent: \"caf\\u00E9 & tea\"\n"
            "EndTag: \"p\"\n"
            "TextContent: \"\\n\"\n"
            "EndTag: \"doc\"\n"
            "TextContent: \"\\n\"\n");
}

TEST(Mxlcheck, ExpatTrace) {
  // --expat switches to Expat-style events: the DOCTYPE splits into name, public and system ids,
  // CDATA becomes a start, a text and an end event, and the comment text is quoted.
  vt::RunResult r = Check({"--expat", "--allow-xml", Data("xmlfeatures.mxd")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "ExXMLDecl: version = \"1.0\", encoding = \"UTF-8\"\n"
            "ExStartDoctype: \"doc\"\n"
            "  Public: \"-//VOK//DTD Doc//EN\"\n"
            "  System: \"doc.dtd\"\n"
            "ExEndDoctype\n"
            "ExTextContent: \"\\n\\n\"\n"
            "ExStartTag: \"doc\"\n"
            "  \"lang\" = \"en\"\n"
            "ExPI: render fast\n"
            "ExStartCdataSection\n"
            "ExTextContent: \"a<b\"\n"
            "ExEndCdataSection\n"
            "ExComment: \" note \"\n"
            "ExTextContent: \"\\n\\n\\n\\n\"\n"
            "ExStartTag: \"p\"\n"
            "ExTextContent: \"caf\\u00E9 & tea\"\n"
            "ExEndTag: \"p\"\n"
            "ExTextContent: \"\\n\"\n"
            "ExEndTag: \"doc\"\n"
            "ExTextContent: \"\\n\"\n");
}

TEST(Mxlcheck, HelpVersionAndBadOptions) {
  vt::RunResult r = Check({"--help"});
  EXPECT_EQ(r.status, 0);
  // Help goes to standard output with status 0, and the exit-status table in it includes the 2 for
  // an unopenable file.
  EXPECT_EQ(r.out.rfind("Usage: mxlcheck [options] [file ...]\n", 0), 0u);
  EXPECT_NE(r.out.find("  2  a file could not be opened"), std::string::npos);
  EXPECT_EQ(Check({"-h"}).out, r.out);
  r = Check({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("mxlcheck ", 0), 0u);
  // Longer than "mxlcheck \n" means some version text follows the name.
  EXPECT_GT(r.out.size(), std::string("mxlcheck \n").size());
  r = Check({"--bogus"});
  EXPECT_EQ(r.status, 2);
  // An unknown option gives status 2, and its message opens standard error.
  EXPECT_EQ(r.err.rfind("mxlcheck: unknown option --bogus\n", 0), 0u);
}

}  // namespace
