// The handlers that take UTF-8 byte ranges: the same events as the
// code-point handlers, whole and in pieces, and how they share the slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "context_trace.h"
#include "parser_test_util.h"

namespace {

// The code points of a UTF-8 range; a byte that starts no well-formed
// sequence within the range shows as U+FFFD, which the parser never hands on.
std::vector<unsigned long> Decode(const char* text, size_t len) {
  std::vector<unsigned long> out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* end = p + len;
  while (p < end) {
    unsigned char b = *p;
    int n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || n > end - p) {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    unsigned long cp = n == 1 ? b : b & (0xFF >> (n + 1));
    for (int i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    out.push_back(cp);
    p += n;
  }
  return out;
}

std::string Show8(const char* text, size_t len) {
  std::vector<unsigned long> cps = Decode(text, len);
  return ptest::Show(cps.data(), static_cast<long>(cps.size()));
}

// The trace ctrace's code-point handlers write, from UTF-8 ranges.
void Start8(void* u, const char* name, size_t namelen, const MxlUtf8Attr* attrs, long attrcnt) {
  std::string s = "S:" + Show8(name, namelen);
  EXPECT_EQ(attrs == nullptr, attrcnt == 0);
  for (long i = 0; i < attrcnt; ++i)
    s += " " + Show8(attrs[i].name, attrs[i].namelen) + "=" +
         Show8(attrs[i].value, attrs[i].valuelen);
  ctrace::Add(u, s);
}
void End8(void* u, const char* name, size_t namelen) {
  ctrace::Add(u, "E:" + Show8(name, namelen));
}
void Text8(void* u, const char* text, size_t len) {
  EXPECT_GT(len, 0u);
  ctrace::Add(u, "T:" + Show8(text, len));
}

void RegisterUtf8(MxlParser& p, std::string* trace) {
  ctrace::Register(p, trace);  // warnings and the XML constructs
  p.SetUtf8Callbacks(trace, Start8, End8, Text8);
}

std::string Run(MxlParser& p, const std::string& doc, size_t cut, std::string& trace) {
  trace.clear();
  for (size_t at = 0; at < doc.size(); at += cut)
    EXPECT_TRUE(p.Parse(doc.data() + at, std::min(cut, doc.size() - at), false));
  EXPECT_TRUE(p.Parse(nullptr, 0, true));
  MxlFreeTree(p.TakeTree());
  return trace;
}

struct Mode {
  const char* name;
  bool tree, xml, comments;
};
// Text gathered as UTF-8 (no tree), and narrowed from the tree's code points.
const Mode kModes[] = {
    {"strict, comments delivered", false, false, true},
    {"XML constructs", false, true, false},
    {"tree kept", true, true, false},
};

void CompareWithCodePoints(const std::string& doc, const std::vector<size_t>& cuts) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    std::string trace;
    MxlParser wide;
    wide.SetOptions(true, m.tree, m.xml);
    wide.SetCommentDelivery(m.comments);
    ctrace::Register(wide, &trace);
    std::string expected = Run(wide, doc, doc.size() + 1, trace);
    MxlParser narrow;
    narrow.SetOptions(true, m.tree, m.xml);
    narrow.SetCommentDelivery(m.comments);
    RegisterUtf8(narrow, &trace);
    for (size_t cut : cuts) EXPECT_EQ(Run(narrow, doc, cut, trace), expected) << "cut " << cut;
  }
}

TEST(Utf8Handlers, CorpusEventsMatchTheCodePointHandlers) {
  std::vector<std::filesystem::path> files = ctrace::CorpusFiles();
  ASSERT_GT(files.size(), 100u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    std::string doc = vt::ReadFile(file.string());
    CompareWithCodePoints(doc, {1, 7, 64, doc.size() + 1});
  }
}

// Text runs that stretch over lines, over the blocks the input is scanned
// in, and over a line cut by a piece boundary, with rewritten characters
// (references, CR LF, a dropped byte) anywhere in them.
TEST(Utf8Handlers, LongRunsMatchTheCodePointHandlers) {
  const std::string kPieces[] = {"plain words ", "\xC3\xA9t\xC3\xA9 ", "&amp;", "x\r\ny",
                                 "\xE2\x82\xAC\n", "\xFF", "&#x1F600;", "\xF0\x9F\x98\x80"};
  std::string body;
  for (int i = 0; body.size() < 140000; ++i) body += kPieces[(i * 5 + i / 8) % 8];
  std::string lines;  // nothing to rewrite: one run in place, line after line
  while (lines.size() < 140000) lines += "plain words \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\n";
  const std::string kDocs[] = {
      "<doc>" + body + "</doc>",
      "<doc>" + lines + "</doc>",
      "<doc>\n<a x='&lt;\xC3\xA9'>" + body + "</a>" + std::string(70000, 'z') + "</doc>\n",
  };
  for (const std::string& doc : kDocs) CompareWithCodePoints(doc, {1000, 65536, doc.size() + 1});
}

