// Per-file conversion state, element classification, the root element's
// "switch" attribute, and the start and end of one file's conversion.
#include "state.h"

#include <cstring>

bool FullTagging = true;
bool Minimizing = false;
ConversionState* State = nullptr;

namespace {

// The classification cache holds every name of an ordinary vocabulary; a
// document that invents more names than this is classified without caching,
// so the cache never grows with the document.
constexpr std::size_t kInfoCacheLimit = 512;
constexpr std::size_t kInfoCacheSlots = 1024;  // a power of two, twice the limit

const char* FindText(const NameList* list, const char* key) {
  if (list == nullptr) return nullptr;
  return WordText(list->Find(key));
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

void ComputeInfo(const char* name, ElementInfo& info) {
  info = ElementInfo();
  const char* type = FindText(State->ElementTypes, name);
  if (type != nullptr) {
    // The type words match exactly: "Inline" is no type word, so a block.
    if (std::strcmp(type, "text") == 0) {
      info.type = ElementType::Text;
    } else if (std::strcmp(type, "inline") == 0) {
      info.type = ElementType::Inline;
    }
  }
  const char* code = FindText(State->CodeElements, name);
  info.isCode = code != nullptr;
  info.isInlineCode = code != nullptr && StrCmpI(code, "inline") == 0;
  info.isP = (name[0] == 'p' || name[0] == 'P') && name[1] == '\0';
  info.wikiSymbol = FindText(State->WikiTags, name);
  if (info.wikiSymbol != nullptr) {
    info.wikiSymbolLength = std::strlen(info.wikiSymbol);
    info.wikiSymbolEscapes = EscapingChanges(info.wikiSymbol, info.wikiSymbolLength);
  }
  const char* kind = FindText(State->ShortTagContainers, name);
  if (kind != nullptr && State->settings != nullptr) {
    const SettingsStore& s = *State->settings;
    info.containerKind = kind;
    info.fullConverts = s.GetFlag("vokFullTaggingOptions", "sConvert", kind);
    info.minConverts = s.GetFlag("vokTagMinimizingOptions", "sToShortTagsConvert", kind);
    info.shortReplacements = s.GetSection("ShortTagReplacement", kind);
    info.shortEnds = s.GetSection("ShortTagEnds", kind);
    info.longReplacements = s.GetSection("LongTagReplacement", kind);
  }
}

// Whether key (lower case) is name in any letter case.
bool SameNameLower(const std::string& key, const char* name, std::size_t length) {
  if (key.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (key[i] != LowerAscii(name[i])) return false;
  }
  return true;
}

}  // namespace

const ElementInfo& Classify(const char* name, std::size_t length) {
  // The name is hashed as if lower-cased; it is copied only when it enters
  // the cache.
  std::size_t hash = 14695981039346656037ull & ~std::size_t(0);
  for (std::size_t i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(LowerAscii(name[i]))) * 1099511628211ull;
  }
  std::vector<ConversionState::CacheSlot>& table = State->infoCache;
  if (table.empty()) table.resize(kInfoCacheSlots);
  std::size_t mask = kInfoCacheSlots - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    ConversionState::CacheSlot& slot = table[i];
    if (!slot.used) {
      if (State->infoCacheUsed >= kInfoCacheLimit) break;
      slot.used = true;
      slot.hash = hash;
      slot.key.resize(length);
      for (std::size_t k = 0; k < length; ++k) slot.key[k] = LowerAscii(name[k]);
      ComputeInfo(slot.key.c_str(), slot.info);
      slot.info.nameEscapes = EscapingChanges(slot.key.data(), length);
      slot.memo = NameMemo();
      slot.info.memo = &slot.memo;
      ++State->infoCacheUsed;
      return slot.info;
    }
    if (slot.hash == hash && SameNameLower(slot.key, name, length)) return slot.info;
  }
  std::string& key = State->keyBuf;
  key.resize(length);
  for (std::size_t k = 0; k < length; ++k) key[k] = LowerAscii(name[k]);
  ComputeInfo(key.c_str(), State->uncachedInfo);
  State->uncachedInfo.nameEscapes = EscapingChanges(key.data(), length);
  return State->uncachedInfo;
}

