// Internal helpers shared by the parser's source files.
#ifndef VOK_PARSER_INTERNAL_H
#define VOK_PARSER_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "mxlparser.h"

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

}  // namespace mxl

// PlainRunEnd(p, end): the first byte in [p, end) whose class is not kPlain,
// or end. WidenBytes(out, in, n): out[i] = in[i] for i below n.
// WidenPlainRun(out, p, limit): both at once, on a padded line.
#include "bytescan.h"

namespace mxl {

// ASCII name characters: 1 for a name's first character (letters and '_'),
// 2 for the others (digits, '-', '.'). Every byte outside the table, and
// every byte of 0x80 and above, takes the full decode and check.
constexpr std::array<unsigned char, 256> MakeNameBytes() {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) {
    if ((i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z') || i == '_')
      t[i] = 1;
    else if ((i >= '0' && i <= '9') || i == '-' || i == '.')
      t[i] = 2;
  }
  return t;
}

inline constexpr std::array<unsigned char, 256> kNameByte = MakeNameBytes();

// Bytes an attribute value takes as they are: printable ASCII other than
// '&', '<', '>' and the two quotes (the one that does not close the value is
// taken apart). The first '>' ends a start tag wherever it stands, so a
// value that holds one goes to the general path.
constexpr std::array<bool, 256> MakePlainValueBytes() {
  std::array<bool, 256> t{};
  for (int i = 0x20; i < 0x7F; ++i)
    t[i] = i != '&' && i != '<' && i != '>' && i != '"' && i != '\'';
  return t;
}

inline constexpr std::array<bool, 256> kPlainValueByte = MakePlainValueBytes();

inline bool IsNameStartByte(unsigned long c) { return c < 0x80 && kNameByte[c] == 1; }
inline bool IsNameByte(unsigned char c) { return kNameByte[c] != 0; }

// Decodes the well-formed UTF-8 sequence that starts at p into cp and returns
// its length (1 to 4); returns 0 when the byte at p starts none: a
// continuation byte, C0, C1, F5 to FF, a lead byte without the continuation
// bytes it announces, an overlong form, an encoded surrogate or a value above
// 10FFFF. A NUL byte ends every sequence, so nothing past a string's
// terminator is read.
inline int DecodeUtf8(const unsigned char* p, unsigned long* cp) {
  unsigned char b = p[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  if (b < 0xC2) return 0;
  if (b < 0xE0) {
    if (!cont(p[1])) return 0;
    *cp = ((b & 0x1FUL) << 6) | (p[1] & 0x3FUL);
    return 2;
  }
  if (b < 0xF0) {
    unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;  // below: overlong
    unsigned char hi = b == 0xED ? 0x9F : 0xBF;  // above: surrogates
    if (p[1] < lo || p[1] > hi || !cont(p[2])) return 0;
    *cp = ((b & 0x0FUL) << 12) | ((p[1] & 0x3FUL) << 6) | (p[2] & 0x3FUL);
    return 3;
  }
  if (b < 0xF5) {
    unsigned char lo = b == 0xF0 ? 0x90 : 0x80;  // below: overlong
    unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;  // above: beyond 10FFFF
    if (p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return 0;
    *cp = ((b & 0x07UL) << 18) | ((p[1] & 0x3FUL) << 12) | ((p[2] & 0x3FUL) << 6) | (p[3] & 0x3FUL);
    return 4;
  }
  return 0;
}

// Writes the UTF-8 form of cp (at most 10FFFF) at b and returns its end; a
// code point 0 is one 0 byte.
template <typename Byte>
inline Byte* EncodeUtf8(unsigned long cp, Byte* b) {
  if (cp < 0x80) {
    *b++ = static_cast<Byte>(cp);
  } else if (cp < 0x800) {
    *b++ = static_cast<Byte>(0xC0 | ((cp >> 6) & 0x1F));
    *b++ = static_cast<Byte>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *b++ = static_cast<Byte>(0xE0 | ((cp >> 12) & 0x0F));
    *b++ = static_cast<Byte>(0x80 | ((cp >> 6) & 0x3F));
    *b++ = static_cast<Byte>(0x80 | (cp & 0x3F));
  } else {
    *b++ = static_cast<Byte>(0xF0 | ((cp >> 18) & 0x07));
    *b++ = static_cast<Byte>(0x80 | ((cp >> 12) & 0x3F));
    *b++ = static_cast<Byte>(0x80 | ((cp >> 6) & 0x3F));
    *b++ = static_cast<Byte>(0x80 | (cp & 0x3F));
  }
  return b;
}

// Copies the n bytes at from, which lie on a padded line, in whole 16-byte
// chunks without a call: the line's padding makes the bytes after them
// readable, and out has room for n rounded up to 16.
constexpr size_t kPaddedChunk = 16;
inline void CopyPadded(char* out, const unsigned char* from, size_t n) {
  for (size_t i = 0; i < n; i += kPaddedChunk) std::memcpy(out + i, from + i, kPaddedChunk);
}

// Returned by MxlParser::NextChar for a byte that is not part of well-formed
// UTF-8: reported and consumed alone, it stands for no character.
constexpr unsigned long kDropped = ~0UL;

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

// Writes the UTF-8 form of count code points at out, which has room for
// them, and returns its end; a code point 0 becomes a 0 byte (codec.cpp).
char* PutUtf8(char* out, const unsigned long* values, long count);
// The number of bytes PutUtf8 writes for them.
size_t Utf8Length(const unsigned long* values, long count);

// The default reporters' printers, on the stream given (reporters.cpp).
void PutJSON32(FILE* out, const unsigned long* values, long count);
void PutJSON8(FILE* out, const char* text);
void PrintStart(FILE* out, const unsigned long* name, long namelen, pair** attrs, long attrcnt);
void PrintEnd(FILE* out, const unsigned long* name, long namelen);
void PrintText(FILE* out, const unsigned long* text, long len);
void PrintError(FILE* out, long line, const char* message, const char* detail);
void PrintPiece(FILE* out, const char* label, char* text);

}  // namespace mxl

// The character at the cursor, as the scanner reads document bytes: a byte
// that is not part of well-formed UTF-8 is reported, consumed alone and
// returned as kDropped, so that the bytes after it are read afresh. At the
// terminator: 0, the cursor left where it is.
inline unsigned long MxlParser::NextChar(unsigned char** cursor) {
  unsigned char* p = *cursor;
  if (*p < 0x80) {
    if (*p != 0) *cursor = p + 1;
    return *p;
  }
  unsigned long cp;
  int n = mxl::DecodeUtf8(p, &cp);
  if (n == 0) {
    ReportMalformed(*p);
    *cursor = p + 1;
    return mxl::kDropped;
  }
  *cursor = p + n;
  return cp;
}

// Appends the checked bytes [from, to) of the input to the UTF-8 text run:
// in place while the run stays one stretch of the input, else to the copy.
inline void MxlParser::AppendText8(const unsigned char* from, const unsigned char* to) {
  size_t n = static_cast<size_t>(to - from);
  if (Run8) {
    if (Run8 + Run8Len == from) {
      Run8Len += n;
      return;
    }
    CopyRun8();
  } else if (Text8.empty()) {
    Run8 = from;
    Run8Len = n;
    return;
  }
  Text8.Append(from, n);
}

// A character the text run holds in another spelling, [from, to) (a
// reference): the run continues as a copy, the character's UTF-8 at its end.
// With spellings kept, the reference is noted at the offset of that UTF-8.
inline void MxlParser::PushReference8(unsigned long cp, const unsigned char* from,
                                      const unsigned char* to) {
  if (Run8) CopyRun8();
  size_t at = Text8.size();
  char* out = Text8.Room(4);
  Text8.Grow(static_cast<size_t>(mxl::EncodeUtf8(cp, out) - out));
  ++TextLen;
  if (!KeepSpelling) return;
  // The reference lies on the line being scanned.
  size_t n = static_cast<size_t>(to - from);
  TextRefs.push_back(Reference{static_cast<long>(at), RefBytes.size(), n});
  mxl::CopyPadded(RefBytes.Room(n + mxl::kPaddedChunk), from, n);
  RefBytes.Grow(n);
}

// Room for the name of the element about to open, room code points: while
// KeepTree is off, the name storage of the next depth, which the element
// record there takes as it is (storage reused at a depth is not given back).
inline unsigned long* MxlParser::NameRoom(size_t room) {
  size_t d = static_cast<size_t>(Depth) + 1;
  if (!KeepTree && d < NamePool.size() && NamePool[d].size() >= room) return NamePool[d].data();
  return GrowNameRoom(room);
}

// Opens the element named in NameRoom's storage, namelen code points and a
// 0: the usual case (no tree, no name counts, the stacks deep enough) here.
inline void MxlParser::PushElement(long namelen) {
  size_t d = static_cast<size_t>(Depth) + 1;
  if (KeepTree || TrackOpenNames || NameInTxt || Depth == 0 || ElemStack.size() <= d) {
    OpenElement(namelen);
    return;
  }
  element* e = ElemPool[d];
  e->name = NamePool[d].data();
  e->namelen = namelen;
  e->attrs = nullptr;
  e->attrcnt = 0;
  e->content = nullptr;
  e->contentcnt = 0;
  e->parent = ElemStack[d - 1];
  ElemStack[d] = e;
  Depth = static_cast<long>(d);
  Current = e;
}

// The events, straight to a native handler, plain or with context, when that
// is the one set (the kinds of handler of a slot exclude each other), else
// through the dispatch.
inline void MxlParser::EmitStart(unsigned long* name, long namelen, pair** attrs, long attrcnt) {
  if (StartCallback && !ExpatMode)
    StartCallback(name, namelen, attrs, attrcnt);
  else if (StartContextCallback && !ExpatMode)
    StartContextCallback(UserData, name, namelen, attrs, attrcnt);
  else
    SetStart(name, namelen, attrs, attrcnt);
}

inline void MxlParser::EmitEnd(unsigned long* name, long namelen) {
  if (EndCallback && !ExpatMode)
    EndCallback(name, namelen);
  else if (EndContextCallback && !ExpatMode)
    EndContextCallback(UserData, name, namelen);
  else
    SetEnd(name, namelen);
}

inline void MxlParser::EmitText(unsigned long* text, long len) {
  if (TextCallback && !ExpatMode)
    TextCallback(text, len);
  else
    SetText(text, len);
}

// Pops Current after its end event (or after it was abandoned). Without a
// tree or per-name counts, its record stays at its depth for the next.
inline void MxlParser::CloseCurrent() {
  if (TrackOpenNames || KeepTree) {
    CloseElement();
    return;
  }
  Current->attrs = nullptr;
  Current->attrcnt = 0;
  --Depth;
  Current = ElemStack[static_cast<size_t>(Depth)];
}

// Closes Current, whose end tag has been read.
inline void MxlParser::CloseMatched() {
  if (ReportEvents) EmitEnd(Current->name, Current->namelen);
  if (Depth > 1) {
    CloseCurrent();
  } else {
    RootEnded = true;
    if (!KeepTree) {
      ReleaseOpenElement(Current);
      Current = nullptr;
    }
  }
}

// An end tag that spells the open element's name in ASCII bytes followed by
// '>' (the usual case) closes it without decoding: its name characters were
// checked when the start tag was read.
inline bool MxlParser::EndTagMatchesBytes(unsigned char** cursor) {
  const element* e = Current;
  if (!e) return false;
  unsigned char* p = *cursor;
  const unsigned long* name = e->name;
  long len = e->namelen;
  if (LineEnd - p <= len) return false;
  // Any difference, or any byte of 0x80 and above, leaves a bit set.
  unsigned long diff = 0;
  for (long i = 0; i < len; ++i) diff |= (p[i] ^ name[i]) | (p[i] & 0x80);
  if (diff != 0 || p[len] != '>') return false;
  if (KeepSpelling) SetTagSource(p - 2, p + len + 1, false);  // "</" stands before p
  *cursor = p + len + 1;
  CloseMatched();
  return true;
}

#endif  // VOK_PARSER_INTERNAL_H