// Characters at the edges of what text takes without a check, each after
// 0 to 17 plain bytes so that it stands at every place in a 16-byte block
// and across two, with references and malformed bytes beside them: the
// events and warnings of the code-point handlers, and the same from the UTF-8
// handlers with the input cut at every byte.
TEST(Utf8Handlers, CharactersAtTheEdgesOfTheTextScan) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // the code-point trace after a 3-byte lead
  };
  const Case kCases[] = {
      {"2-byte, first taken", "\xC2\xA0|\xDF\xBF", "T:xyz\xC2\xA0|\xDF\xBF"},
      {"2-byte C1 control", "a\xC2\x85z", "W1:Invalid MicroXML char. 85|T:xyzaz"},
      {"3-byte, first and last of the first stretch", "\xE0\xA0\x80\xED\x9F\xBF",
       "T:xyz\xE0\xA0\x80\xED\x9F\xBF"},
      {"3-byte around the noncharacters", "\xEE\x80\x80\xEF\xB7\x8F\xEF\xB7\x90\xEF\xB7\xB0",
       "W1:Invalid MicroXML char. fdd0|T:xyz\xEE\x80\x80\xEF\xB7\x8F\xEF\xB7\xB0"},
      {"3-byte U+FFFE", "\xEF\xBF\xBE.", "W1:Invalid MicroXML char. fffe|T:xyz."},
      {"4-byte", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBD", "T:xyz\xF0\x9F\x98\x80\xF4\x8F\xBF\xBD"},
      {"3-byte overlong", "\xE0\x9F\xBF",
       "W1:Invalid UTF-8 byte. e0|W1:Invalid UTF-8 byte. 9f|W1:Invalid UTF-8 byte. bf|T:xyz"},
      {"encoded surrogate", "\xED\xA0\x80",
       "W1:Invalid UTF-8 byte. ed|W1:Invalid UTF-8 byte. a0|W1:Invalid UTF-8 byte. 80|T:xyz"},
      {"overlong and lone continuation", "\xC0\x80\x80t",
       "W1:Invalid UTF-8 byte. c0|W1:Invalid UTF-8 byte. 80|W1:Invalid UTF-8 byte. 80|T:xyzt"},
      {"sequence cut by ASCII", "\xE2\x82 \xC3",
       "W1:Invalid UTF-8 byte. e2|W1:Invalid UTF-8 byte. 82|W1:Invalid UTF-8 byte. c3|T:xyz "},
      {"tab and line feed beside letters", "\t\xC3\xA9\n\xC3\xA9\t",
       "T:xyz\\t\xC3\xA9\\n\xC3\xA9\\t"},
      {"references beside letters", "\xC3\xA9&#xe9;\xE2\x80\x94&amp;\xF0\x9F\x98\x80&lt;",
       "T:xyz\xC3\xA9\xC3\xA9\xE2\x80\x94&\xF0\x9F\x98\x80<"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string trace;
    MxlParser wide;
    wide.SetOptions(true, false, false);
    ctrace::Register(wide, &trace);
    std::string doc = "<a>xyz" + c.text + "</a>";
    EXPECT_EQ(::Run(wide, doc, 1, trace), "S:a|" + c.expected + "|E:a");
    for (size_t lead = 0; lead < 18; ++lead) {
      std::string led = "<a>" + std::string(lead, 'x') + c.text + "</a>\n";
      CompareWithCodePoints(led, {1, led.size() + 1});
    }
  }
}

// A UTF-8 handler and the code-point handlers share a slot: the one given
// last is called, also when it is given in the middle of a document.
TEST(Utf8Handlers, SlotsAreShared) {
  std::string trace;
  MxlParser p;
  p.SetOptions(true, false, false);
  RegisterUtf8(p, &trace);
  EXPECT_TRUE(p.Parse("<a b='' c='\xC3\xA9'>t\xC3\xA9xt ", 21, false));
  // A code-point text handler given now receives the run gathered as UTF-8.
  p.SetContextCallbacks(&trace, nullptr, nullptr, nullptr, ctrace::Text, nullptr, nullptr,
                        nullptr, nullptr);
  EXPECT_TRUE(p.Parse("1<b/>", 5, false));
  p.SetUtf8Callbacks(&trace, nullptr, nullptr, Text8);
  p.SetContextCallbacks(&trace, nullptr, ctrace::Start, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr);
  EXPECT_TRUE(p.Parse("2<c/>&#0;</a>", 13, true));
  EXPECT_EQ(trace,
            "S:a b= c=\xC3\xA9|T:t\xC3\xA9xt 1|S:b|E:b|T:2|S:c|E:c|"
            "W1:Invalid numeric char reference: &#0|T:\\0|E:a");
  // The next document gathers its text for the code-point handler.
  trace.clear();
  p.SetContextCallbacks(&trace, nullptr, nullptr, nullptr, ctrace::Text, nullptr, nullptr,
                        nullptr, nullptr);
  p.SetUtf8Callbacks(&trace, nullptr, nullptr, Text8);
  p.SetCallbacks(nullptr, nullptr, nullptr, nullptr, ptest::Recorder::Text, nullptr, nullptr,
                 nullptr, nullptr);
  ptest::Recorder::trace.clear();
  EXPECT_TRUE(p.Parse("<d>x</d>", 8, true));
  EXPECT_EQ(trace, "S:d|E:d");
  EXPECT_EQ(ptest::Recorder::trace, "T:x");
}

}  // namespace
