// Documents with problems are left exactly as they are, wherever the output
// was to go, with one line that names them; the clean files of the same run
// are converted. --force converts them anyway, and no conversion ever
// writes a NUL byte or lets a comment grow.
#include <expat.h>

#include <string>
#include <vector>

#include "documents.h"
#include "vok_runner.h"

namespace {

using ScratchProblemTest = ScratchTest;

struct ProblemDocument {
  const char* name;
  std::string text;
};

// Documents as authors write them, each with a mistake that a conversion
// would otherwise have turned into lost or damaged text.
std::vector<ProblemDocument> ProblemDocuments() {
  std::string binary =
      "\x7f"
      "ELF\x02\x01\x01";
  for (int i = 0; i < 600; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
  return {
      {"a stray ampersand",
       "<vok><section><ul>\n<l/>300 ml milk & a pinch of salt\n</ul>"
       "</section></vok>\n"},
      {"an HTML reference", "<vok><section>a&nbsp;b</section></vok>\n"},
      {"a decimal reference", "<vok><section>&#65;</section></vok>\n"},
      {"a less-than sign in code", "<vok><pre>if (argc < 2 && *argv[0])</pre></vok>\n"},
      {"Latin-1 text", "<vok><section>caf\xe9 and more</section></vok>\n"},
      {"Latin-1 before an end tag", "<vok><section>caf\xe9</section><p>x</p></vok>\n"},
      {"an XML declaration", "<?xml version=\"1.0\"?>\n<vok><p>x</p></vok>\n"},
      {"a DOCTYPE", "<!DOCTYPE vok>\n<vok><p>x</p></vok>\n"},
      {"a CDATA section", "<vok><pre><![CDATA[a < b]]></pre></vok>\n"},
      {"a prefixed attribute", "<vok><p a:b=\"1\">x</p></vok>\n"},
      {"a cut-off document", "<vok><div>Half a sen"},
      {"a reference that swallows the end tags",
       "<vok><section><p>Salt & pepper</p></section></vok>\n"},
      {"an element left open", "<vok><p><b>open</p></vok>\n"},
      {"a short-tag list left open", "<vok><ul><l/>one<l/>two\n"},
      {"the head of a binary", binary},
      {"a switch value that names no mode", "<vok switch=\"nofll\"><ul><l/>x</ul></vok>\n"},
  };
}

TEST_F(ScratchProblemTest, DocumentsWithProblemsAreLeftByteForByte) {
  struct Destination {
    const char* name;
    std::vector<std::string> args;  // before the file names
    bool filter;                    // the document comes on standard input
  };
  const Destination destinations[] = {
      {"in place", {}, false},
      {"into an existing file", {"-o", "out.mxd"}, false},
      {"into a new file", {"-o", "new.mxd"}, false},
      {"into a directory", {"-o", "outdir"}, false},
      {"as a filter", {}, true},
  };
  MakeDir("outdir");
  for (const ProblemDocument& doc : ProblemDocuments()) {
    for (const Destination& dest : destinations) {
      SCOPED_TRACE(std::string(doc.name) + ", " + dest.name);
      Write("bad.mxd", doc.text);
      Write("clean.mxd", kListShort);
      Write("out.mxd", "old");
      std::remove(Path("new.mxd").c_str());
      std::remove(Path("outdir/bad.mxd").c_str());
      RunOptions options;
      std::vector<std::string> files = {"bad.mxd"};
      std::string shown = "bad.mxd";
      if (dest.filter) {
        options.input = doc.text;
        options.pipeInput = true;  // read through a temporary copy
        files = {"-"};
        shown = "(standard input)";
      }
      // The clean file comes first, converted in place: the other files of
      // a run are converted whatever happens to one of them.
      RunResult r = Run(Args(Args({"clean.mxd"}, dest.args), files), options);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      std::string line = "vok: " + shown + ": not converted: ";
      EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(shown + ": Warning, on line "), std::string::npos) << r.err;
      EXPECT_EQ(Read("bad.mxd"), doc.text);
      EXPECT_EQ(Read("out.mxd"), "old");
      EXPECT_EQ(Read("clean.mxd"), "<vok><ul><li><p>one</p></li><li><p>two</p></li></ul></vok>\n");
      // No temporary file is left anywhere.
      EXPECT_EQ(Listing(), "bad.mxd clean.mxd out.mxd outdir");
      EXPECT_EQ(Listing("outdir"), "");
    }
  }
}

// Whether text is one well-formed XML document, for libexpat.
bool WellFormed(const std::string& text, std::string* why) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  if (!ok) *why = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return ok;
}

// Whatever swallowed or left out end tags, what --force writes is closed.
TEST_F(ScratchProblemTest, ForceConvertsThemWithoutANulByte) {
  for (const ProblemDocument& doc : ProblemDocuments()) {
    SCOPED_TRACE(doc.name);
    Write("bad.mxd", doc.text);
    RunResult r = Run({"--force", "bad.mxd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("not converted"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bad.mxd: Warning, on line "), std::string::npos) << r.err;
    const std::string out = Read("bad.mxd");
    EXPECT_NE(out, doc.text);
    EXPECT_EQ(out.find('\0'), std::string::npos);
    // Text that stands outside the root is kept as it is, which no closing
    // can make well-formed; every other output is.
    std::string why;
    if (doc.text[0] == '<') {
      EXPECT_TRUE(WellFormed(out, &why)) << why << "\n" << out;
    }
    EXPECT_EQ(Listing(), "bad.mxd");
  }
}

