// Stress cases: deep nesting, many attributes, very long lines and runs,
// arbitrary bytes. Warnings are expected; crashes and leaks are not.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "parser_test_util.h"

namespace {

// Counts events in static fields, since the callbacks are plain function pointers with no context;
// Reset must run before each parse.
struct Counter {
  static long starts, ends, texts, textChars, attrs, warnings, lastAttrVal;
  static void Reset() { starts = ends = texts = textChars = attrs = warnings = lastAttrVal = 0; }
  static void Start(unsigned long*, long, pair** a, long n) {
    ++starts;
    attrs += n;
    // Keeps the first code point of the last attribute's value, showing the last attribute arrives
    // with its value.
    if (n > 0 && a[n - 1]->val) lastAttrVal = static_cast<long>(a[n - 1]->val[0]);
  }
  static void End(unsigned long*, long) { ++ends; }
  static void Text(unsigned long* t, long n) {
    ++texts;
    textChars += n;
    // A text buffer not terminated by 0 right after its n code points sets textChars to -1, so
    // every count check on it fails.
    if (t[n] != 0) textChars = -1;
  }
  static void Error(long, char*, char*, bool) { ++warnings; }
};
long Counter::starts, Counter::ends, Counter::texts, Counter::textChars, Counter::attrs,
    Counter::warnings, Counter::lastAttrVal;

// Parses doc with events on and XML constructs refused, building a tree only if asked, and frees
// whatever tree comes back.
void Count(const std::string& doc, bool tree = false) {
  vt::TempFile f(doc);
  Counter::Reset();
  MxlParser p;
  p.SetOptions(true, tree, false);
  p.SetCallbacks(nullptr, Counter::Error, Counter::Start, Counter::End, Counter::Text, nullptr,
                 nullptr, nullptr, nullptr);
  MxlFreeTree(p.ParseFile(f.path(), nullptr));
}

TEST(Robustness, DeepNesting) {
  const long depth = 100000;
  std::string doc;
  for (long i = 0; i < depth; ++i) doc += "<d>\n";
  for (long i = 0; i < depth; ++i) doc += "</d>";
  for (bool tree : {false, true}) {
    Count(doc, tree);
    EXPECT_EQ(Counter::starts, depth);
    EXPECT_EQ(Counter::ends, depth);
    // Each "<d>\n" leaves one line feed inside its element, so there is one text event per level.
    EXPECT_EQ(Counter::texts, depth);
    EXPECT_EQ(Counter::warnings, 0);
  }
  // Left open, and with a mismatch deep inside: the mismatch, the recovery,
  // and each element still open at the end.
  std::string open;
  for (long i = 0; i < depth; ++i) open += "<d><e>";
  open += "</d>";
  Count(open);
  EXPECT_EQ(Counter::starts, 2 * depth);
  EXPECT_EQ(Counter::ends, 1);
  // The 2 cover the mismatch and its recovery; the 2 * depth - 2 are elements still open at the
  // end, so the recovery takes two off the stack while delivering a single End.
  EXPECT_EQ(Counter::warnings, 2 + 2 * depth - 2);
}

// End tags whose names are not open at all: each is a mismatch that closes
// nothing, however deep the stack.
TEST(Robustness, ManyEndTagsOfNamesNotOpen) {
  const long n = 30000;
  std::string doc;
  for (long i = 0; i < n; ++i) doc += "<a>";
  for (long i = 0; i < n; ++i) doc += "</b>";
  Count(doc);
  EXPECT_EQ(Counter::starts, n);
  EXPECT_EQ(Counter::ends, 0);
  EXPECT_EQ(Counter::warnings, 2 * n);  // n mismatches, n elements left open
}

TEST(Robustness, ManyAttributes) {
  const long n = 100000;
  std::string doc = "<e";
  // Values alternate between empty and "v"; the last index, 99999, is odd, so the last value
  // starts with 'v'.
  for (long i = 0; i < n; ++i) doc += " a" + std::to_string(i) + "='" + (i % 2 ? "v" : "") + "'";
  doc += "/>";
  for (bool tree : {false, true}) {
    Count(doc, tree);
    EXPECT_EQ(Counter::starts, 1);
    EXPECT_EQ(Counter::attrs, n);
    EXPECT_EQ(Counter::lastAttrVal, 'v');
    EXPECT_EQ(Counter::warnings, 0);
  }
}

TEST(Robustness, ManyRepeatedAttributes) {
  const long n = 50000;
  std::string doc = "<e";
  for (int round = 0; round < 2; ++round)
    for (long i = 0; i < n; ++i) doc += " a" + std::to_string(i) + "='v'";
  doc += "/>";
  Count(doc);
  EXPECT_EQ(Counter::attrs, 2 * n);  // all kept, in document order
  // Each of the n names appears twice; every copy is delivered, and only the second of each pair
  // is warned about.
  EXPECT_EQ(Counter::warnings, n);   // the second of each pair
}

TEST(Robustness, TenMegabyteLine) {
  std::string doc = "<r>";
  long elements = 0;
  for (; doc.size() < 10 * 1024 * 1024; ++elements) doc += "<p a='1'>word \xC3\xA9 &amp; more</p>";
  doc += "</r>\n";
  Count(doc);
  EXPECT_EQ(Counter::starts, elements + 1);
  EXPECT_EQ(Counter::ends, elements + 1);
  // Each "word é & more" is 13 code points (é is two bytes, &amp; one '&'), and the 1 is the line
  // feed after </r>.
  EXPECT_EQ(Counter::textChars, elements * 13 + 1);
  EXPECT_EQ(Counter::warnings, 0);
}

TEST(Robustness, OneMegabyteTextRun) {
  std::string run;
  long chars = 0;
  // Each piece is 25 bytes but 23 code points, the euro sign taking three bytes; the run stays a
  // single text event across all its lines.
  for (; run.size() < 1024 * 1024; chars += 23) run += "Long text \xE2\x82\xAC over lines\n";
  std::string doc = "<r>" + run + "</r>";
  Count(doc);
  EXPECT_EQ(Counter::texts, 1);
  EXPECT_EQ(Counter::textChars, chars);
  Count(doc, true);
  EXPECT_EQ(Counter::textChars, chars);
  // A long value and a long name on one line.
  std::string longName(200000, 'n');
  // A 200000-character name and a value of about a megabyte on one line still make one start tag
  // with one attribute.
  Count("<" + longName + " v='" + run + "'/>");
  EXPECT_EQ(Counter::starts, 1);
  EXPECT_EQ(Counter::attrs, 1);
}

TEST(Robustness, ArbitraryBytesNeverCrash) {
  // A fixed seed keeps the random documents the same on every run.
  std::mt19937 rng(12345);
  const char pieces[][12] = {"<",        ">",         "</",   "/>",        "<!--", "-->", "<?",
                             "?>",       "<![CDATA[", "]]>",  "<!DOCTYPE", "&",    "&#x", ";",
                             "'",        "\"",        "=",    " ",         "\n",   "\r",  "\xC3",
                             "\xE2\x82", "\xF0",      "\x80", "a",         ":",    "\t"};
  for (int round = 0; round < 150; ++round) {
    std::string doc;
    int len = static_cast<int>(rng() % 200);
    for (int i = 0; i < len; ++i) {
      // About one item in eight is a random byte; the rest are markup fragments and cut-off UTF-8
      // sequences.
      if (rng() % 8 == 0)
        doc += static_cast<char>(rng() % 256);
      else
        doc += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    }
    SCOPED_TRACE(round);
    // The mode bits pick tree building (1) and XML constructs (2); mode 1 also delivers comments
    // and mode 3 uses the Expat-style reporters, captured so nothing reaches the test log.
    for (int mode = 0; mode < 4; ++mode) {
      vt::TempFile f(doc);
      ptest::CaptureReports cap;
      MxlParser p;
      p.SetOptions(true, mode & 1, mode & 2);
      p.SetCommentDelivery(mode == 1);
      if (mode == 3)
        p.SetExpatCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr);
      MxlFreeTree(p.ParseFile(f.path(), nullptr));
    }
  }
}

}  // namespace
