// Text written as the source spelled it: each character the source wrote
// as a reference keeps that reference, the rest is escaped. Both directions
// write their text through these, once per text event, so they are inline.
#ifndef VOK_ENGINE_SPELLED_TEXT_H
#define VOK_ENGINE_SPELLED_TEXT_H

#include <cstring>

#include "conversion.h"

// Index of the first reference of the text being handled at position i or
// after it; refCount when there is none.
inline long ConversionState::RefFrom(long i) {
  long lo = 0, hi = refCount;
  while (lo < hi) {
    long mid = lo + (hi - lo) / 2;
    if (refs[mid].at < i) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Whether the character at position i of the text is written as spelling:
// as a reference so spelled, or escaped to it when it was no reference.
inline bool ConversionState::WrittenAs(const unsigned long* text, long i, const char* spelling) {
  if (refCount == 0 || text != refText) return true;
  long k = RefFrom(i);
  if (k == refCount || refs[k].at != i) return true;
  const MxlParser::Reference& r = refs[k];
  return r.length == std::strlen(spelling) &&
         std::memcmp(refBytes + r.from, spelling, r.length) == 0;
}

// Appends the spelling of reference k. A reference the parser refused (code
// point 0) writes nothing, as its character would.
inline char* ConversionState::PutReference(TextBuffer& out, char* p, long k,
                                           const unsigned long* text) {
  const MxlParser::Reference& r = refs[k];
  if (text[r.at] == 0) return p;
  out.Commit(p);
  p = out.Reserve(r.length);
  std::memcpy(p, refBytes + r.from, r.length);
  return p + r.length;
}

// Appends code points [from, to) of the text escaped, and each character the
// source wrote as a reference spelled as it was.
inline void ConversionState::AppendSpelled(TextBuffer& out, const unsigned long* text, long from,
                                           long to) {
  if (refCount == 0 || text != refText) {
    AppendEscaped(out, text, from, to);
    return;
  }
  // Storage even when nothing is appended (a refused reference alone): the
  // pending text is then written from it.
  out.Reserve(1);
  long k = RefFrom(from);
  long at = from;
  for (; k < refCount && refs[k].at < to; ++k) {
    AppendEscaped(out, text, at, refs[k].at);
    char* p = out.Reserve(0);
    out.Commit(PutReference(out, p, k, text));
    at = refs[k].at + 1;
  }
  AppendEscaped(out, text, at, to);
}

// The pending text becomes code points [from, to) of the text, escaped.
inline void ConversionState::SetPending(const unsigned long* text, long from, long to) {
  PendingText.clear();
  AppendSpelled(PendingText, text, from, to);
  PendingPresent = true;
}

// Writes code points [from, to) of the text, escaped.
inline void ConversionState::WriteText(const unsigned long* text, long from, long to) {
  if (to <= from) return;
  scratch.clear();
  AppendSpelled(scratch, text, from, to);
  WriteRaw(scratch.data(), scratch.length);
}

#endif  // VOK_ENGINE_SPELLED_TEXT_H
