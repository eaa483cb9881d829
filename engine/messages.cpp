#include "messages.h"

#include <cstdio>
#include <cstring>

namespace {

// The length of the valid UTF-8 sequence at text (at most left bytes), and
// its code point in *cp; 0 when the bytes there are no such sequence.
std::size_t Utf8Sequence(const unsigned char* text, std::size_t left, unsigned long* cp) {
  unsigned char b = text[0];
  std::size_t n = b < 0x80             ? 1
                  : (b & 0xE0) == 0xC0 ? 2
                  : (b & 0xF0) == 0xE0 ? 3
                  : (b & 0xF8) == 0xF0 ? 4
                                       : 0;
  if (n == 0 || n > left) return 0;
  unsigned long c = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (text[i] & 0x3F);
  }
  static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return n;
}

// Appends the shown form of the sequence (or broken byte) at text to out,
// and returns how many bytes it took.
std::size_t AppendShown(const unsigned char* text, std::size_t left, std::string& out) {
  unsigned long cp = 0;
  std::size_t n = Utf8Sequence(text, left, &cp);
  char escape[16];
  if (n == 0) {
    std::snprintf(escape, sizeof escape, "\\x%02X", text[0]);
    out += escape;
    return 1;
  }
  if (cp == '\t' || cp == '\n' || cp == '\r') {
    out += cp == '\t' ? "\\t" : cp == '\n' ? "\\n" : "\\r";
  } else if (cp < 0x20 || cp == 0x7F) {
    std::snprintf(escape, sizeof escape, "\\x%02lX", cp);
    out += escape;
  } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
    std::snprintf(escape, sizeof escape, "\\u%04lX", cp);
    out += escape;
  } else {
    out.append(reinterpret_cast<const char*>(text), n);
  }
  return n;
}

// How many characters the shown form occupies: one per character, the
// length of an escape for an escape.
std::size_t Width(const std::string& shown) {
  std::size_t width = 0;
  for (unsigned char c : shown) width += (c & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

}  // namespace

std::string Readable(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  std::size_t left = std::strlen(text);
  out.reserve(left);
  while (left > 0) {
    std::size_t n = AppendShown(at, left, out);
    at += n;
    left -= n;
  }
  return out;
}

std::string ReadableDetail(const char* detail) {
  std::string out;
  if (detail == nullptr) return out;
  const auto* at = reinterpret_cast<const unsigned char*>(detail);
  std::size_t left = std::strlen(detail);
  // Only as much as can be shown is looked at, however long the detail.
  const std::size_t kept = kDetailWidth - 3;
  std::size_t width = 0;
  std::size_t keptSize = 0;  // bytes of out that fit in kept characters
  std::string piece;
  while (left > 0) {
    piece.clear();
    std::size_t n = AppendShown(at, left, piece);
    at += n;
    left -= n;
    width += Width(piece);
    if (width > kDetailWidth) {
      out.resize(keptSize);
      return out + "...";
    }
    out += piece;
    if (width <= kept) keptSize = out.size();
  }
  return out;
}

const char* ForeignByteOrderMark(const unsigned char* bytes, std::size_t size) {
  auto starts = [&](const char* mark, std::size_t n) {
    return size >= n && std::memcmp(bytes, mark, n) == 0;
  };
  if (starts("\xFF\xFE\0\0", 4) || starts("\0\0\xFE\xFF", 4)) return "UTF-32";
  if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2)) return "UTF-16";
  return nullptr;
}

std::string ForeignEncodingMessage(const char* encoding) {
  return std::string("The file starts with the byte-order mark of ") + encoding +
         "; MicroXML is read as UTF-8 only, so the file is not read";
}
