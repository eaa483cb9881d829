// The codec and the three character tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parser_test_util.h"

using ptest::Recorder;

namespace {

struct DecodeCase {
  std::string bytes;
  unsigned long cp;
  long consumed;
};

// U8to32Chr decodes one character at the cursor and moves the cursor past the bytes it used. For
// "\xC3\xA9" the lead byte gives its low five bits, 0x03, and the next byte its low six, 0x29, so
// (0x03 << 6) | 0x29 = 0xE9 after two bytes. Lone bytes such as 0x80, 0xFF and 0xF8 come back as
// their own value after one byte, and an empty string gives 0 without moving the cursor.
TEST(Codec, U8to32ChrDecodesEachForm) {
  const DecodeCase cases[] = {
      {"A", 0x41, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\x80", 0x80, 1},
      {"\xFF", 0xFF, 1},
      {"\xF8", 0xF8, 1},
      {"", 0, 0},
      // Continuation bytes are not checked: only their low six bits count.
      {"\xC3\x41", 0xC1, 2},
      // A sequence cut short by the terminator never steps onto it.
      {"\xC3", 0xFFFF, 1},
      {"\xE2\x82", 0xFFFF, 2},
      {"\xF0\x9F\x98", 0xFFFF, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // The copy gives a writable buffer that std::string ends with a NUL, which is what stops a
    // cut-short sequence. For an empty string, &buf[0] points at that terminator.
    std::string buf = c.bytes;
    unsigned char* start = reinterpret_cast<unsigned char*>(&buf[0]);
    unsigned char* cur = start;
    EXPECT_EQ(MxlParser::U8to32Chr(&cur), c.cp);
    EXPECT_EQ(cur - start, c.consumed);
  }
  // A null pointer to the cursor and a null cursor both give 0.
  EXPECT_EQ(MxlParser::U8to32Chr(nullptr), 0u);
  unsigned char* null_cursor = nullptr;
  EXPECT_EQ(MxlParser::U8to32Chr(&null_cursor), 0u);
}

// U32to8Chr writes the encoding at the buffer and returns the address just past it.
TEST(Codec, U32to8ChrAppendsAndUsesItsOwnBufferWhenGivenNone) {
  unsigned char buf[8];
  // Filling with 0x55 shows that a terminator is written: without one, the string comparison below
  // would run into the filler.
  std::memset(buf, 0x55, sizeof buf);
  unsigned char* e = MxlParser::U32to8Chr(0x20AC, buf);
  EXPECT_EQ(e, buf + 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "\xE2\x82\xAC");
  // Code point 0 writes only the terminator, and the returned address equals the buffer.
  EXPECT_EQ(MxlParser::U32to8Chr(0, buf), buf);
  EXPECT_EQ(buf[0], 0);
  // With no buffer, the call writes into one of its own and returns it.
  unsigned char* own = MxlParser::U32to8Chr(0x41, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(own), "A");
  // Successive calls append.
  unsigned char* p = MxlParser::U32to8Chr(0x68, buf);
  p = MxlParser::U32to8Chr(0xE9, p);
  p = MxlParser::U32to8Chr(0x1F600, p);
  // Appended in turn: 1 + 2 + 4 bytes = 7, with a terminator after each append.
  EXPECT_EQ(p - buf, 7);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "h\xC3\xA9\xF0\x9F\x98\x80");
}

// U32to8Str turns a count of code points into a new UTF-8 string. A zero inside the array is
// dropped ("AB"). A zero at the front, a count of 0 or a negative count gives null.
TEST(Codec, U32to8StrSkipsZerosAndRefusesEmptyInput) {
  struct Case {
    std::vector<unsigned long> v;
    long count;
    const char* want;  // null: no string
  } cases[] = {
      {{0x41, 0, 0x42}, 3, "AB"}, {{0, 0x41}, 2, nullptr}, {{0x41}, 0, nullptr},
      {{0x41}, -1, nullptr},      {{0xE9}, 1, "\xC3\xA9"}, {{0x10FFFF}, 1, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // The function takes a non-const pointer, so the vector's data is cast.
    unsigned char* s = MxlParser::U32to8Str(const_cast<unsigned long*>(c.v.data()), c.count);
    if (!c.want) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(reinterpret_cast<char*>(s), c.want);
    }
    // Results are released with delete[]; for a null result this does nothing.
    delete[] s;
  }
  EXPECT_EQ(MxlParser::U32to8Str(nullptr, 3), nullptr);
}

// Each call returns its own allocation, so s1 still reads "name" after s2 is built.
TEST(Codec, ResultsAreIndependentAllocationsOfAnyLength) {
  unsigned long a[] = {'n', 'a', 'm', 'e'};
  unsigned long b[] = {'v', 0xE9};
  unsigned char* s1 = MxlParser::U32to8Str(a, 4);
  unsigned char* s2 = MxlParser::U32to8Str(b, 2);
  EXPECT_STREQ(reinterpret_cast<char*>(s1), "name");
  EXPECT_STREQ(reinterpret_cast<char*>(s2), "v\xC3\xA9");
  delete[] s1;
  delete[] s2;
  // Far beyond any fixed-size work buffer.
  std::vector<unsigned long> big(100000, 0x20AC);
  // There are 100000 euro signs at 3 bytes each, so the result must be 300000 bytes before the
  // terminator.
  unsigned char* s3 = MxlParser::U32to8Str(big.data(), static_cast<long>(big.size()));
  ASSERT_NE(s3, nullptr);
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(s3)), 300000u);
  unsigned char* cur = s3;
  // Decoding back gives a zero-terminated array, with its zero at index 100000, and leaves the
  // cursor on the string's terminator.
  unsigned long* back = MxlParser::U8to32Str(&cur);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back[99999], 0x20ACu);
  EXPECT_EQ(back[100000], 0u);
  EXPECT_EQ(*cur, 0);
  delete[] s3;
  delete[] back;
}

