// The character rules both directions share, each defined once: which
// characters escaping writes as references, and which characters are white
// space and word characters to the wiki symbol rules. Minimizing decides
// what full tagging will read back by the very rules full tagging reads by.
#ifndef VOK_ENGINE_CHAR_RULES_H
#define VOK_ENGINE_CHAR_RULES_H

#include <cstddef>

#include "namelist.h"

// The reference escaping writes for a character, or none.
struct Entity {
  const char* text;
  std::size_t length;
};
constexpr Entity EntityFor(unsigned long c) {
  switch (c) {
    case '<':
      return {"&lt;", 4};
    case '>':
      return {"&gt;", 4};
    case '&':
      return {"&amp;", 5};
    default:
      return {nullptr, 0};
  }
}

// Per byte: 1 when escaping leaves it as it is, in text and in attribute
// values. The value 0 is not plain, so that a refused reference (code point
// 0) takes the slow path, which writes nothing for it.
struct PlainTable {
  unsigned char plain[256] = {};
  constexpr PlainTable() {
    for (int c = 0; c < 256; ++c) plain[c] = (c == 0 || EntityFor(c).text != nullptr) ? 0 : 1;
  }
};
inline constexpr PlainTable kPlainText;

// Per byte of UTF-8 text: 1 where escaping changes it ("&", "<", ">", and
// the 0 byte of a refused reference, written as nothing).
struct EscapedByteTable {
  unsigned char marks[256] = {};
  constexpr EscapedByteTable() {
    for (int c = 0; c < 256; ++c) marks[c] = (c == 0 || EntityFor(c).text != nullptr) ? 1 : 0;
  }
};
inline constexpr EscapedByteTable kEscapedByte;

// Per byte: its lower-case form when it is an ASCII capital letter, else
// the byte itself (LowerAscii as a table: names are hashed and compared
// without regard to case at every tag, a byte at a time).
struct LowerAsciiTable {
  unsigned char lower[256] = {};
  constexpr LowerAsciiTable() {
    for (int c = 0; c < 256; ++c) {
      lower[c] = LowerAscii(static_cast<unsigned char>(c));
    }
  }
};
inline constexpr LowerAsciiTable kLowerAscii;

constexpr bool IsAsciiSpace(unsigned long c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr bool IsAsciiAlnum(unsigned long c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The characters that may be wiki symbols: ASCII punctuation.
constexpr bool IsAsciiPunct(unsigned long c) {
  return c >= 0x21 && c <= 0x7E && !IsAsciiAlnum(c);
}

// A word character: neither white space nor ASCII punctuation. Letters,
// digits and every code point from 0x80 are; so are the control characters
// the parser reports but hands on, and a refused reference (0), as the
// bytes they stand for are. A symbol between two word characters is text.
constexpr bool IsWordCharacter(unsigned long c) {
  return c >= 0x80 || !(IsAsciiSpace(c) || IsAsciiPunct(c));
}

// Text reaches the converter as UTF-8 and stays so. The rules above test
// characters below 0x80 alone and take every code point from 0x80 as the
// same, so a rule that asks about one character asks its first byte, or the
// character decoded where its value is kept.

// The bytes of the UTF-8 sequence that starts with lead; a 0 byte (a
// refused reference) is one.
constexpr std::size_t Utf8Length(unsigned char lead) {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The code point of the well-formed UTF-8 sequence at p.
inline unsigned long DecodeUtf8At(const char* p) {
  const auto* q = reinterpret_cast<const unsigned char*>(p);
  unsigned long c = q[0];
  if (c < 0x80) return c;
  std::size_t n = Utf8Length(q[0]);
  c &= n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07;
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (q[k] & 0x3F);
  return c;
}

// The code point of the last character of well-formed UTF-8 text of length
// bytes (length > 0).
inline unsigned long LastCodePoint(const char* text, std::size_t length) {
  std::size_t at = length - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return DecodeUtf8At(text + at);
}

#endif  // VOK_ENGINE_CHAR_RULES_H
