// Input from memory (Parse): whole or cut into pieces anywhere, it gives the
// events, warnings, line numbers and tree that ParseFile gives on the same
// bytes; the call's contract; handlers with context and a report stream of
// the parser's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "context_trace.h"
#include "parser_test_util.h"

namespace {

namespace fs = std::filesystem;

struct Mode {
  const char* name;
  bool events, tree, xml, comments, expat;
};

// The converter's options, the tree with every XML construct, mxlcheck's
// (warnings only), and the Expat-style interface.
const Mode kModes[] = {
    {"strict, comments delivered", true, false, false, true, false},
    {"XML constructs and tree", true, true, true, false, false},
    {"warnings only", false, false, false, false, false},
    {"Expat-style with XML constructs", true, false, true, true, true},
};

void Configure(MxlParser& p, const Mode& m, std::string* trace) {
  p.SetOptions(m.events, m.tree, m.xml);
  p.SetCommentDelivery(m.comments);
  if (m.expat)
    ctrace::RegisterExpat(p, trace);
  else
    ctrace::Register(p, trace);
}

std::string FileTrace(MxlParser& p, const std::string& doc, std::string& trace) {
  vt::TempFile f(doc);
  trace.clear();
  element* root = p.ParseFile(f.path(), nullptr);
  std::string result = trace + "|tree:" + ctrace::Render(root);
  MxlFreeTree(root);
  return result;
}

// Feeds doc in pieces of cut bytes; an odd cut marks the last piece final,
// an even one ends with an empty final call.
std::string PieceTrace(MxlParser& p, const std::string& doc, size_t cut, std::string& trace) {
  trace.clear();
  bool finalWithData = cut % 2 == 1;
  for (size_t at = 0; at < doc.size(); at += cut) {
    size_t n = std::min(cut, doc.size() - at);
    bool last = at + n == doc.size();
    EXPECT_TRUE(p.Parse(doc.data() + at, n, last && finalWithData));
  }
  if (!finalWithData || doc.empty()) {
    EXPECT_TRUE(p.Parse(nullptr, 0, true));
  }
  element* root = p.TakeTree();
  std::string result = trace + "|tree:" + ctrace::Render(root);
  MxlFreeTree(root);
  return result;
}

TEST(Chunks, EveryCorpusDocumentGivesTheFileTraceAtEveryCut) {
  std::vector<fs::path> files = ctrace::CorpusFiles();
  ASSERT_GT(files.size(), 100u);
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    for (const fs::path& file : files) {
      SCOPED_TRACE(file.string());
      std::string doc = vt::ReadFile(file.string());
      std::string trace;
      MxlParser p;  // one parser for every run: each document starts afresh
      Configure(p, m, &trace);
      std::string whole = FileTrace(p, doc, trace);
      for (size_t cut : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, doc.size() + 1})
        EXPECT_EQ(PieceTrace(p, doc, cut, trace), whole) << "cut " << cut;
    }
  }
}

// Cuts that fall inside each thing a piece boundary could break.
TEST(Chunks, ByteAtATimeAcrossEveryKindOfBoundary) {
  const std::string kDocs[] = {
      "\xEF\xBB\xBF<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a>",  // byte-order mark, UTF-8
      "<a>x\r\ny\rz\r\n</a>\r\n",                                 // CR LF and lone CR
      "<a>&amp;&#x20AC;&lt;&bogus;&#xD;&#1;</a>",                 // references, good and bad
      "<a\r\n  b='1'\n c=\"&quot;\"\n/>",                         // a tag over several lines
      "<a><!-- one\n -- two\n--></a>",                            // comment over lines
      "<a><?pi x\n y?><![CDATA[c\n]]><!DOCTYPE d\n e></a>",       // XML constructs
      "<a>\xC3</a>\xFF<b>\x80</b>",                               // malformed bytes
      std::string("<a>\0x\n\0</a", 10),                           // NUL bytes, no final line end
      "<a><b></a></b>text after",                                 // mismatch and recovery
      "",                                                         // nothing at all
  };
  for (const std::string& doc : kDocs) {
    SCOPED_TRACE(ptest::ShowBytes(doc.c_str()));
    for (const Mode& m : kModes) {
      SCOPED_TRACE(m.name);
      std::string trace;
      MxlParser p;
      Configure(p, m, &trace);
      std::string whole = FileTrace(p, doc, trace);
      EXPECT_EQ(PieceTrace(p, doc, 1, trace), whole);
    }
  }
}

