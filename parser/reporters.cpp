// Default native reporters and the quoted-string printers.
#include <cstdio>
#include <cstring>

#include "mxlparser.h"

namespace {
inline FILE* Out() {
  return MxlParser::OutFile ? MxlParser::OutFile : stderr;
}

inline void PutCode(FILE* out, unsigned long v) {
  if (v >= 0x20 && v <= 0x7F)
    std::fputc(static_cast<int>(v), out);
  else if (v > 0x7F)
    std::fprintf(out, "\\u%04lX", v);
  else if (v == 0x09)
    std::fputs("\\t", out);
  else if (v == 0x0A)
    std::fputs("\\n", out);
  // other values below 0x20 are dropped
}

// Prints text up to its first line feed, which is overwritten with a NUL.
void PutPiece(const char* label, char* text) {
  FILE* out = Out();
  std::fputs(label, out);
  if (text) {
    char* nl = std::strchr(text, '\n');
    if (nl) *nl = 0;
    std::fputs(text, out);
  }
  std::fputc('\n', out);
}
}  // namespace

void MxlParser::Put32JSON(unsigned long* values, long count) {
  FILE* out = Out();
  std::fputc('"', out);
  for (long i = 0; i < count; ++i) PutCode(out, values[i]);
  std::fputc('"', out);
}

void MxlParser::Put8JSON(char* text) {
  FILE* out = Out();
  std::fputc('"', out);
  unsigned char* p = reinterpret_cast<unsigned char*>(text);
  while (p && *p) {
    // A byte of 0x80 or above starts a character that is always shown by its
    // code point, even when an overlong form decodes to an ASCII value.
    if (*p >= 0x80)
      std::fprintf(out, "\\u%04lX", U8to32Chr(&p));
    else
      PutCode(out, *p++);
  }
  std::fputc('"', out);
}

void MxlParser::StubStart(unsigned long* name, long namelen, pair** attrs, long attrcnt) {
  FILE* out = Out();
  std::fputs("StartTag: ", out);
  Put32JSON(name, namelen);
  std::fputc('\n', out);
  for (long i = 0; i < attrcnt; ++i) {
    pair* a = attrs[i];
    std::fputs("  ", out);
    Put32JSON(a->name, a->namelen);
    std::fputs(" = ", out);
    Put32JSON(a->val, a->val ? a->vallen : 0);
    std::fputc('\n', out);
  }
}

void MxlParser::StubEnd(unsigned long* name, long namelen) {
  FILE* out = Out();
  std::fputs("EndTag: ", out);
  Put32JSON(name, namelen);
  std::fputc('\n', out);
}

void MxlParser::StubText(unsigned long* text, long len) {
  FILE* out = Out();
  std::fputs("TextContent: ", out);
  Put32JSON(text, len);
  std::fputc('\n', out);
}

void MxlParser::StubError(long line, char* message, char* detail, bool /*fatal*/) {
  FILE* out = Out();
  std::fprintf(out, "Warning, on line %lu: %s", static_cast<unsigned long>(line),
               message ? message : "");
  if (detail) std::fputs(detail, out);
  std::fputc('\n', out);
}

void MxlParser::StubComment(char* text) {
  PutPiece("Comment: ", text);
}
void MxlParser::StubPI(char* text) {
  PutPiece("PI: ", text);
}
void MxlParser::StubDoctype(char* text) {
  PutPiece("DOCTYPE: ", text);
}
void MxlParser::StubCData(char* text) {
  PutPiece("CDATA: ", text);
}
