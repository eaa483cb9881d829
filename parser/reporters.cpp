// Default native reporters and the quoted-string printers. Each printer
// takes the stream it writes to: the static reporters write to the shared
// OutFile, a parser's own default reporters to its report stream.
#include <cstdio>
#include <cstring>

#include "internal.h"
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
}  // namespace

namespace mxl {

void PutJSON32(FILE* out, const unsigned long* values, long count) {
  std::fputc('"', out);
  for (long i = 0; i < count; ++i) PutCode(out, values[i]);
  std::fputc('"', out);
}

void PutJSON8(FILE* out, const char* text) {
  std::fputc('"', out);
  unsigned char* p = reinterpret_cast<unsigned char*>(const_cast<char*>(text));
  while (p && *p) {
    // A byte of 0x80 or above starts a character that is always shown by its
    // code point, even when an overlong form decodes to an ASCII value.
    if (*p >= 0x80)
      std::fprintf(out, "\\u%04lX", MxlParser::U8to32Chr(&p));
    else
      PutCode(out, *p++);
  }
  std::fputc('"', out);
}

void PrintStart(FILE* out, const unsigned long* name, long namelen, pair** attrs, long attrcnt) {
  std::fputs("StartTag: ", out);
  PutJSON32(out, name, namelen);
  std::fputc('\n', out);
  for (long i = 0; i < attrcnt; ++i) {
    pair* a = attrs[i];
    std::fputs("  ", out);
    PutJSON32(out, a->name, a->namelen);
    std::fputs(" = ", out);
    PutJSON32(out, a->val, a->val ? a->vallen : 0);
    std::fputc('\n', out);
  }
}

void PrintEnd(FILE* out, const unsigned long* name, long namelen) {
  std::fputs("EndTag: ", out);
  PutJSON32(out, name, namelen);
  std::fputc('\n', out);
}

void PrintText(FILE* out, const unsigned long* text, long len) {
  std::fputs("TextContent: ", out);
  PutJSON32(out, text, len);
  std::fputc('\n', out);
}

void PrintError(FILE* out, long line, const char* message, const char* detail) {
  std::fprintf(out, "Warning, on line %lu: %s", static_cast<unsigned long>(line),
               message ? message : "");
  if (detail) std::fputs(detail, out);
  std::fputc('\n', out);
}

// Prints text up to its first line feed, which is overwritten with a NUL.
void PrintPiece(FILE* out, const char* label, char* text) {
  std::fputs(label, out);
  if (text) {
    char* nl = std::strchr(text, '\n');
    if (nl) *nl = 0;
    std::fputs(text, out);
  }
  std::fputc('\n', out);
}

}  // namespace mxl

void MxlParser::Put32JSON(unsigned long* values, long count) {
  mxl::PutJSON32(Out(), values, count);
}

void MxlParser::Put8JSON(char* text) {
  mxl::PutJSON8(Out(), text);
}

void MxlParser::StubStart(unsigned long* name, long namelen, pair** attrs, long attrcnt) {
  mxl::PrintStart(Out(), name, namelen, attrs, attrcnt);
}

void MxlParser::StubEnd(unsigned long* name, long namelen) {
  mxl::PrintEnd(Out(), name, namelen);
}

void MxlParser::StubText(unsigned long* text, long len) {
  mxl::PrintText(Out(), text, len);
}

void MxlParser::StubError(long line, char* message, char* detail, bool /*fatal*/) {
  mxl::PrintError(Out(), line, message, detail);
}

void MxlParser::StubComment(char* text) {
  mxl::PrintPiece(Out(), "Comment: ", text);
}
void MxlParser::StubPI(char* text) {
  mxl::PrintPiece(Out(), "PI: ", text);
}
void MxlParser::StubDoctype(char* text) {
  mxl::PrintPiece(Out(), "DOCTYPE: ", text);
}
void MxlParser::StubCData(char* text) {
  mxl::PrintPiece(Out(), "CDATA: ", text);
}