// Documents longer than the blocks the input is read and scanned in: lines
// and constructs that a block boundary cuts, a line longer than a block, and
// a NUL byte in a later block, read from a file and given whole and in pieces
// that fall on and beside the block boundaries.
TEST(Chunks, DocumentsLongerThanABlock) {
  const std::string kLines[] = {
      "<p a='1' b=\"&amp;\">text \xC3\xA9 &lt; more</p>\r\n",
      "<q>\xE2\x82\xAC\xF0\x9F\x98\x80 x</q><!-- a\n comment -->\n",
      "<r\n c='2'>\rtail</r> &bogus; text\n",
  };
  std::string body;
  for (int i = 0; body.size() < 150000; ++i) body += kLines[i % 3];
  const std::string kDocs[] = {
      "<doc>\n" + body + "</doc>\n",
      "<doc>\n" + body + "<long>" + std::string(140000, 'y') + "</long>\n" + body + "</doc>",
      "<doc>\n" + body + std::string("<n>\0</n>\n", 10) + body + "</doc>\n",
  };
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    for (const std::string& doc : kDocs) {
      std::string trace;
      MxlParser p;
      Configure(p, m, &trace);
      std::string whole = FileTrace(p, doc, trace);
      EXPECT_TRUE(!m.events || whole.find("E:doc") != std::string::npos);
      for (size_t cut : {size_t{999}, size_t{65535}, size_t{65536}, size_t{65537}, doc.size()})
        EXPECT_EQ(PieceTrace(p, doc, cut, trace), whole) << "cut " << cut;
    }
  }
}

// A line's events arrive with the call that completes the line, not later.
TEST(Chunks, EventsArriveOnceTheirLineIsComplete) {
  std::string trace;
  MxlParser p;
  p.SetOptions(true, false, false);
  ctrace::Register(p, &trace);
  ASSERT_TRUE(p.Parse("<a>\n<b x='1", 11, false));
  EXPECT_EQ(trace, "S:a");
  ASSERT_TRUE(p.Parse("'/>t\xC3", 5, false));
  EXPECT_EQ(trace, "S:a");
  ASSERT_TRUE(p.Parse("\xA9\r", 2, false));
  EXPECT_EQ(trace, "S:a");
  ASSERT_TRUE(p.Parse("\n</a>", 5, false));
  EXPECT_EQ(trace, "S:a|T:\\n|S:b x=1|E:b");
  ASSERT_TRUE(p.Parse(nullptr, 0, true));
  EXPECT_EQ(trace, "S:a|T:\\n|S:b x=1|E:b|T:t\xC3\xA9\\n|E:a");
}

// What the parser holds back between calls is the unfinished line, never
// the document.
TEST(Chunks, HeldInputStaysWithinOneLine) {
  struct Probe : MxlParser {
    size_t Held() const { return LineBuf.capacity(); }
  };
  Probe p;
  p.SetOptions(false, false, false);
  p.SetCallbacks(nullptr, ptest::Recorder::Error, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr);
  ptest::Recorder::trace.clear();
  // Pieces of 1000 bytes cut the lines anywhere.
  const std::string line = "<e a='1'>" + std::string(60, 'x') + "</e>\n";
  EXPECT_TRUE(p.Parse("<doc>\n", 6, false));
  size_t most = 0;
  size_t at = 0;
  std::string piece;
  for (int i = 0; i < 8000; ++i, at += 1000) {  // 8 MB
    piece.clear();
    for (size_t j = 0; j < 1000; ++j) piece += line[(at + j) % line.size()];
    EXPECT_TRUE(p.Parse(piece.data(), piece.size(), false));
    most = std::max(most, p.Held());
  }
  std::string rest = line.substr(at % line.size()) + "</doc>";
  EXPECT_TRUE(p.Parse(rest.data(), rest.size(), true));
  EXPECT_LT(most, 4 * line.size());
  EXPECT_EQ(ptest::Recorder::trace, "");
}

TEST(Chunks, CallContract) {
  std::string trace;
  MxlParser p;
  p.SetOptions(true, true, false);
  ctrace::Register(p, &trace);
  // Null data with a length is refused and changes nothing.
  EXPECT_FALSE(p.Parse(nullptr, 3, false));
  EXPECT_TRUE(p.Parse("<a>", 3, false));
  // Options set mid-document wait for the next one: the tree is still built.
  p.SetOptions(true, false, false);
  EXPECT_TRUE(p.Parse("</a>", 4, true));
  element* root = p.TakeTree();
  EXPECT_EQ(ctrace::Render(root), "a()[]");
  MxlFreeTree(root);
  EXPECT_EQ(p.TakeTree(), nullptr);  // taken once
  // The next document starts afresh, with the new options: no tree.
  trace.clear();
  EXPECT_TRUE(p.Parse("<b/>", 4, true));
  EXPECT_EQ(p.TakeTree(), nullptr);
  EXPECT_EQ(trace, "S:b|E:b");
  // Reset abandons a document without end-of-input warnings; ParseFile does
  // too, and a tree not taken is released with the next document (the
  // sanitizer build sees a leak otherwise).
  trace.clear();
  p.SetOptions(true, true, false);
  EXPECT_TRUE(p.Parse("<c>\n<d x='", 10, false));
  p.Reset();
  EXPECT_TRUE(p.Parse("<e>\n", 4, true));
  EXPECT_EQ(trace, "S:c|S:e|T:\\n|W2:Unclosed element at end of input: e");
  EXPECT_TRUE(p.Parse("<f>\n<g y='1'>\n<h", 17, false));
  vt::TempFile f("<i/>");
  trace.clear();
  element* i = p.ParseFile(f.path(), nullptr);
  EXPECT_EQ(trace, "S:i|E:i");
  MxlFreeTree(i);
}