ElementType GetElementType(const char* name) {
  if (name == nullptr) return ElementType::None;
  return Classify(name, std::strlen(name)).type;
}

bool IsCodeElement(const char* name) {
  if (name == nullptr) return false;
  return Classify(name, std::strlen(name)).isCode;
}

namespace {

// The memo entry of list for the name, made on first use; -1 without a memo.
int MemoEntry(const ElementInfo& info, const NameList* list, const char* name) {
  NameMemo* memo = info.memo;
  if (memo == nullptr) return -1;
  int k = 0;
  while (k < NameMemo::kEntries && memo->lists[k] != list) ++k;
  if (k == NameMemo::kEntries) {
    k = memo->nextList;
    memo->nextList = static_cast<unsigned char>((k + 1) % NameMemo::kEntries);
    const char* value = WordText(list->Find(name));
    memo->lists[k] = list;
    memo->values[k] = value;
    memo->valueLengths[k] = value != nullptr ? std::strlen(value) : 0;
    memo->valueEscapes[k] = value != nullptr && EscapingChanges(value, memo->valueLengths[k]);
    memo->valueInfos[k] = nullptr;
  }
  return k;
}

}  // namespace

const char* FindFor(const ElementInfo& info, const NameList* list, const char* name) {
  if (list == nullptr) return nullptr;
  int k = MemoEntry(info, list, name);
  return k >= 0 ? info.memo->values[k] : WordText(list->Find(name));
}

FoundName FindNameFor(const ElementInfo& info, const NameList* list, const char* name) {
  FoundName found;
  if (list == nullptr) return found;
  int k = MemoEntry(info, list, name);
  if (k < 0) {
    found.text = WordText(list->Find(name));
    if (found.text == nullptr) return found;
    found.length = std::strlen(found.text);
    found.escapes = EscapingChanges(found.text, found.length);
    found.info = &Classify(found.text, found.length);
    return found;
  }
  NameMemo& memo = *info.memo;
  found.text = memo.values[k];
  if (found.text == nullptr) return found;
  found.length = memo.valueLengths[k];
  found.escapes = memo.valueEscapes[k];
  if (memo.valueInfos[k] == nullptr) {
    const ElementInfo& classified = Classify(found.text, found.length);
    // The uncached classification is overwritten by the next one, so only a
    // cached one is remembered.
    if (&classified != &State->uncachedInfo) memo.valueInfos[k] = &classified;
    found.info = &classified;
  } else {
    found.info = memo.valueInfos[k];
  }
  return found;
}

bool InWordListFor(const ElementInfo& info, const char* list, const char* name) {
  NameMemo* memo = info.memo;
  if (memo == nullptr || list == nullptr) return InWordList(list, name);
  for (int k = 0; k < NameMemo::kEntries; ++k) {
    if (memo->wordLists[k] == list) return memo->inWordList[k];
  }
  int k = memo->nextWordList;
  memo->nextWordList = static_cast<unsigned char>((k + 1) % NameMemo::kEntries);
  memo->wordLists[k] = list;
  memo->inWordList[k] = InWordList(list, name);
  return memo->inWordList[k];
}

bool CodePointsEqualSlow(const NameText& name, const unsigned long* values, long count) {
  if (values == nullptr) return name.empty();
  const char* bytes = name.data();
  std::size_t size = name.size();
  std::size_t at = 0;
  for (long i = 0; i < count; ++i) {
    unsigned long c = values[i];
    if (c < 0x80) {
      if (at >= size || static_cast<unsigned char>(bytes[at]) != c) return false;
      ++at;
    } else {
      char encoded[4];
      std::size_t n = static_cast<std::size_t>(PutUtf8(encoded, c) - encoded);
      if (n > size - at || std::memcmp(bytes + at, encoded, n) != 0) return false;
      at += n;
    }
  }
  return at == size;
}

bool CodePointsAre(const unsigned long* values, long count, const char* word) {
  if (values == nullptr) return word[0] == '\0' && count == 0;
  long i = 0;
  for (; i < count && word[i] != '\0'; ++i) {
    unsigned long c = values[i];
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    if (c != static_cast<unsigned char>(word[i])) return false;
  }
  return i == count && word[i] == '\0';
}

