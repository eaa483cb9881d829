// Text written as the source spelled it: each character the source wrote
// as a reference keeps that reference, the rest is escaped. Both directions
// write their text through these, once per text event, so they are inline.
#ifndef VOK_ENGINE_SPELLED_TEXT_H
#define VOK_ENGINE_SPELLED_TEXT_H

#include <cstring>

#include "char_rules.h"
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

// Whether the character at byte i of the text is written as spelling: as a
// reference so spelled, or escaped to it when it was no reference.
inline bool ConversionState::WrittenAs(const char* text, long i, const char* spelling) {
  if (refCount == 0 || text != refText) return true;
  long k = RefFrom(i);
  if (k == refCount || refs[k].at != i) return true;
  const MxlParser::Reference& r = refs[k];
  return r.length == std::strlen(spelling) &&
         std::memcmp(refBytes + r.from, spelling, r.length) == 0;
}

// Appends the spelling of reference k. A reference the parser refused (a 0
// byte) writes nothing, as its character would.
inline void ConversionState::PutReference(TextBuffer& out, long k, const char* text) {
  const MxlParser::Reference& r = refs[k];
  if (text[r.at] == '\0') return;
  out.Append(refBytes + r.from, r.length);
}

// Writes reference k as the source spelled it (a refused one, a 0 byte,
// writes nothing); returns the length in the text of its character.
inline long ConversionState::WriteReference(long k, const char* text) {
  const MxlParser::Reference& r = refs[k];
  const unsigned char c = static_cast<unsigned char>(text[r.at]);
  if (c != '\0') WriteRaw(refBytes + r.from, r.length);
  return static_cast<long>(Utf8Length(c));
}

// Writes the ASCII byte c of a text escaped; a 0 byte (a refused reference)
// writes nothing.
inline void ConversionState::WriteEscapedByte(unsigned char c) {
  const Entity entity = EntityFor(c);
  if (entity.text != nullptr) {
    WriteRaw(entity.text, entity.length);
  } else if (c != 0) {
    WriteChar(static_cast<char>(c));
  }
}

// Appends bytes [from, to) of the text escaped, and each character the
// source wrote as a reference spelled as it was.
inline void ConversionState::AppendSpelled(TextBuffer& out, const char* text, long from, long to) {
  // Storage even when nothing is appended (a refused reference alone): the
  // pending text is then written from it.
  out.Reserve(1);
  if (refCount == 0 || text != refText) {
    AppendEscaped(out, text + from, static_cast<std::size_t>(to - from));
    return;
  }
  long k = RefFrom(from);
  long at = from;
  for (; k < refCount && refs[k].at < to; ++k) {
    const long ref = refs[k].at;
    AppendEscaped(out, text + at, static_cast<std::size_t>(ref - at));
    PutReference(out, k, text);
    at = ref + static_cast<long>(Utf8Length(static_cast<unsigned char>(text[ref])));
  }
  AppendEscaped(out, text + at, static_cast<std::size_t>(to - at));
}

// The pending text becomes bytes [from, to) of the text, escaped.
inline void ConversionState::SetPending(const char* text, long from, long to) {
  PendingText.clear();
  AppendSpelled(PendingText, text, from, to);
  PendingPresent = true;
}

// Writes bytes [from, to) of the text, escaped, straight to the output.
inline void ConversionState::WriteText(const char* text, long from, long to) {
  if (to <= from) return;
  if (refCount == 0 || text != refText) {
    WriteTextEscaped(text + from, static_cast<std::size_t>(to - from));
    return;
  }
  long k = RefFrom(from);
  long at = from;
  for (; k < refCount && refs[k].at < to; ++k) {
    const long ref = refs[k].at;
    WriteTextEscaped(text + at, static_cast<std::size_t>(ref - at));
    at = ref + WriteReference(k, text);
  }
  WriteTextEscaped(text + at, static_cast<std::size_t>(to - at));
}

#endif  // VOK_ENGINE_SPELLED_TEXT_H
