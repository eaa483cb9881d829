// The character rules both directions share, each defined once: which
// characters escaping writes as references, and which characters are white
// space and word characters to the wiki symbol rules. Minimizing decides
// what full tagging will read back by the very rules full tagging reads by.
#ifndef VOK_ENGINE_CHAR_RULES_H
#define VOK_ENGINE_CHAR_RULES_H

#include <cstddef>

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

#endif  // VOK_ENGINE_CHAR_RULES_H
