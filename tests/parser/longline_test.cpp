// Very long lines: the parser scans a line that grows long before its line
// feed comes in pieces, and every event, warning, line number and tree must
// be those of the same line scanned whole. Lowering the size from which a
// line is cut to a few bytes makes every document of the corpora a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "context_trace.h"
#include "linecut.h"
#include "parser_test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kNeverCut = SIZE_MAX;  // the oracle: every line scanned whole

enum Mode { kStrict, kTreeXml, kWarningsOnly, kExpat, kUtf8Spelled, kModeCount };
const char* const kModeNames[] = {"strict, comments delivered", "XML constructs and tree",
                                  "warnings only", "Expat-style with XML constructs",
                                  "UTF-8 handlers with source spellings"};

// The UTF-8 handlers with the tag sources and text references that the
// converter reads: the in-place runs are what a cut could break.
struct Spelled {
  std::string trace;
  MxlParser* parser;
};
Spelled& Of(void* u) {
  return *static_cast<Spelled*>(u);
}
void SpError(void* u, long line, char* message, char* detail, bool fatal) {
  ctrace::Error(&Of(u).trace, line, message, detail, fatal);
}
std::string Source(void* u) {
  size_t n = 0;
  const char* bytes = Of(u).parser->TagSource(&n);
  return "[" + std::string(bytes, n) + "]";
}
void SpStart(void* u, const char* name, size_t namelen, const MxlUtf8Attr* attrs, long count) {
  std::string s = "S:" + std::string(name, namelen);
  for (long i = 0; i < count; ++i)
    s += " " + std::string(attrs[i].name, attrs[i].namelen) + "=" +
         std::string(attrs[i].value, attrs[i].valuelen);
  ctrace::Add(&Of(u).trace, s + Source(u));
}
void SpEnd(void* u, const char* name, size_t namelen) {
  ctrace::Add(&Of(u).trace, "E:" + std::string(name, namelen) + Source(u));
}
void SpPiece(void* u, char* text) {
  ctrace::Add(&Of(u).trace, "C:" + ptest::ShowBytes(text));
}
void SpText(void* u, const char* text, size_t len) {
  std::string s = "T:" + std::string(text, len);
  long count = 0;
  const MxlParser::Reference* refs = Of(u).parser->TextReferences(&count);
  for (long i = 0; i < count; ++i)
    s += " " + std::to_string(refs[i].at) + "=" +
         std::string(Of(u).parser->ReferenceBytes() + refs[i].from, refs[i].length);
  ctrace::Add(&Of(u).trace, s);
}

// The whole trace of one parse: from a file when piece is 0, else from
// memory in pieces of that many bytes; lines cut from cutBytes on.
std::string Trace(const std::string& doc, int mode, size_t cutBytes, size_t piece) {
  MxlParser p;
  Spelled out{std::string(), &p};
  MxlParserTestHook::SetLineCutBytes(p, cutBytes);
  switch (mode) {
    case kStrict:
      p.SetOptions(true, false, false);
      p.SetCommentDelivery(true);
      ctrace::Register(p, &out.trace);
      break;
    case kTreeXml:
      p.SetOptions(true, true, true);
      ctrace::Register(p, &out.trace);
      break;
    case kWarningsOnly:
      p.SetOptions(false, false, false);
      ctrace::Register(p, &out.trace);
      break;
    case kExpat:
      p.SetOptions(true, false, true);
      p.SetCommentDelivery(true);
      ctrace::RegisterExpat(p, &out.trace);
      break;
    default:
      p.SetOptions(true, false, false);
      p.SetCommentDelivery(true);
      p.SetSourceSpelling(true);
      p.SetContextCallbacks(&out, SpError, nullptr, nullptr, nullptr, SpPiece, SpPiece, SpPiece,
                            SpPiece);
      p.SetUtf8Callbacks(&out, SpStart, SpEnd, SpText);
      break;
  }
  element* root = nullptr;
  if (piece == 0) {
    vt::TempFile f(doc);
    root = p.ParseFile(f.path(), nullptr);
  } else {
    for (size_t at = 0; at < doc.size(); at += piece)
      EXPECT_TRUE(p.Parse(doc.data() + at, std::min(piece, doc.size() - at), false));
    EXPECT_TRUE(p.Parse(nullptr, 0, true));
    root = p.TakeTree();
  }
  std::string result = out.trace + "|tree:" + ctrace::Render(root);
  MxlFreeTree(root);
  return result;
}

