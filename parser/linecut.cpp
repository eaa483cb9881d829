// Safe places to cut a very long line: a forward check over a plain subset
// of MicroXML, which the scanner reads the same way whether or not the line
// ends right after it.
#include "linecut.h"

#include <cstring>

#include "internal.h"

namespace {

// Characters beyond ASCII that no check refuses (a byte-order mark among
// them): no C1 control, and no noncharacter. Well-formed UTF-8 holds no
// surrogate and nothing beyond U+10FFFF.
bool QuietChar(unsigned long cp) {
  return cp >= 0xA0 && (cp < 0xFDD0 || cp > 0xFDEF) && (cp & 0xFFFE) != 0xFFFE;
}

// A well-formed UTF-8 character that draws no report, within [p, end): its
// length, or 0.
size_t QuietUtf8(const unsigned char* p, const unsigned char* end) {
  unsigned long cp;
  int n = mxl::DecodeUtf8(p, &cp);
  if (n < 2 || n > end - p || !QuietChar(cp)) return 0;
  return static_cast<size_t>(n);
}

bool Hex(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// A complete reference at p ('&') that every reader of references takes
// without a report: a named one with its ';', or a short hexadecimal one to
// a character allowed anywhere. Its length, or 0.
size_t QuietReference(const unsigned char* p, const unsigned char* end) {
  static const char* const kNamed[] = {"&lt;", "&gt;", "&amp;", "&apos;", "&quot;"};
  size_t rest = static_cast<size_t>(end - p);
  for (const char* name : kNamed) {
    size_t n = std::strlen(name);
    if (rest >= n && std::memcmp(p, name, n) == 0) return n;
  }
  if (rest < 4 || p[1] != '#' || p[2] != 'x') return 0;
  constexpr size_t kMostDigits = 6;
  unsigned long value = 0;
  size_t i = 3;
  for (; i < rest && i < 3 + kMostDigits && Hex(p[i]); ++i)
    value = value * 16 +
            static_cast<unsigned long>(p[i] <= '9' ? p[i] - '0' : (p[i] | 0x20) - 'a' + 10);
  if (i == 3 || i >= rest || p[i] != ';') return 0;
  bool quiet =
      value == '\t' || value == '\n' || (value >= 0x20 && value < 0x7F) || QuietChar(value);
  return quiet ? i + 1 : 0;
}

// A name of ASCII name characters at p: where it ends, or p when there is none.
const unsigned char* AsciiName(const unsigned char* p, const unsigned char* end) {
  if (p >= end || !mxl::IsNameStartByte(*p)) return p;
  ++p;
  while (p < end && mxl::IsNameByte(*p)) ++p;
  return p;
}

// An attribute value after its opening quote: printable ASCII other than
// '<', '>', '&' and the quote, quiet characters beyond ASCII and quiet
// references. Returns the closing quote, or null.
const unsigned char* QuietValue(const unsigned char* p, const unsigned char* end,
                                unsigned char quote) {
  while (p < end) {
    unsigned char c = *p;
    if (c == quote) return p;
    size_t n = 0;
    if (c >= 0x20 && c < 0x7F && c != '<' && c != '>' && c != '&')
      n = 1;
    else if (c == '&')
      n = QuietReference(p, end);
    else if (c >= 0x80)
      n = QuietUtf8(p, end);
    if (n == 0) return nullptr;
    p += n;
  }
  return nullptr;
}

// A start tag at p ('<') with ASCII names, quoted attribute values and
// single spaces around them: past its '>', or null.
const unsigned char* QuietStartTag(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = AsciiName(p + 1, end);
  if (q == p + 1) return nullptr;
  for (;;) {
    if (q < end && *q == '>') return q + 1;
    if (end - q >= 2 && q[0] == '/' && q[1] == '>') return q + 2;
    if (q >= end || *q != ' ') return nullptr;
    while (q < end && *q == ' ') ++q;
    if (q < end && (*q == '>' || *q == '/')) continue;
    const unsigned char* name = q;
    q = AsciiName(q, end);
    // "xmlns" has its own report.
    if (q == name || (q - name == 5 && std::memcmp(name, "xmlns", 5) == 0)) return nullptr;
    if (end - q < 2 || q[0] != '=' || (q[1] != '"' && q[1] != '\'')) return nullptr;
    q = QuietValue(q + 2, end, q[1]);
    if (!q) return nullptr;
    ++q;  // a space, '>' or "/>" must follow: checked at the loop's top
  }
}

// An end tag at p ("</") spelled as a name and '>': past it, or null.
const unsigned char* QuietEndTag(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = AsciiName(p + 2, end);
  if (q == p + 2 || q >= end || *q != '>') return nullptr;
  return q + 1;
}

// A comment at p ("<!--") that ends on the line, neither overlapping its
// opener nor holding "--", with quiet characters: past its "-->", or null.
const unsigned char* QuietComment(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p + 4;
  if (q >= end || *q == '-' || *q == '>') return nullptr;
  while (q < end) {
    unsigned char c = *q;
    if (c == '-' && q + 1 < end && q[1] == '-') {
      if (q + 2 < end && q[2] == '>') return q + 3;
      return nullptr;
    }
    size_t n = 0;
    if ((c >= 0x20 && c < 0x7F) || c == '\t')
      n = 1;
    else if (c >= 0x80)
      n = QuietUtf8(q, end);
    if (n == 0) return nullptr;
    q += n;
  }
  return nullptr;
}

// The markup at p ('<') if it is one of the quiet kinds: past it, or null.
const unsigned char* QuietMarkup(const unsigned char* p, const unsigned char* end) {
  if (end - p < 3) return nullptr;
  if (p[1] == '/') return QuietEndTag(p, end);
  if (p[1] == '!') {
    if (end - p < 4 || p[2] != '-' || p[3] != '-') return nullptr;
    return QuietComment(p, end);
  }
  return QuietStartTag(p, end);
}

}  // namespace

namespace mxl {

size_t LineCutPoint(const unsigned char* s, size_t len) {
  const unsigned char* const end = s + len;
  const unsigned char* p = s;
  const unsigned char* cut = s;
  while (p < end) {
    unsigned char c = *p;
    const unsigned char* next = nullptr;
    if (mxl::kByteClass[c] == mxl::kPlain) {
      // A run of text (tab and printable ASCII other than '&', '<' and '>'):
      // the cut may fall before any byte of it after the first.
      next = mxl::PlainRunEnd(p + 1, end);
      if (next - 1 > p) cut = next - 1;
    } else if (c == '<') {
      next = QuietMarkup(p, end);
    } else if (c == '&') {
      size_t n = QuietReference(p, end);
      next = n ? p + n : nullptr;
    } else if (c >= 0x80) {
      size_t n = QuietUtf8(p, end);
      next = n ? p + n : nullptr;
    }
    if (!next) break;
    p = next;
    // After a whole token: the next piece must start with printable ASCII
    // (this byte may lie beyond len).
    if (*p >= 0x20 && *p < 0x7F) cut = p;
  }
  return static_cast<size_t>(cut - s);
}

}  // namespace mxl
