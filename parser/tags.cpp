// Start tags and attributes.
#include <cstdint>
#include <cstring>

#include "internal.h"
#include "mxlparser.h"

using mxl::FindByte;

void MxlParser::SkipSpace(unsigned char** cursor) {
  unsigned char* p = *cursor;
  while (mxl::IsWhite(*p)) ++p;
  *cursor = p;
}

// The record of an attribute whose name has n code points, with room for
// the name and a 0 (not written): a new record with a tree, else the reused
// record of attribute slot AttrCount.
inline pair* MxlParser::PairFor(size_t n) {
  if (KeepTree) {
    pair* p = new pair{};
    p->name = new unsigned long[n + 1];
    return p;
  }
  size_t slot = static_cast<size_t>(AttrCount);
  while (PairPool.size() <= slot) {
    PairPool.push_back(new pair{});
    PairNamePool.emplace_back();
    PairValPool.emplace_back();
  }
  pair* p = PairPool[slot];
  // Sized in place: storage reused in this slot is not given back.
  std::vector<unsigned long>& name = PairNamePool[slot];
  if (name.size() < n + 1) name.resize(n + 1);
  p->name = name.data();
  p->val = nullptr;
  p->vallen = 0;
  return p;
}

// Room for the value of the attribute in slot AttrCount: n code points and a 0.
inline unsigned long* MxlParser::ValueRoom(size_t n) {
  if (KeepTree) return new unsigned long[n + 1];
  std::vector<unsigned long>& val = PairValPool[static_cast<size_t>(AttrCount)];
  if (val.size() < n + 1) val.resize(n + 1);
  return val.data();
}

// Adds p to the tag's attributes; a name given twice is reported.
inline void MxlParser::AddAttr(pair* p) {
  if (static_cast<long>(AttrList.size()) <= AttrCount) AttrList.resize(AttrList.size() * 2 + 16);
  AttrList[static_cast<size_t>(AttrCount++)] = p;
  if (AttrCount > 1) CheckDuplicate(AttrCount - 1);
}

// The record of the attribute whose name, namelen code points, is at the
// start of txt32buf.
pair* MxlParser::NewPair(long namelen) {
  size_t n = static_cast<size_t>(namelen);
  pair* p = PairFor(n);
  std::memcpy(p->name, txt32buf.data(), n * sizeof(unsigned long));
  p->name[n] = 0;
  p->namelen = namelen;
  return p;
}

void MxlParser::FreePair(pair* p) {
  if (!p || !KeepTree) return;  // pooled records stay with the parser
  delete[] p->name;
  delete[] p->val;
  delete p;
}

// A fresh attribute state: a half-read attribute is dropped.
void MxlParser::ResetAttrState() {
  FreePair(CurPair);
  CurPair = nullptr;
  WantAttrName = true;
  WantAttrVal = false;
  AttrNameLen = 0;
  AttrValLen = 0;
  QuoteChar = 0;
}

void MxlParser::SetAttrName() {
  CurPair = NewPair(AttrNameLen);
  WantAttrName = false;
  WantAttrVal = true;
  AttrNameLen = 0;
  AttrValLen = 0;
  QuoteChar = 0;
}

void MxlParser::SetAttrVal() {
  static const unsigned long kXmlns[] = {'x', 'm', 'l', 'n', 's'};
  pair* p = CurPair;
  size_t n = static_cast<size_t>(AttrValLen);
  if (n > 0) {
    p->val = ValueRoom(n);
    std::memcpy(p->val, txt32buf.data(), n * sizeof(unsigned long));
    p->val[n] = 0;
    p->vallen = AttrValLen;
  } else {
    p->val = nullptr;
    p->vallen = 0;
  }
  if (p->namelen == 5 && std::memcmp(p->name, kXmlns, sizeof kXmlns) == 0) {
    Report("Invalid attribute name: \"xmlns\"", nullptr);
    FreePair(p);
  } else {
    AddAttr(p);
  }
  CurPair = nullptr;
  WantAttrName = true;
  WantAttrVal = false;
  AttrNameLen = 0;
  AttrValLen = 0;
  QuoteChar = 0;
}

namespace {
bool SameCodes(const unsigned long* a, long alen, const unsigned long* b, long blen) {
  return alen == blen && std::memcmp(a, b, static_cast<size_t>(alen) * sizeof(unsigned long)) == 0;
}
constexpr long kLinearAttrs = 8;  // a tag with more attributes is checked through a hash table
}  // namespace