// A handler that calls Parse or ParseFile on its own parser is refused.
struct Reentry {
  MxlParser* parser;
  bool parseAccepted = true;
  bool fileParsed = true;
};
void ReenterOnStart(void* u, unsigned long*, long, pair**, long) {
  Reentry* r = static_cast<Reentry*>(u);
  r->parseAccepted = r->parser->Parse("<x/>", 4, true);
  r->fileParsed =
      r->parser->ParseFile("/nonexistent", nullptr) != nullptr || r->parser->InputFailed();
}

TEST(Chunks, HandlersCannotReenterTheirParser) {
  MxlParser p;
  Reentry r{&p};
  p.SetOptions(true, false, false);
  p.SetContextCallbacks(&r, nullptr, ReenterOnStart, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr);
  ptest::CaptureReports cap;
  EXPECT_TRUE(p.Parse("<a></a>", 7, true));
  EXPECT_FALSE(r.parseAccepted);
  EXPECT_FALSE(r.fileParsed);
  EXPECT_EQ(cap.Text(), "EndTag: \"a\"\n");
}

TEST(Handlers, ContextAndPlainHandlersReplaceEachOther) {
  ptest::Recorder::trace.clear();
  std::string trace;
  MxlParser p;
  p.SetOptions(true, false, false);
  ctrace::Register(p, &trace);
  EXPECT_EQ(p.GetUserData(), &trace);
  // Plain handlers for start and end only: text stays with its context handler.
  p.SetCallbacks(nullptr, nullptr, ptest::Recorder::Start, ptest::Recorder::End, nullptr, nullptr,
                 nullptr, nullptr, nullptr);
  EXPECT_TRUE(p.Parse("<a>t\x01</a>", 9, true));
  EXPECT_EQ(ptest::Recorder::trace, "S:a|E:a");
  EXPECT_EQ(trace, "W1:Invalid MicroXML char. 1|T:t");
  // And back: a context handler for the start again.
  ptest::Recorder::trace.clear();
  trace.clear();
  std::string other;
  p.SetContextCallbacks(&other, nullptr, ctrace::Start, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr);
  EXPECT_TRUE(p.Parse("<b/>", 4, true));
  EXPECT_EQ(other, "S:b");
  EXPECT_EQ(ptest::Recorder::trace, "E:b");
}

// The default reporters of a parser with a stream of its own write there
// what they would write to the shared stream, and nothing reaches the shared
// stream.
TEST(Handlers, DefaultReportersWriteToTheParsersOwnStream) {
  const char doc[] = "<a x='1'>t\x01<?p?><![CDATA[c]]><!--k--></a>";
  for (bool expat : {false, true}) {
    SCOPED_TRACE(expat ? "Expat-style" : "native");
    auto configure = [expat](MxlParser& p) {
      p.SetOptions(true, false, true);
      if (expat)
        p.SetExpatCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    std::string expected;
    {
      ptest::CaptureReports shared;
      MxlParser p;
      configure(p);
      EXPECT_TRUE(p.Parse(doc, sizeof doc - 1, true));
      expected = shared.Text();
    }
    EXPECT_NE(expected.find(expat ? "ExStartCdataSection" : "CDATA: "), std::string::npos);
    EXPECT_NE(expected.find("Warning, on line 1: Invalid MicroXML char. 1"), std::string::npos);
    ptest::CaptureReports shared;
    vt::TempFile own("");
    FILE* stream = std::fopen(own.path(), "w");
    ASSERT_NE(stream, nullptr);
    MxlParser p;
    configure(p);
    p.SetReportStream(stream);
    EXPECT_EQ(p.GetReportStream(), stream);
    EXPECT_TRUE(p.Parse(doc, sizeof doc - 1, true));
    std::fclose(stream);
    EXPECT_EQ(vt::ReadFile(own.path()), expected);
    EXPECT_EQ(shared.Text(), "");
    p.SetReportStream(nullptr);
    EXPECT_EQ(p.GetReportStream(), MxlParser::OutFile);
  }
}

}  // namespace
