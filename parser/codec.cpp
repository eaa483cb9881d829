// Character codec (UTF-8 <-> code points) and the three character tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "mxlparser.h"

void MxlParser::CodeBuf::Reserve(size_t n) {
  if (n <= size_) return;
  size_t grown = size_ < 256 ? 256 : size_ * 2;
  if (grown < n) grown = n;
  void* p = std::realloc(data_, grown * sizeof(unsigned long));
  if (!p) std::abort();  // out of memory: nothing sensible is left to do
  data_ = static_cast<unsigned long*>(p);
  size_ = grown;
}

void MxlParser::ByteBuf::Reserve(size_t n) {
  size_t grown = room_ < 64 ? 64 : room_ * 2;
  if (grown < n) grown = n;
  void* p = std::realloc(bytes_.get(), grown);
  if (!p) std::abort();  // out of memory: nothing sensible is left to do
  // realloc has taken the old storage.
  static_cast<void>(bytes_.release());
  bytes_.reset(static_cast<char*>(p));
  room_ = grown;
}

void MxlParser::CodeBuf::Release() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
}

namespace {
// What U32to8Chr writes when it is given no buffer: one per thread, so that
// callers in different threads never write over each other's character.
thread_local unsigned char one_char_buf[8];

// Number of bytes U32to8Chr writes for cp (0 for cp 0).
inline long EncodedLength(unsigned long cp) {
  if (cp == 0) return 0;
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

template <typename Byte>
Byte* EncodeString(const unsigned long* values, long count) {
  if (count <= 0 || !values || values[0] == 0) return nullptr;
  long n = 0;
  for (long i = 0; i < count; ++i) n += EncodedLength(values[i]);
  Byte* out = new Byte[n + 1];
  Byte* b = out;
  for (long i = 0; i < count; ++i)
    if (values[i] != 0) b = mxl::EncodeUtf8(values[i], b);
  *b = 0;
  return out;
}

// Code point returned for a multi-byte sequence cut short by the end of its
// string: a non-character, so every character test refuses it with a warning.
constexpr unsigned long kCutSequence = 0xFFFF;
}  // namespace

unsigned long MxlParser::U8to32Chr(unsigned char** cursor) {
  if (!cursor || !*cursor || **cursor == 0) return 0;
  unsigned char* p = *cursor;
  unsigned long b = p[0];
  int extra;
  unsigned long cp;
  if ((b & 0xF8) == 0xF0) {
    extra = 3;
    cp = b & 0x07;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    cp = b & 0x0F;
  } else if ((b & 0xE0) == 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else {
    *cursor = p + 1;
    return b;
  }
  for (int i = 1; i <= extra; ++i) {
    if (p[i] == 0) {  // never step onto or past the terminator
      *cursor = p + i;
      return kCutSequence;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  *cursor = p + extra + 1;
  return cp;
}

unsigned char* MxlParser::U32to8Chr(unsigned long cp, unsigned char* buf) {
  unsigned char* b = buf ? buf : one_char_buf;
  if (cp == 0) {
    *b = 0;
    return b;
  }
  unsigned char* e = mxl::EncodeUtf8(cp, b);
  *e = 0;
  return buf ? e : one_char_buf;
}

unsigned long* MxlParser::U8to32Str(unsigned char** cursor) {
  if (!cursor || !*cursor || **cursor == 0) return nullptr;
  // First pass counts, second pass decodes into the exactly sized result; the
  // parser's work buffer is left alone, so a handler may call this mid-parse.
  unsigned char* p = *cursor;
  long n = 0;
  while (U8to32Chr(&p) != 0) ++n;
  if (n == 0) return nullptr;
  unsigned long* out = new unsigned long[n + 1];
  p = *cursor;
  for (long i = 0; i < n; ++i) out[i] = U8to32Chr(&p);
  out[n] = 0;
  *cursor = p;
  return out;
}

unsigned char* MxlParser::U32to8Str(unsigned long* values, long count) {
  return EncodeString<unsigned char>(values, count);
}

char* MxlParser::EncodeChars(const unsigned long* values, long count) {
  return EncodeString<char>(values, count);
}

void MxlParser::ReportMalformed(unsigned char byte) {
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(byte));
  Report("Invalid UTF-8 byte. ", hex);
}

bool MxlParser::IsValidUChar(unsigned long c) {
  bool bad = c < 0x20 || c > 0x10FFFF || (c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF) ||
             (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
  if (!bad) return true;
  char hex[24];
  std::snprintf(hex, sizeof hex, "%lx", c);
  Report("Invalid MicroXML char. ", hex);
  return false;
}

namespace {
inline bool InNameStartRanges(unsigned long c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xEFFFF);
}
}  // namespace

bool MxlParser::IsValidUNameStart(unsigned long c) {
  bool ok = IsValidUChar(c) && InNameStartRanges(c);
  if (ok) return true;
  char hex[24];
  std::snprintf(hex, sizeof hex, "%lx", c);
  Report("Invalid name start char. ", hex);
  return false;
}

bool MxlParser::IsValidUName(unsigned long c) {
  // Fast path for the common ASCII name characters.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
      c == '.' || c == '_')
    return true;
  bool ok =
      IsValidUChar(c) && (InNameStartRanges(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                          c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040));
  if (ok) return true;
  char hex[24];
  std::snprintf(hex, sizeof hex, "%lx", c);
  Report("Invalid name char. ", hex);
  return false;
}

namespace mxl {

char* PutUtf8(char* out, const unsigned long* values, long count) {
  for (long i = 0; i < count; ++i) {
    unsigned long cp = values[i];
    if (cp < 0x80)
      *out++ = static_cast<char>(cp);
    else
      out = mxl::EncodeUtf8(cp, out);
  }
  return out;
}

size_t Utf8Length(const unsigned long* values, long count) {
  size_t n = static_cast<size_t>(count > 0 ? count : 0);
  for (long i = 0; i < count; ++i)
    if (values[i] >= 0x80) n += static_cast<size_t>(EncodedLength(values[i])) - 1;
  return n;
}

}  // namespace mxl