void ApplySwitchAttribute(pair** attrs, long count) {
  if (attrs == nullptr) return;
  for (long i = 0; i < count; ++i) {
    const pair* a = attrs[i];
    if (a == nullptr) return;
    if (!CodePointsAre(a->name, a->namelen, "switch")) continue;
    // Only the first switch attribute counts; an empty value matches nothing.
    bool none = a->vallen > 0 && CodePointsAre(a->val, a->vallen, "none");
    bool noFull = none || (a->vallen > 0 && CodePointsAre(a->val, a->vallen, "nofull"));
    bool noMin = none || (a->vallen > 0 && CodePointsAre(a->val, a->vallen, "nomin"));
    if (noFull && FullTagging) {
      FullTagging = false;
      State->SavedFullTagging = true;
    }
    if (noMin && Minimizing) {
      Minimizing = false;
      State->SavedMinimizing = true;
    }
    return;
  }
}

void RestoreModes() {
  if (State->SavedFullTagging) {
    State->SavedFullTagging = false;
    FullTagging = true;
  }
  if (State->SavedMinimizing) {
    State->SavedMinimizing = false;
    Minimizing = true;
  }
}

namespace {

// What each symbol character stands for, split once per file so that the
// text scan reads a table instead of the settings.
void LoadSymbols() {
  if (State->WikiSymbols == nullptr) return;
  char key[2] = {0, 0};
  for (int c = 0x21; c < 0x7F; ++c) {
    // Only punctuation can be a symbol, and the backslash escapes symbols.
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || c == '\\') continue;
    key[0] = static_cast<char>(c);
    const char* value = WordText(State->WikiSymbols->Find(key));
    if (value == nullptr) continue;
    SymbolInfo& s = State->symbols[c];
    s.present = true;
    State->symbolMark[c] = 1;
    SymbolValue v = SplitSymbolValue(value);
    s.hasTag = v.hasTag;
    s.tag = v.tag;
    s.opening = v.opening;
    s.closing = v.closing;
    s.isCode = v.hasTag && IsCodeElement(v.tag.c_str());
    if (v.hasTag) {
      s.startTag = "<" + EscapeText(v.tag) + ">";
      s.endTag = "</" + EscapeText(v.tag) + ">";
    }
  }
}

void PrepareScanStops() {
  for (int kind = 0; kind < 4; ++kind) {
    unsigned char* stops = State->scanStops[kind];
    for (int c = 0; c < 128; ++c) {
      // The value 0, a reference the parser refused, is written as nothing.
      stops[c] = (c == '<' || c == '>' || c == '&' || c == 0) ? kScanEscape : kScanPlain;
      if ((kind & 1) != 0 && State->symbolMark[c] != 0) stops[c] = kScanStop;
    }
    if ((kind & 2) != 0) stops[static_cast<unsigned char>('\n')] = kScanStop;
  }
}

}  // namespace

void PrepareConversion(const SettingsStore& settings) {
  State->settings = &settings;
  State->WikiSymbols = settings.GetSection("WikiSymbolReplacement", nullptr);
  State->WikiTags = settings.GetSection("WikiTagReplacement", nullptr);
  State->ElementTypes = settings.GetSection("ElementTypes", nullptr);
  State->CodeElements = settings.GetSection("CodeElements", nullptr);
  State->ShortTagContainers = settings.GetSection("ShortTagContainers", nullptr);
  State->WikiLessThan = settings.GetValue("WikiTagReplacement", "<");
  State->WikiGreaterThan = settings.GetValue("WikiTagReplacement", ">");
  State->elements.resize(1);
  LoadSymbols();
  PrepareScanStops();
  // Code text in angle brackets has symbols of its own when the "<" and ">"
  // symbols are one character whose value is a code element with the
  // brackets as its opening and closing text.
  const char* less = State->WikiLessThan;
  const char* greater = State->WikiGreaterThan;
  if (less != nullptr && greater != nullptr && less[0] != '\0' && less[1] == '\0' &&
      std::strcmp(less, greater) == 0) {
    unsigned char c = static_cast<unsigned char>(less[0]);
    const SymbolInfo& symbol = State->symbols[c & 0x7F];
    if (c < 0x80 && symbol.present && symbol.isCode && symbol.opening == "&lt;" &&
        symbol.closing == "&gt;") {
      State->angleSymbol = c;
    }
  }
}