size_t MxlParser::HashName(const unsigned long* name, long len) {
  uint64_t h = 14695981039346656037ULL;  // FNV-1a over the code points
  for (long i = 0; i < len; ++i) h = (h ^ name[i]) * 1099511628211ULL;
  return static_cast<size_t>(h ^ (h >> 29));
}

// Reports an attribute whose name an earlier attribute of the same tag bears.
// The first few are compared directly; from then on the names go into a hash
// table, so that a tag with any number of attributes is checked in linear time.
void MxlParser::CheckDuplicate(long index) {
  const pair* a = AttrList[static_cast<size_t>(index)];
  bool duplicate = false;
  if (index < kLinearAttrs) {
    for (long i = 0; i < index && !duplicate; ++i) {
      const pair* b = AttrList[static_cast<size_t>(i)];
      duplicate = SameCodes(a->name, a->namelen, b->name, b->namelen);
    }
  } else {
    // Enters attribute k; true when an entered one has its name already.
    auto enter = [this](long k) {
      const pair* e = AttrList[static_cast<size_t>(k)];
      size_t mask = AttrTable.size() - 1;
      for (size_t slot = HashName(e->name, e->namelen) & mask;; slot = (slot + 1) & mask) {
        AttrSlot& s = AttrTable[slot];
        if (s.stamp != AttrStamp) {
          s = AttrSlot{AttrStamp, k};
          return false;
        }
        const pair* b = AttrList[static_cast<size_t>(s.index)];
        if (SameCodes(e->name, e->namelen, b->name, b->namelen)) return true;
      }
    };
    // At most half of the slots are used; a larger table is filled afresh.
    size_t want = 64;
    while (want < static_cast<size_t>(index + 1) * 2) want *= 2;
    if (index == kLinearAttrs || AttrTable.size() < want) {
      if (AttrTable.size() < want) AttrTable.assign(want, AttrSlot{0, 0});
      if (++AttrStamp == 0) {  // the stamps wrapped: empty the table for real
        AttrTable.assign(AttrTable.size(), AttrSlot{0, 0});
        AttrStamp = 1;
      }
      for (long k = 0; k < index; ++k) enter(k);
    }
    duplicate = enter(index);
  }
  if (duplicate) ReportName("Duplicate attribute name: ", a->name, a->namelen);
}

// Most start tags are an ASCII name right after the '<' and then '>' or
// "/>": such a tag opens its element (and closes it again when empty) here,
// without the general reader's searches and attribute state. The cursor
// stands on the name's first byte, a name start; false leaves it there for
// the general reader.
bool MxlParser::BareStartTag(unsigned char** cursor) {
  unsigned char* const name = *cursor;
  unsigned char* const end = LineEnd;
  if (CurPair) return false;  // a half-read attribute is dropped by the general reader
  unsigned char* q = name + 1;
  while (q < end && mxl::IsNameByte(*q)) ++q;
  if (q >= end) return false;
  const bool empty = *q == '/';
  if (empty ? q + 1 >= end || q[1] != '>' : *q != '>') return false;
  unsigned char* const close = q + (empty ? 1 : 0);
  const long n = static_cast<long>(q - name);
  WantAttrName = true;
  WantAttrVal = false;
  AttrNameLen = 0;
  AttrValLen = 0;
  QuoteChar = 0;
  AttrCount = 0;
  if (KeepSpelling) {
    SetTagSource(name - 1, close + 1, false);
    TagContinues = false;
  }
  unsigned long* buf = NameRoom(static_cast<size_t>(n) + 1);
  for (long i = 0; i < n; ++i) buf[i] = name[i];
  buf[n] = 0;
  PushElement(n);
  if (Utf8Names) KeepName8(name, n);
  *cursor = close + 1;
  element* e = Current;
  if (!e) return true;
  if (ReportEvents) EmitStart(e->name, e->namelen, nullptr, 0);
  if (empty) {
    if (ReportEvents) EmitEnd(e->name, e->namelen);
    CloseCurrent();
    if (Depth == 0) RootEnded = true;
  }
  return true;
}