// A root's switch attribute that names no mode is quoted in a warning, and
// the document is left alone; one that does is obeyed without a word.
TEST_F(ScratchProblemTest, SwitchValueThatNamesNoModeIsAProblem) {
  struct Case {
    const char* value;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"bogus", 1,
       "a.mxd: Warning, on line 2: The switch attribute names no mode (none, nofull or nomin): "
       "\"bogus\"\nvok: a.mxd: not converted: 1 problem\n"},
      {"", 1,
       "a.mxd: Warning, on line 2: The switch attribute names no mode (none, nofull or nomin): "
       "\"\"\nvok: a.mxd: not converted: 1 problem\n"},
      {"NoFull", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text =
        std::string("\n<vok switch=\"") + c.value + "\"><ul><l/>x</ul></vok>\n";
    Write("a.mxd", text);
    RunResult r = Run({"a.mxd"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Read("a.mxd"), text);
  }
}

// A warning quotes at most 80 characters of the document, control
// characters escaped, so each stays one short line whatever the document or
// its name holds; a UTF-16 or UTF-32 file draws one warning naming it.
TEST_F(ScratchProblemTest, WarningsStayReadable) {
  const std::string kRef = ": Warning, on line 1: Invalid named char reference: ";
  const std::string kBom =
      ": Warning, on line 1: The file starts with the byte-order mark of %; MicroXML is read as "
      "UTF-8 only, so the file is not read\n";
  auto bom = [&](const char* encoding) {
    std::string line = kBom;
    return line.replace(line.find('%'), 1, encoding);
  };
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    std::string first;  // the first line of standard error, after the file name
  };
  const Case cases[] = {
      {"a stray & on a 1 MB line", "a.mxd",
       "<vok><p>Salt & pepper " + std::string(1 << 20, 'x') + "</p></vok>\n",
       kRef + "& pepper " + std::string(68, 'x') + "...\n"},
      {"a carriage return", "a.mxd", "<vok><p>&ab\rcd</p></vok>\n", kRef + "&ab\\rcd</p></vok>\n"},
      {"terminal controls and a C1 character", "a.mxd",
       "<vok><p>& x\x1b[31m\x7f \xc2\x85</p></vok>\n",
       ": Warning, on line 1: Invalid MicroXML char. 1b\n"},
      {"a line feed in the file name", "new\nline.mxd", "<vok><?pi?></vok>\n",
       ": Warning, on line 1: PIs are not allowed\n"},
      {"UTF-16 little-endian", "a.mxd", std::string("\xFF\xFE<\0v\0/\0>\0", 8), bom("UTF-16")},
      {"UTF-16 big-endian", "a.mxd", std::string("\xFE\xFF\0<\0v\0/\0>", 8), bom("UTF-16")},
      {"UTF-32 little-endian", "a.mxd", std::string("\xFF\xFE\0\0<\0\0\0", 8), bom("UTF-32")},
      {"UTF-32 big-endian", "a.mxd", std::string("\0\0\xFE\xFF\0\0\0<", 8), bom("UTF-32")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* force : {"--verbose", "--force"}) {
      SCOPED_TRACE(force);
      Write(c.file, c.text);
      RunResult r = Run({force, "--", c.file});
      std::string shown = c.file == "a.mxd" ? c.file : "new\\nline.mxd";
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), shown + c.first);
      for (char ch : r.err) {
        EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << int(ch);
      }
      std::size_t start = 0;
      for (std::size_t end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 160u) << r.err.substr(start, 200);
      }
      // A file in another encoding is left alone, --force or not.
      if (c.first.find("byte-order mark") != std::string::npos) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, shown + c.first + "vok: " + shown + ": not converted: 1 problem\n");
        EXPECT_EQ(Read(c.file), c.text);
      }
    }
  }
}

// A document that draws very many warnings is told in a bounded number of
// lines: the count of problems stays exact.
TEST_F(ScratchProblemTest, ManyWarningsAreCut) {
  std::string text = "<vok><p>";
  for (int i = 0; i < 500; ++i) text += "&nbsp;";
  Write("bad.mxd", text + "</p></vok>\n");
  RunResult r = Run({"bad.mxd"});
  EXPECT_EQ(r.status, 1);
  size_t lines = 0;
  for (size_t at = r.err.find("bad.mxd: Warning"); at != std::string::npos;
       at = r.err.find("bad.mxd: Warning", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 100u);
  EXPECT_NE(r.err.find("bad.mxd: 400 more warnings not shown\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vok: bad.mxd: not converted: 500 problems\n"), std::string::npos);
}

// Comments come back exactly as they stand, so converting a file again and
// again, in either direction, leaves them as they are.
TEST_F(ScratchProblemTest, CommentsAreStableOverManyConversions) {
  const std::string source =
      "<vok>\n"
      "<!-- a single-line comment -->\n"
      "<section>Text <!--an inline comment--> goes on.\n"
      "<!--\n"
      "   a comment\n"
      "   over three lines -->\n"
      "<ul><l/>one <!-- in an item --><l/>two</ul>\n"
      "</section>\n"
      "</vok>\n";
  Write("a.mxd", source);
  RunResult r = Run({"a.mxd"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string first = Read("a.mxd");
  for (const char* comment :
       {"<!-- a single-line comment -->", "<!--an inline comment-->",
        "<!--\n   a comment\n   over three lines -->", "<!-- in an item -->"}) {
    EXPECT_NE(first.find(comment), std::string::npos) << comment << "\n" << first;
  }
  for (int i = 0; i < 9; ++i) {
    r = Run({"a.mxd"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read("a.mxd"), first) << "conversion " << i + 2;
  }
  r = Run({"-m", "a.mxd"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"-f", "a.mxd"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("a.mxd"), first);
}

}  // namespace