void FinishConversion() {
  // Whatever still waits for an event that will not come is written as the
  // source wrote it.
  FinishMinimizing();
  CloseOpenStartTag();
  WritePendingWhole();
  FlushOutput();
  RestoreModes();
}

// ---- Minimizing: tags whose form waits for what follows ----

namespace {

Record& Rec(long id) {
  return State->records[id];
}

// A record's form is decided: its slots may be written out.
void Decide(Record& r, Form form) {
  r.form = form;
  State->pumpWanted = true;
}

bool IsSymbolChar(unsigned long c) {
  return c < 0x80 && State->symbolMark[c] != 0;
}

std::size_t HeldOffset() {
  return State->heldStart + State->held.size() + State->hold.used;
}

void StartHolding() {
  ConversionState& s = *State;
  if (s.holding) return;
  s.holding = true;
  s.realOut = Out;
  s.holdSink.target = &s.held;
  s.hold.sink = &s.holdSink;
  s.hold.used = 0;
  s.held.clear();
  s.heldStart = 0;
  s.written = 0;
  Out = &s.hold;
}

// Writes the held output up to offset to the real output. The bytes come
// from held (what the hold block handed on) and then from the hold block,
// whose unwritten rest moves to its front: that rest is what follows the
// first unfilled slot, as a rule a few bytes.
void EmitHeld(std::size_t offset) {
  ConversionState& s = *State;
  if (offset <= s.written) return;
  Out = s.realOut;
  std::size_t blockStart = s.heldStart + s.held.size();
  if (s.written < blockStart) {
    std::size_t end = offset < blockStart ? offset : blockStart;
    WriteRaw(s.held.data() + (s.written - s.heldStart), end - s.written);
    s.written = end;
  }
  if (offset > blockStart) {
    std::size_t from = s.written - blockStart;
    std::size_t to = offset - blockStart;
    WriteRaw(s.hold.bytes + from, to - from);
    std::size_t rest = s.hold.used - to;
    std::memmove(s.hold.bytes, s.hold.bytes + to, rest);
    s.hold.used = rest;
    s.held.clear();
    s.heldStart = offset;
    s.written = offset;
  } else if (s.written - s.heldStart >= 65536 && (s.written - s.heldStart) * 2 >= s.held.size()) {
    // What is written goes once it is most of the string.
    s.held.erase(0, s.written - s.heldStart);
    s.heldStart = s.written;
  }
  Out = &s.hold;
}

void EmitSlot(const Slot& slot, const Record& r) {
  switch (slot.role) {
    case SlotRole::Start:
      switch (r.form) {
        case Form::Short:
          WriteChar('<');
          WriteNameAs(r.shortName, r.shortLength, r.shortEscapes);
          WriteRaw(r.attributes);
          WriteLiteral("/>");
          break;
        case Form::Symbol:
          WriteChar(r.symbol);
          break;
        case Form::Tag:
          WriteChar('<');
          WriteRaw(r.name);
          WriteRaw(r.attributes);
          if (r.empty) {
            WriteLiteral("/>");
          } else {
            WriteChar('>');
          }
          break;
        default:
          break;
      }
      break;
    case SlotRole::End:
      if (r.form == Form::Symbol) {
        WriteChar(r.symbol);
      } else if (r.form == Form::Tag && !r.empty) {
        WriteLiteral("</");
        WriteRaw(r.name);
        WriteChar('>');
      }
      break;
    case SlotRole::JoinEnd:
      if (r.joins[static_cast<std::size_t>(slot.join)].failed) {
        WriteLiteral("</");
        WriteRaw(r.name);
        WriteChar('>');
      }
      break;
    case SlotRole::JoinStart:
      if (r.joins[static_cast<std::size_t>(slot.join)].failed) {
        WriteChar('<');
        WriteRaw(r.name);
        WriteChar('>');
      }
      break;
  }
}

void ClearRecord(Record& r) {
  // Cleared byte by byte and given the defaults that are not zero: faster
  // than building a fresh record, and records are made per tag.
  RecordFacts& facts = r;
  std::memset(static_cast<void*>(&facts), 0, sizeof facts);
  facts.startSlot = -1;
  facts.endSlot = -1;
  facts.lead.child = -1;
  r.name.clear();
  r.attributes.clear();
  r.joins.clear();
}

bool ChildIsSymbol(const LeadInfo& l) {
  if (l.childCode) return l.codeSymbol;
  return l.child >= 0 && Rec(l.child).form == Form::Symbol;
}

// Whether full tagging opens the paragraph it adds exactly where the
// dropped <p> stood: before the first character of a text that starts
// with a visible one (a symbol counts), or before an inline tag, which it
// opens in front of the newlines and tabs that end the text before it.
bool DropStartOk(const Record& r) {
  const LeadInfo& l = r.lead;
  switch (l.lead) {
    case Lead::Text:
      return l.textOk;
    case Lead::Child:
      if (ChildIsSymbol(l)) return true;
      return l.childInline && !r.beforeEndsNlTab;
    case Lead::SpacesChild:
      // The newlines and tabs stand inside the paragraph: only an inline tag
      // puts its start in front of them.
      if (!l.spacesOk || r.beforeEndsNlTab || !l.childInline) return false;
      return l.childCode ? !l.codeSymbol : true;
    default:
      return false;
  }
}

// Whether full tagging splits the text at the blank line before a joined
// paragraph: only where text follows the run in the same text.
bool JoinOk(const JoinInfo& j) {
  switch (j.lead.lead) {
    case Lead::Text:
      return j.lead.textOk;
    case Lead::Child:
      return ChildIsSymbol(j.lead);
    default:
      return false;
  }
}

// Whether an end tag written after the paragraph's text, or a block start
// tag, closes the paragraph full tagging opened exactly where </p> stood.
bool DropEndOk(const Record& g, const MinEvent& ev, bool parentItem) {
  switch (ev.kind) {
    case EventKind::Start:
      // A block start ends the paragraph before the newlines and tabs that
      // end its text: they must be what followed </p>.
      if (!ev.block || ev.mayVanish) return false;
      if (g.afterSeen && (!g.afterNlTab || g.afterSplits)) return false;
      return !g.tailEndsNlTab;
    case EventKind::End:
      // The end of the block writes the text before the paragraph's end, so
      // nothing may stand between </p> and it; a short item's end is
      // written before the trailing newlines and tabs.
      if (ev.depth != g.parentDepth || g.afterSeen) return false;
      return !parentItem || !g.tailEndsNlTab;
    default:
      return false;
  }
}

}  // namespace