// A start tag's end is known (tagEnd, or null when the tag runs on past
// the line): a "/>" makes the element empty, and the tag's bytes from lt on
// become its source spelling.
void MxlParser::NoteTagEnd(unsigned char* lt, unsigned char** tagEnd) {
  unsigned char*& gt = *tagEnd;
  if (gt && gt[-1] == '/') {
    EmptyElement = true;
    --gt;
  }
  if (KeepSpelling) {
    while (lt > LineStart && *lt != '<') --lt;
    SetTagSource(lt, gt ? gt + (EmptyElement ? 2 : 1) : LineEnd, false);
    TagContinues = false;
  }
}

void MxlParser::GetStartTag(unsigned long first, unsigned char** cursor) {
  ResetAttrState();
  unsigned char* p = *cursor;
  unsigned char* const end = LineEnd;
  unsigned char* const line = LineStart;
  EmptyElement = false;

  // Most names are ASCII name characters up to a space, '>' or "/>": read
  // in one pass, they decide where the name and the tag end without a search
  // from the tag's start. Anything else takes the searches below.
  unsigned char* plainEnd = p;
  while (plainEnd < end && mxl::IsNameByte(*plainEnd)) ++plainEnd;
  unsigned char* tagEnd = nullptr;
  unsigned char* nameEnd = nullptr;
  bool plain = plainEnd < end;
  if (plain && *plainEnd == '>') {
    tagEnd = plainEnd;
  } else if (plain && *plainEnd == ' ') {
    // The usual tag with attributes: they are read in the same forward pass,
    // and the first ">" after them ends the tag.
    nameEnd = plainEnd;
  } else if (plain && *plainEnd == '/' && plainEnd + 1 < end && plainEnd[1] == '>') {
    tagEnd = plainEnd + 1;
  } else {
    plain = false;
    tagEnd = FindByte(p, end, '>');
    // A space beyond the tag end would play no part: search up to the tag end only.
    nameEnd = FindByte(p, tagEnd ? tagEnd : end, ' ');
  }
  if (!plain && !tagEnd && !nameEnd && end > line) {
    if (end[-1] == '\t') {
      nameEnd = end - 1;
    } else if (end[-1] == '\n') {
      nameEnd = end - 1;
      if (nameEnd > line && nameEnd[-1] == '\r') --nameEnd;
    }
    if (nameEnd && nameEnd < p) nameEnd = nullptr;  // consumed with the first character
  }
  const bool forward = plain && nameEnd;
  // The '<' stands before the name's first character (and any bytes dropped
  // before it), none of which is a '<'.
  unsigned char* lt = p - 1;
  if (!forward) NoteTagEnd(lt, &tagEnd);
  unsigned char* stop = end;
  if (tagEnd && tagEnd < stop) stop = tagEnd;
  if (nameEnd && nameEnd < stop) stop = nameEnd;
  unsigned long* buf = NameRoom(static_cast<size_t>(stop > p ? stop - p : 0) + 2);
  buf[0] = first;
  long n = 1;
  // An ASCII name read in one pass is spelled by the bytes before stop.
  const unsigned char* nameBytes = plain && first < 0x80 ? p - 1 : nullptr;
  if (plain) {  // the bytes up to stop are all ASCII name characters
    for (; p < stop; ++p) buf[n++] = *p;
  }
  while (p < stop) {
    if (*p == ':') {
      Report("Invalid element name char: \":\"", nullptr);
      ++p;
      continue;
    }
    unsigned char* before = p;
    unsigned long cp = NextChar(&p);
    if (p == before) break;
    if (cp != mxl::kDropped && IsValidUName(cp)) buf[n++] = cp;
  }
  buf[n] = 0;
  AttrCount = 0;
  PushElement(n);
  if (Utf8Names) KeepName8(nameBytes, n);

  if (forward) {
    SkipSpace(&p);
    while (mxl::kNameByte[*p] == 1 && ReadPlainAttr(&p, end)) {
    }
    // No value read holds a '>': the first one from here on ends the tag.
    if (*p == '>')
      tagEnd = p;
    else if (*p == '/' && p[1] == '>')
      tagEnd = p + 1;
    else
      tagEnd = FindByte(p, end, '>');
    NoteTagEnd(lt, &tagEnd);
  }
  if (nameEnd) {
    if (!tagEnd) {
      GetAttributes(&p, nullptr);
      InStartTag = true;
      TagContinues = KeepSpelling;
      SkipSpace(&p);
      *cursor = p;
      return;
    }
    if (nameEnd < tagEnd) {
      // A tag on one line with plain attributes only needs no general pass.
      SkipSpace(&p);
      while (p < tagEnd && mxl::kNameByte[*p] == 1 && ReadPlainAttr(&p, tagEnd)) {
      }
      if (p < tagEnd) GetAttributes(&p, tagEnd);
    }
  }
  if (!tagEnd) {
    InStartTag = true;
    TagContinues = KeepSpelling;
    SkipSpace(&p);
    *cursor = p;
    return;
  }
  *cursor = tagEnd + (EmptyElement ? 2 : 1);
}