// An empty string and a null cursor both give null. "h\xC3\xA9" decodes to 0x68, 0xE9 and a
// closing 0, and the cursor ends 3 bytes on, on the terminator.
TEST(Codec, U8to32Str) {
  std::string empty;
  unsigned char* cur = reinterpret_cast<unsigned char*>(&empty[0]);
  EXPECT_EQ(MxlParser::U8to32Str(&cur), nullptr);
  EXPECT_EQ(MxlParser::U8to32Str(nullptr), nullptr);
  std::string s = "h\xC3\xA9";
  cur = reinterpret_cast<unsigned char*>(&s[0]);
  unsigned long* v = MxlParser::U8to32Str(&cur);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], 0x68u);
  EXPECT_EQ(v[1], 0xE9u);
  EXPECT_EQ(v[2], 0u);
  EXPECT_EQ(cur, reinterpret_cast<unsigned char*>(&s[0]) + 3);
  delete[] v;
}

// Reaches the protected character tests.
class Probe : public MxlParser {
 public:
  // Only the error handler is set, so each warning a character test raises goes to
  // Recorder::trace.
  Probe() {
    SetCallbacks(nullptr, Recorder::Error, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr);
  }
  using MxlParser::IsValidUChar;
  using MxlParser::IsValidUName;
  using MxlParser::IsValidUNameStart;
};

// Each case names the test, the code point, the expected answer and the expected warnings joined
// by '|'. The name-start and name tests first run the character test, so 0xFDD0 as a name start
// draws two warnings. '1' (0x31) and 0xB7 may follow a name's first character but not start it.
// ':' is refused as a name character. Messages give the code point in lowercase hex.
TEST(CharTests, Table) {
  enum Test { kChar, kStart, kName };
  struct Case {
    Test test;
    unsigned long c;
    bool ok;
    const char* trace;
  } cases[] = {
      {kChar, 0x7F, false, "W0:Invalid MicroXML char. 7f"},
      {kChar, 0x9F, false, "W0:Invalid MicroXML char. 9f"},
      {kChar, 0xD800, false, "W0:Invalid MicroXML char. d800"},
      {kChar, 0xFDD0, false, "W0:Invalid MicroXML char. fdd0"},
      {kChar, 0xFFFE, false, "W0:Invalid MicroXML char. fffe"},
      {kChar, 0x1FFFF, false, "W0:Invalid MicroXML char. 1ffff"},
      {kChar, 0x110000, false, "W0:Invalid MicroXML char. 110000"},
      {kChar, 0x9, false, "W0:Invalid MicroXML char. 9"},
      {kChar, 0x1, false, "W0:Invalid MicroXML char. 1"},
      {kChar, 0xA0, true, ""},
      {kChar, 0xE000, true, ""},
      {kChar, 0xFDF0, true, ""},
      {kChar, 0x10FFFD, true, ""},
      {kStart, 0x31, false, "W0:Invalid name start char. 31"},
      {kName, 0x31, true, ""},
      {kStart, 0xB7, false, "W0:Invalid name start char. b7"},
      {kName, 0xB7, true, ""},
      {kName, 0x3D, false, "W0:Invalid name char. 3d"},
      {kName, 0x3A, false, "W0:Invalid name char. 3a"},
      {kStart, 0xFDD0, false, "W0:Invalid MicroXML char. fdd0|W0:Invalid name start char. fdd0"},
      {kName, 0x7F, false, "W0:Invalid MicroXML char. 7f|W0:Invalid name char. 7f"},
      {kStart, 0x5F, true, ""},
      {kStart, 0xEFFFD, true, ""},
      {kStart, 0xF0000, false, "W0:Invalid name start char. f0000"},
      {kName, 0x300, true, ""},
      {kStart, 0x300, false, "W0:Invalid name start char. 300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    // A fresh parser and a cleared trace keep each case's warnings apart.
    Probe p;
    Recorder::trace.clear();
    bool ok = c.test == kChar    ? p.IsValidUChar(c.c)
              : c.test == kStart ? p.IsValidUNameStart(c.c)
                                 : p.IsValidUName(c.c);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(Recorder::trace, c.trace);
  }
}

}  // namespace