void AppendSink::Write(const char* data, std::size_t size) {
  target->append(data, size);
}

LeadInfo* LeadOf(const OpenElement& e) {
  if (e.record < 0) return nullptr;
  Record& r = Rec(e.record);
  if (r.kind != RecordKind::Paragraph) return nullptr;
  if (e.join == 0) return &r.lead;
  return &r.joins[static_cast<std::size_t>(e.join - 1)].lead;
}

long NewRecord(RecordKind kind) {
  long id = State->records.Push();
  Record& r = Rec(id);
  ClearRecord(r);
  r.kind = kind;
  return id;
}

long NewSlot(long record, SlotRole role, int join) {
  StartHolding();
  long id = State->slots.Push();
  Slot& slot = State->slots[id];
  slot.offset = HeldOffset();
  slot.record = record;
  slot.role = role;
  slot.join = join;
  ++Rec(record).slotsLeft;
  return id;
}

void TailAppend(const unsigned long* text, long length) {
  if (text == nullptr || length <= 0) return;
  TextTail& t = State->tail;
  t.segmentStart = false;
  t.last = text[length - 1];
  if (t.allSpace) {
    for (long i = 0; i < length; ++i) {
      if (!IsAsciiSpace(text[i])) {
        t.allSpace = false;
        break;
      }
    }
  }
  long run = 0;
  while (run < length && text[length - 1 - run] == '\n') ++run;
  std::size_t n = static_cast<std::size_t>(length);
  t.newlines = run == length ? t.newlines + n : static_cast<std::size_t>(run);
  t.length = t.length + n;
}

void SetDirectContent(OpenElement& e, bool on) {
  if (e.directContent == on) return;
  e.directContent = on;
  State->autoOpen += on ? 1 : -1;
}