// Most attributes are name="value" with ASCII name characters, a plain
// printable ASCII value and white space, "/" or the tag end after the closing
// quote: such an attribute is read in one pass and its pair filled straight
// from the bytes. Anything else (a reference, a non-ASCII byte, white space
// around "=", a missing quote, "xmlns", an attribute running past end) leaves
// the cursor where it was for the general path, which reports what is wrong.
bool MxlParser::ReadPlainAttr(unsigned char** cursor, unsigned char* end) {
  unsigned char* const name = *cursor;
  unsigned char* p = name;
  while (p < end && mxl::IsNameByte(*p)) ++p;
  const long namelen = p - name;
  if (end - p < 3 || *p != '=' || (p[1] != '"' && p[1] != '\'')) return false;
  if (namelen == 5 && std::memcmp(name, "xmlns", 5) == 0) return false;
  const unsigned char quote = p[1];
  unsigned char* const val = p + 2;
  p = val;
  for (;;) {
    while (p < end && mxl::kPlainValueByte[*p]) ++p;
    if (p < end && (*p == '"' || *p == '\'') && *p != quote) {
      ++p;
      continue;
    }
    break;
  }
  if (p >= end || *p != quote) return false;
  const long vallen = p - val;
  ++p;
  if (p < end && !mxl::IsWhite(*p) && *p != '/' && *p != '>') return false;  // missing white space
  AddPlainAttr(name, namelen, val, vallen);
  SkipSpace(&p);
  *cursor = p;
  return true;
}

void MxlParser::AddPlainAttr(const unsigned char* name, long namelen, const unsigned char* val,
                             long vallen) {
  size_t n = static_cast<size_t>(namelen);
  size_t m = static_cast<size_t>(vallen);
  pair* a = PairFor(n);
  for (size_t i = 0; i < n; ++i) a->name[i] = name[i];
  a->name[n] = 0;
  a->namelen = namelen;
  if (m > 0) {
    a->val = ValueRoom(m);
    for (size_t i = 0; i < m; ++i) a->val[i] = val[i];
    a->val[m] = 0;
    a->vallen = vallen;
  }
  AddAttr(a);
}

