// End tags and mismatch recovery.
#include <cstring>

#include "internal.h"
#include "mxlparser.h"

namespace {
bool SameName(const unsigned long* a, long alen, const unsigned long* b, long blen) {
  return alen == blen && std::memcmp(a, b, static_cast<size_t>(alen) * sizeof(unsigned long)) == 0;
}
bool SameName(const element* e, const unsigned long* name, long len) {
  return e && SameName(e->name, e->namelen, name, len);
}
}  // namespace

// The slot of name in OpenNames, or the free slot where it would go.
size_t MxlParser::FindOpenName(const unsigned long* name, long len, size_t hash) const {
  size_t mask = OpenNames.size() - 1;
  size_t slot = hash & mask;
  while (OpenNames[slot].name && !(OpenNames[slot].hash == hash &&
                                   SameName(OpenNames[slot].name, OpenNames[slot].len, name, len)))
    slot = (slot + 1) & mask;
  return slot;
}

// Counts an element opened (delta 1) or closed (delta -1) under its name.
// A name that no open element bears any more leaves the table, so the table
// never holds more names than there are open elements.
void MxlParser::CountOpenName(const element* e, long delta) {
  if (!e || (delta < 0 && OpenNames.empty())) return;
  if (delta > 0 && static_cast<size_t>(OpenNameUsed + 1) * 2 > OpenNames.size()) {
    std::vector<OpenName> old(OpenNames.size() < 64 ? 64 : OpenNames.size() * 2, OpenName{});
    old.swap(OpenNames);
    for (const OpenName& n : old)
      if (n.name) OpenNames[FindOpenName(n.name, n.len, n.hash)] = n;
  }
  size_t hash = HashName(e->name, e->namelen);
  size_t slot = FindOpenName(e->name, e->namelen, hash);
  OpenName& n = OpenNames[slot];
  if (delta > 0) {
    if (!n.name) {
      n = OpenName{e->name, e->namelen, hash, 0};
      ++OpenNameUsed;
    }
    ++n.count;
    return;
  }
  if (!n.name || --n.count > 0) return;
  // Removes the slot, moving later entries of its probe sequence back into
  // the gap (deletion under linear probing, no tombstones).
  size_t mask = OpenNames.size() - 1;
  size_t gap = slot;
  for (size_t next = (gap + 1) & mask; OpenNames[next].name; next = (next + 1) & mask) {
    size_t home = OpenNames[next].hash & mask;
    // The entry may fill the gap when its home does not lie in (gap, next].
    bool between = gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
    if (!between) {
      OpenNames[gap] = OpenNames[next];
      gap = next;
    }
  }
  OpenNames[gap] = OpenName{};
  --OpenNameUsed;
}

long MxlParser::OpenCount(const unsigned long* name, long len) const {
  if (OpenNames.empty()) return 0;
  const OpenName& n = OpenNames[FindOpenName(name, len, HashName(name, len))];
  return n.name ? n.count : 0;
}

// The end tag at the cursor when its bytes are not the open element's name
// and a '>': decoded, checked and compared.
void MxlParser::ReadEndTag(unsigned char** cursor) {
  unsigned char* p = *cursor;
  unsigned char* tagEnd = mxl::FindByte(p, LineEnd, '>');
  if (!tagEnd) {
    tagEnd = LineEnd;
    EndTagOpen = true;
    EndTagWarned = false;
  }
  // The "</" stands right before the cursor.
  if (KeepSpelling) SetTagSource(p - 2, EndTagOpen ? LineEnd : tagEnd + 1, false);
  EnsureTxt((tagEnd - p) + 2);
  unsigned long* buf = txt32buf.data();
  long n = 0;
  bool white = false;  // white space after the first name character
  bool whiteReported = false;
  while (p < tagEnd) {
    if (mxl::IsWhite(*p)) {
      white = n > 0;
      ++p;
      continue;
    }
    unsigned char* before = p;
    unsigned long cp = NextChar(&p);
    if (p == before) {
      ++p;
      continue;
    }
    if (cp == mxl::kDropped) continue;
    // White space before the name is allowed; inside it, it is skipped but
    // reported (the name is compared without it).
    if (white && !whiteReported) {
      Report("White space inside end tag name", nullptr);
      whiteReported = true;
    }
    if (n == 0 ? IsValidUNameStart(cp) : IsValidUName(cp)) buf[n++] = cp;
  }
  buf[n] = 0;
  *cursor = tagEnd < LineEnd ? tagEnd + 1 : LineEnd;
  if (EndTagOpen && KeepSpelling) {
    HeldEndName.assign(buf, buf + n + 1);
    EndTagHeld = true;
    return;
  }
  EndTagNamed(buf, n);
}

// The lines after a held end tag: white space is part of the tag; its '>'
// completes the tag's source and ends it, anything else ends it unspelled.
// Returns false when the line is used up.
bool MxlParser::ContinueHeldEndTag(unsigned char** cursor) {
  unsigned char* p = *cursor;
  while (p < LineEnd && mxl::IsWhite(*p)) ++p;
  if (p == LineEnd) {
    SetTagSource(*cursor, LineEnd, true);
    return false;
  }
  if (*p == '>') {
    SetTagSource(*cursor, p + 1, true);
    EndTagOpen = false;
    *cursor = p + 1;
  }
  EndHeldTag();
  return true;
}

void MxlParser::EndHeldTag() {
  EndTagHeld = false;
  if (EndTagOpen) TagLen = 0;
  EndTagNamed(HeldEndName.data(), static_cast<long>(HeldEndName.size()) - 1);
}

void MxlParser::EndTagNamed(unsigned long* buf, long n) {
  if (Current && SameName(Current, buf, n)) {
    CloseMatched();
    return;
  }
  char* detail = n > 0 ? EncodeChars(buf, n) : nullptr;
  Report("Mismatch of end tag to start tag: ", detail);
  delete[] detail;
  // Recovery: an enclosing element below Current and above the root. From
  // the first mismatch on, open elements are counted per name, so an end tag
  // whose name is not open costs no search, and a search ends at an element
  // that is then closed: linear in all.
  if (Depth <= 2) return;
  if (!TrackOpenNames) {
    TrackOpenNames = true;
    for (long d = 1; d <= Depth; ++d) CountOpenName(ElemStack[static_cast<size_t>(d)], 1);
  }
  long open = OpenCount(buf, n);
  if (SameName(ElemStack[1], buf, n)) --open;  // the root takes no part
  if (open <= 0) return;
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