void LeaveMinimizing(OpenElement& e) {
  ConversionState& s = *State;
  SetDirectContent(e, false);
  if (e.opensParagraph) {
    e.opensParagraph = false;
    --s.autoOpen;
  }
  if (e.countsSymbol) {
    e.countsSymbol = false;
    --s.symbolOpen[e.symbolChar];
  }
  if (e.countsCode) {
    e.countsCode = false;
    --s.codeOpen;
  }
  e.record = -1;
  e.codeHeld = false;
  e.codeText = false;
}

void ResolveParagraph(long id) {
  Record& r = Rec(id);
  if (r.form != Form::Pending || !r.groupDone) return;
  bool joinsOk = true;
  for (const JoinInfo& j : r.joins) joinsOk = joinsOk && JoinOk(j);
  r.dropOk = r.canDrop && !r.forced && !r.empty && !r.contentFail && r.dropEndOk && joinsOk &&
             DropStartOk(r);
  if (r.dropOk) {
    // An inline first child after newlines and tabs stays a tag: it is what
    // puts the paragraph's start in front of them.
    if (r.lead.lead == Lead::SpacesChild && r.lead.child >= 0 &&
        Rec(r.lead.child).form == Form::Symbol) {
      Rec(r.lead.child).form = Form::Tag;
    }
    Decide(r, Form::Drop);
    return;
  }
  if (r.canShort && !r.forced) {
    if (!r.itemDone) return;  // the item side decides
    if (r.itemOk) {
      Decide(r, Form::Short);
      return;
    }
  }
  Decide(r, Form::Tag);
  // Joins full tagging splits stay joined inside the paragraph written as
  // tags; the others get their paragraph's end and start tags.
  for (JoinInfo& j : r.joins) j.failed = !JoinOk(j);
}

void ResolveSymbol(long id, const unsigned long* next) {
  Record& r = Rec(id);
  if (r.form != Form::Pending) return;
  bool ok = !r.symbolFail && r.startOk && !r.empty && !r.forced;
  if (ok && !r.endSegment) {
    // The closing symbol counts unless a backslash stands before it or it
    // stands between two word characters; a symbol character before it
    // would be read as the closing symbol.
    ok = r.last != '\\' && !IsSymbolChar(r.last) &&
         !(next != nullptr && IsWordCodePoint(r.last) && IsWordCodePoint(*next));
  }
  // After the closing symbol a new segment starts: a symbol character there
  // would be read as a symbol.
  if (ok && next != nullptr && IsSymbolChar(*next)) ok = false;
  Decide(r, ok ? Form::Symbol : Form::Tag);
}

void ResolveChain(const MinEvent& ev) {
  ConversionState& s = *State;
  auto closes = [&ev](const Record& r) {
    // An end tag written as it stands closes every short element inside its
    // element; a start tag those whose ends list names every form it may
    // be written in.
    if (ev.kind == EventKind::End) return ev.endWritten;
    if (ev.kind != EventKind::Start || ev.mayVanish || r.ends == nullptr) return false;
    if (!InWordListFor(*ev.info, r.ends, ev.name)) return false;
    return ev.shortName == nullptr || InWordListFor(*ev.shortInfo, r.ends, ev.shortName);
  };
  // Full tagging writes the short elements' end tags together, in front of
  // the newlines and tabs that end the pending text.
  bool afterOk = !s.chainText || (s.chainNlTab && !s.chainSplits);
  bool outerKept = false;
  for (std::size_t k = s.chain.size(); k-- > 0;) {
    long id = s.chain[k];
    Record& r = Rec(id);
    r.itemDone = true;
    if (r.kind == RecordKind::Paragraph && r.dropOk) continue;  // no short element to full tagging
    bool ok = !r.itemFail && !r.forced && !r.tailEndsNlTab;
    // Inside an item kept as tags, the short elements close at its end tag.
    if (!outerKept) ok = ok && afterOk && closes(r);
    r.itemOk = ok;
    if (!ok) outerKept = true;
    if (r.kind == RecordKind::Item) {
      Decide(r, ok ? Form::Short : Form::Tag);
    } else {
      ResolveParagraph(id);
    }
  }
  s.chain.clear();
  s.chainText = false;
  s.chainNlTab = false;
  s.chainSplits = false;
}