void MxlParser::GetAttributes(unsigned char** cursor, unsigned char* end) {
  unsigned char* p = *cursor;
  if (TagContinues) {
    // The next line of a start tag: up to its '>' when end stands on it.
    SetTagSource(p, end ? end + 1 : LineEnd, true);
    TagContinues = end == nullptr;
  }
  if (!end) end = LineEnd;
  EnsureTxt(AttrNameLen + AttrValLen + (end - p) + 2);
  unsigned long* buf = txt32buf.data();
  while (p < end) {
    unsigned char c = *p;
    if (c == '=' && !WantAttrVal) {
      if (AttrNameLen > 0)
        SetAttrName();
      else
        Report("Found \"=\" not after an attribute name", nullptr);
      ++p;
      SkipSpace(&p);
      continue;
    }
    if (!WantAttrVal) {  // expecting a name
      if (AttrNameLen == 0) {
        unsigned char* before = p;
        SkipSpace(&p);
        if (p >= end) break;
        if (*p == '/' && p + 1 == end) break;
        if (p != before) continue;  // look at the byte after the white space afresh
        if (mxl::kNameByte[c] == 1 && ReadPlainAttr(&p, end)) continue;
      }
      if (mxl::IsNameByte(c) && (AttrNameLen > 0 || mxl::kNameByte[c] == 1)) {
        // The name's ASCII name characters at once, counted in a local: the
        // buffer's stores could otherwise alias the member count.
        long n = AttrNameLen;
        do {
          buf[n++] = c;
          c = *++p;
        } while (p < end && mxl::IsNameByte(c));
        AttrNameLen = n;
        continue;
      }
      if (c == ' ') {  // the name is complete; other white space is checked as a name char
        SetAttrName();
        SkipSpace(&p);
        if (p < end && *p == '=') {
          ++p;
          SkipSpace(&p);
        } else {
          Report("Missing \"=\" after attribute name", nullptr);
        }
        continue;
      }
      if (c == ':') {
        Report("Invalid attribute name char: \":\"", nullptr);
        ++p;
        continue;
      }
      unsigned char* before = p;
      unsigned long cp = NextChar(&p);
      if (p == before) {
        ++p;
        continue;
      }
      if (cp != mxl::kDropped && (AttrNameLen == 0 ? IsValidUNameStart(cp) : IsValidUName(cp)))
        buf[AttrNameLen++] = cp;
      continue;
    }
    // expecting a value
    if (QuoteChar == 0 && AttrValLen == 0) {
      SkipSpace(&p);
      if (p >= end) break;
      c = *p;
      if (c == '"' || c == '\'') {
        QuoteChar = c;
        ++p;
      } else {
        Report("Invalid attribute quote char.", nullptr);
        QuoteChar = '"';
      }
      continue;
    }
    // Printable ASCII other than the quote, '&' and '<' is taken as it is.
    auto plainValueByte = [this](unsigned char b) {
      return b >= 0x20 && b < 0x7F && b != QuoteChar && b != '&' && b != '<';
    };
    if (plainValueByte(c)) {
      long n = AttrValLen;
      const long quote = QuoteChar;
      do {
        buf[n++] = c;
        c = *++p;
      } while (p < end && c >= 0x20 && c < 0x7F && c != quote && c != '&' && c != '<');
      AttrValLen = n;
      continue;
    }
    if (c == QuoteChar) {
      SetAttrVal();
      ++p;
      unsigned char* after = p;
      SkipSpace(&p);
      if (p == after && p < end && *p != '/')
        Report("Missing white space between attributes", nullptr);
      continue;
    }
    if (c == '&') {
      bool keep = false;
      unsigned long cp = ReadReference(&p, &keep, end);
      if (keep) buf[AttrValLen++] = cp;
      continue;
    }
    if (c == '<') {
      Report("Invalid attribute value char: ", "<");
      ++p;
      continue;
    }
    unsigned char* before = p;
    unsigned long cp = NextChar(&p);
    if (p == before) {
      ++p;
      continue;
    }
    if (cp != mxl::kDropped && (cp == 10 || IsValidUChar(cp))) buf[AttrValLen++] = cp;
  }
  if (p >= LineEnd) {
    *cursor = LineEnd;
    return;
  }
  SkipSpace(&p);
  if (*p == '/') ++p;
  if (*p == '>') ++p;
  *cursor = p;
}

void MxlParser::AddAttributes() {
  element* e = Current;
  if (!e) return;
  if (AttrCount == 0) {
    e->attrs = nullptr;
  } else if (KeepTree) {
    e->attrs = new pair*[static_cast<size_t>(AttrCount)];
    std::memcpy(e->attrs, AttrList.data(), static_cast<size_t>(AttrCount) * sizeof(pair*));
  } else {
    e->attrs = AttrList.data();  // lent for the start event only
  }
  e->attrcnt = AttrCount;
  AttrCount = 0;
}

void MxlParser::DeleteAttributes() {
  element* e = Current;
  if (!e) return;
  // Pooled pairs stay with the parser; only the element's view of them goes.
  e->attrs = nullptr;
  e->attrcnt = 0;
}

void MxlParser::EndStartTag() {
  // An attribute still half read when the tag ends (a name without "=" and
  // value, a value without its closing quote) is dropped.
  if (CurPair)
    ReportName("Incomplete attribute dropped: ", CurPair->name, CurPair->namelen);
  else if (AttrNameLen > 0)
    ReportName("Incomplete attribute dropped: ", txt32buf.data(), AttrNameLen);
  ResetAttrState();
  AddAttributes();
  element* e = Current;
  if (!e) return;
  if (ReportEvents) EmitStart(e->name, e->namelen, e->attrs, e->attrcnt);
  if (!KeepTree) DeleteAttributes();
  if (EmptyElement) {
    if (ReportEvents) EmitEnd(e->name, e->namelen);
    EmptyElement = false;
    CloseCurrent();
    if (Depth == 0) RootEnded = true;
  }
}