// Every corpus document, as it is and with its line feeds turned into
// spaces (one long line), cut every few bytes, read from a file and in
// small pieces. A NUL byte is reported before the events of its line; in a
// line scanned in pieces, before those of the rest of the line only: the
// documents that hold one are left out.
TEST(LongLines, CorpusDocumentsCutEveryFewBytesGiveTheWholeLinesTrace) {
  std::vector<fs::path> files = ctrace::CorpusFiles();
  ASSERT_GT(files.size(), 100u);
  size_t compared = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::string doc = vt::ReadFile(file.string());
    if (doc.find('\0') != std::string::npos) continue;
    std::string joined = doc;
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    for (const std::string* d : {&doc, &joined}) {
      for (int mode = 0; mode < kModeCount; ++mode) {
        SCOPED_TRACE(kModeNames[mode]);
        std::string whole = Trace(*d, mode, kNeverCut, 0);
        for (size_t cut : {size_t{1}, size_t{24}, size_t{100}}) {
          EXPECT_EQ(Trace(*d, mode, cut, 0), whole) << "cut from " << cut << ", file";
          EXPECT_EQ(Trace(*d, mode, cut, 5), whole) << "cut from " << cut << ", pieces of 5";
        }
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 200u);
}

// One-line documents of about 1 MB with the default threshold, against the
// same documents with cutting off: tags, attributes, references, comments
// and characters beyond ASCII on the cut line; lines before and after it;
// a line that offers no place to cut; warnings on and after the long line.
TEST(LongLines, MegabyteLinesGiveTheWholeLinesTrace) {
  auto repeat = [](const std::string& unit, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    return s;
  };
  const size_t kBig = 1 << 20;
  const std::string kDocs[] = {
      "\xEF\xBB\xBF<doc>" + repeat("<p>a b c</p>", kBig) + "</doc>",
      "<doc>\n" + repeat("word ", kBig) + "\n</doc>\n",
      "<doc>\r\n" +
          repeat("<p k='v' w=\"&lt;\xC3\xA9\">x &amp; \xE2\x82\xAC&#x20AC;<!-- c --><e/></p> ",
                 kBig) +
          "&bogus; <b></a>\r\n</doc>",
      // A comment that never ends on the line: nothing after it can be cut.
      "<doc>" + repeat("<q>t</q>", kBig / 2) + "<!-- open " + repeat("<q>t</q>", kBig / 2) +
          "\n--></doc>",
      // A start tag left open on the line before.
      "<doc><t a='1'\n" + repeat("<q>t</q>", kBig) + "</doc>\n",
      // Bytes that stop the cutting for a while: CR, NUL, malformed UTF-8.
      "<doc>" + repeat("<q>t</q>", kBig / 4) + "\r" + repeat("<q>t</q>", kBig / 4) + "\xFF" +
          repeat("<q>t</q>", kBig / 4) + "<?pi?>" + repeat("<q>t</q>", kBig / 4) + "</doc>",
  };
  for (const std::string& doc : kDocs) {
    SCOPED_TRACE(doc.substr(0, 40));
    for (int mode : {kStrict, kWarningsOnly, kUtf8Spelled}) {
      SCOPED_TRACE(kModeNames[mode]);
      std::string whole = Trace(doc, mode, kNeverCut, 0);
      EXPECT_EQ(Trace(doc, mode, 0, 0), whole);
      for (size_t piece : {size_t{999}, size_t{65536}, size_t{65537}})
        EXPECT_EQ(Trace(doc, mode, 0, piece), whole) << "pieces of " << piece;
    }
  }
}

// What the parser holds of a line is a few blocks, however long the line:
// one of tags, and one text run (held whole by its event's run alone).
TEST(LongLines, HeldBytesStayFlat) {
  struct Probe : MxlParser {
    size_t Held() const { return LineBuf.capacity(); }
  };
  for (const std::string unit : {"<p>a b c</p>", "word "}) {
    SCOPED_TRACE(unit);
    Probe p;
    std::string trace;
    p.SetOptions(false, false, false);
    ctrace::Register(p, &trace);
    std::string piece;
    while (piece.size() < 100000) piece += unit;
    EXPECT_TRUE(p.Parse("<doc>", 5, false));
    size_t most = 0;
    for (int i = 0; i < 100; ++i) {  // 10 MB on one line
      EXPECT_TRUE(p.Parse(piece.data(), piece.size(), false));
      most = std::max(most, p.Held());
    }
    EXPECT_TRUE(p.Parse("</doc>", 6, true));
    EXPECT_LT(most, size_t{1} << 19);
    EXPECT_EQ(trace, "");
  }
}

// Where a line may be cut: after a whole token, before printable ASCII;
// the first token the check does not take ends the search.
TEST(LongLines, CutPoints) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t len;  // how many of the bytes are looked at (the rest follows them)
    size_t cut;
  };
  const Case kCases[] = {
      {"text, up to its end", "abc def#", 7, 7},
      {"text followed by more than was looked at", "abc\xC3\xA9", 3, 2},
      {"never inside a character beyond ASCII", "a\xC3\xA9#", 2, 0},
      {"after one, before printable ASCII", "a\xC3\xA9#", 3, 3},
      {"a byte-order mark", "\xEF\xBB\xBF<a>#", 6, 6},
      {"a noncharacter", "ab\xEF\xBF\xBE#", 5, 1},
      {"text then a tag: before it and after it", "ab<p>#", 5, 5},
      {"a tag's end before what was looked at", "ab<p>\xC3\xA9", 5, 2},
      {"start, end and empty tags", "<p a='1' b=\"2\"><e/></p>#", 23, 23},
      {"a reference is taken whole", "ab&amp;#", 7, 7},
      {"a reference cut short: before its '&'", "ab&am####", 5, 2},
      {"a decimal reference draws a report", "ab&#65;c", 8, 2},
      {"a hexadecimal reference to a control", "ab&#x1;c", 8, 2},
      {"a value with a reference and a character beyond ASCII", "<p a='&lt;\xC3\xA9'>#", 14, 14},
      {"a tag not closed within the bytes", "ab<p a='1'>", 10, 2},
      {"a value holding '<'", "ab<p a='<'>#", 11, 2},
      {"no white space between attributes", "ab<p a='1'b='2'>#", 16, 2},
      {"xmlns", "ab<p xmlns='u'>#", 15, 2},
      {"a whole comment", "a<!-- c -->#", 11, 11},
      {"a comment with \"--\"", "ab<!-- -- -->#", 13, 2},
      {"a comment overlapping its opener", "ab<!--->#", 8, 2},
      {"a PI", "ab<?p?>#", 7, 2},
      {"a carriage return", "ab\rcd#", 5, 1},
      {"a stray '>'", "ab>cd#", 5, 2},
      {"a NUL", std::string("ab\0cd#", 6), 5, 1},
      {"nothing to cut", "<###", 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes + "####";  // what the check may read beyond len
    EXPECT_EQ(mxl::LineCutPoint(reinterpret_cast<const unsigned char*>(bytes.data()), c.len),
              c.cut);
  }
}

}  // namespace
