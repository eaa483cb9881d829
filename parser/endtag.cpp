// End tags and mismatch recovery.
#include <cstring>

#include "internal.h"
#include "mxlparser.h"

namespace {
bool SameName(const element* e, const unsigned long* name, long len) {
  return e && e->namelen == len &&
         std::memcmp(e->name, name, static_cast<size_t>(len) * sizeof(unsigned long)) == 0;
}
}  // namespace

void MxlParser::GetEndTag(unsigned char** cursor) {
  EndTagOpen = false;
  unsigned char* p = *cursor;
  unsigned char* tagEnd = mxl::FindByte(p, LineEnd, '>');
  if (!tagEnd) {
    tagEnd = LineEnd;
    EndTagOpen = true;
  }
  EnsureTxt((tagEnd - p) + 2);
  unsigned long* buf = txt32buf.data();
  long n = 0;
  while (p < tagEnd) {
    if (mxl::IsWhite(*p)) {
      ++p;
      continue;
    }
    unsigned char* before = p;
    unsigned long cp = U8to32Chr(&p);
    if (p == before) {
      ++p;
      continue;
    }
    // White space is skipped as a decoded character, so an overlong form of
    // it is skipped too rather than refused as a name character.
    if (cp < 0x80 && mxl::IsWhite(static_cast<unsigned char>(cp))) continue;
    if (n == 0 ? IsValidUNameStart(cp) : IsValidUName(cp)) buf[n++] = cp;
  }
  buf[n] = 0;
  *cursor = tagEnd < LineEnd ? tagEnd + 1 : LineEnd;

  if (Current && SameName(Current, buf, n)) {
    if (Depth > 1) {
      if (ReportEvents) SetEnd(Current->name, Current->namelen);
      CloseCurrent();
    } else {
      if (ReportEvents) SetEnd(Current->name, Current->namelen);
      RootEnded = true;
      if (!KeepTree) {
        ReleaseOpenElement(Current);
        Current = nullptr;
      }
    }
    return;
  }
  char* detail = n > 0 ? EncodeChars(buf, n) : nullptr;
  Report("Mismatch of end tag to start tag: ", detail);
  delete[] detail;
  // Recovery: an enclosing element below Current and above the root.
  long found = 0;
  for (long j = Depth - 1; j >= 2; --j) {
    if (SameName(ElemStack[static_cast<size_t>(j)], buf, n)) {
      found = j;
      break;
    }
  }
  if (!found) return;
  Report("Recovering by closing up to matching tag", nullptr);
  while (Depth > found) CloseCurrent();  // abandoned: no end event
  if (ReportEvents) SetEnd(Current->name, Current->namelen);
  CloseCurrent();
}