void DeliverToWaiting(const MinEvent& ev) {
  ConversionState& s = *State;
  bool text = ev.kind == EventKind::Text && ev.text != nullptr && ev.length > 0;
  if (s.awaitSymbol >= 0) {
    long id = s.awaitSymbol;
    s.awaitSymbol = -1;
    ResolveSymbol(id, text ? ev.text : nullptr);
  }
  // What a text after an end tag is made of: newlines only, newlines and
  // tabs, and a blank line inside that full tagging would split.
  bool newlinesOnly = false, nlTab = false, splits = false;
  if (text && (s.awaitGroup >= 0 || !s.chain.empty())) {
    newlinesOnly = true;
    nlTab = true;
    long run = 0;
    bool afterRun = false;
    for (long i = 0; i < ev.length; ++i) {
      unsigned long c = ev.text[i];
      if (c != '\n') newlinesOnly = false;
      if (c != '\n' && c != '\t') nlTab = false;
      if (c == '\n') {
        ++run;
      } else {
        if (run >= 2) afterRun = true;
        run = 0;
      }
    }
    splits = afterRun;
    newlinesOnly = newlinesOnly && ev.length >= 2;
  }
  if (s.awaitGroup >= 0) {
    Record& g = Rec(s.awaitGroup);
    if (text && !g.afterSeen) {
      g.afterSeen = true;
      g.afterNewlinesOnly = newlinesOnly;
      g.afterNlTab = nlTab;
      g.afterSplits = splits;
    } else {
      long id = s.awaitGroup;
      s.awaitGroup = -1;
      bool parentItem = g.parentDepth > 0 && g.parentDepth <= s.ElementDepth &&
                        s.elements[g.parentDepth].itemCandidate;
      g.dropEndOk = g.canDrop && DropEndOk(g, ev, parentItem);
      g.groupDone = true;
      ResolveParagraph(id);
    }
  }
  if (!s.chain.empty() && !ev.joinsChain) {
    if (text) {
      s.chainText = true;
      s.chainNlTab = nlTab;
      s.chainSplits = splits;
    } else {
      ResolveChain(ev);
    }
  }
}

void PumpHeld() {
  ConversionState& s = *State;
  s.pumpWanted = false;
  if (!s.holding) return;
  while (!s.slots.Empty()) {
    Slot& slot = s.slots[s.slots.First()];
    Record& r = Rec(slot.record);
    if (r.form == Form::Pending) break;
    EmitHeld(slot.offset);
    Out = s.realOut;
    EmitSlot(slot, r);
    Out = &s.hold;
    --r.slotsLeft;
    s.slots.PopFront();
  }
  while (!s.records.Empty()) {
    const Record& r = Rec(s.records.First());
    if (r.form == Form::Pending || r.slotsLeft > 0) break;
    s.records.PopFront();
  }
  if (!s.slots.Empty()) {
    EmitHeld(s.slots[s.slots.First()].offset);
    return;
  }
  // Nothing waits: the rest goes out, and output is written directly again.
  EmitHeld(HeldOffset());
  Out = s.realOut;
  s.hold.used = 0;
  s.held.clear();
  s.heldStart = 0;
  s.written = 0;
  s.holding = false;
}

void ForceAll() {
  ConversionState& s = *State;
  for (long d = 1; d <= s.ElementDepth; ++d) {
    OpenElement& e = s.elements[d];
    if (e.codeHeld) ReleaseCode(e);
    if (e.record >= 0) {
      // The element's end tag is written as it stands.
      e.record = -1;
      if (e.opensParagraph) {
        e.opensParagraph = false;
        --s.autoOpen;
      }
    }
  }
  for (long id = s.records.First(); id < s.records.Next(); ++id) {
    Record& r = Rec(id);
    if (r.form != Form::Pending) continue;
    r.forced = true;
    Decide(r, Form::Tag);
    for (JoinInfo& j : r.joins) j.failed = !JoinOk(j);
  }
  s.awaitSymbol = -1;
  s.awaitGroup = -1;
  s.chain.clear();
  s.chainText = false;
  PumpHeld();
}

void FinishMinimizing() {
  ConversionState& s = *State;
  if (!s.holding && s.awaitSymbol < 0 && s.awaitGroup < 0 && s.chain.empty() && s.codeOpen == 0) {
    return;
  }
  Deliver(MinEvent());
  ForceAll();
}
