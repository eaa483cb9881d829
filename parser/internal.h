// Internal helpers shared by the parser's source files.
#ifndef VOK_PARSER_INTERNAL_H
#define VOK_PARSER_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstring>

namespace mxl {

// Byte classes for the text scanner.
enum ByteClass : unsigned char {
  kPlain = 0,  // appended to the text run as is: tab, line feed, printable ASCII
  kCR,         // carriage return
  kAmp,        // '&'
  kLt,         // '<'
  kGt,         // '>'
  kOther,      // decoded and checked: other controls, DEL, bytes >= 0x80
  kNul,        // the line's terminator
};

constexpr std::array<unsigned char, 256> MakeByteClasses() {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) {
    if (i == 0)
      t[i] = kNul;
    else if (i == '\t' || i == '\n' || (i >= 0x20 && i < 0x7F))
      t[i] = kPlain;
    else
      t[i] = kOther;
  }
  t['\r'] = kCR;
  t['&'] = kAmp;
  t['<'] = kLt;
  t['>'] = kGt;
  return t;
}

inline constexpr std::array<unsigned char, 256> kByteClass = MakeByteClasses();

inline bool IsWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// First occurrence of needle (length n) in [start, end), or null.
inline unsigned char* Find(unsigned char* start, unsigned char* end, const char* needle, size_t n) {
  if (start >= end || static_cast<size_t>(end - start) < n) return nullptr;
  unsigned char* p = start;
  unsigned char* last = end - n;
  while (p <= last) {
    p = static_cast<unsigned char*>(std::memchr(p, needle[0], static_cast<size_t>(last - p) + 1));
    if (!p) return nullptr;
    if (std::memcmp(p, needle, n) == 0) return p;
    ++p;
  }
  return nullptr;
}

inline unsigned char* FindByte(unsigned char* start, unsigned char* end, unsigned char c) {
  if (start >= end) return nullptr;
  return static_cast<unsigned char*>(std::memchr(start, c, static_cast<size_t>(end - start)));
}

}  // namespace mxl

#endif  // VOK_PARSER_INTERNAL_H
