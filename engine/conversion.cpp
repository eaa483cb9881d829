// Per-file conversion state, element classification, the root element's
// "switch" attribute, and the start and end of one file's conversion.
#include "conversion.h"

#include <cstring>

// The classification cache holds every name of an ordinary vocabulary; a
// document that invents more names than this is classified without caching,
// so the cache never grows with the document.
constexpr std::size_t kInfoCacheLimit = 512;
constexpr std::size_t kInfoCacheSlots = 1024;  // a power of two, twice the limit

static const char* FindText(const NameList* list, const char* key) {
  if (list == nullptr) return nullptr;
  return WordText(list->Find(key));
}

inline void ConversionState::ComputeInfo(const char* name, ElementInfo& info) {
  info = ElementInfo();
  const char* type = FindText(ElementTypes, name);
  if (type != nullptr) {
    // The type words match exactly: "Inline" is no type word, so a block.
    if (std::strcmp(type, "text") == 0) {
      info.type = ElementType::Text;
    } else if (std::strcmp(type, "inline") == 0) {
      info.type = ElementType::Inline;
    }
  }
  const char* code = FindText(CodeElements, name);
  info.isCode = code != nullptr;
  info.isInlineCode = code != nullptr && StrCmpI(code, "inline") == 0;
  info.isP = (name[0] == 'p' || name[0] == 'P') && name[1] == '\0';
  info.wikiSymbol = FindText(WikiTags, name);
  if (info.wikiSymbol != nullptr) {
    info.wikiSymbolLength = std::strlen(info.wikiSymbol);
    info.wikiSymbolEscapes = EscapingChanges(info.wikiSymbol, info.wikiSymbolLength);
  }
  const char* kind = FindText(ShortTagContainers, name);
  if (kind != nullptr && settings != nullptr) {
    const SettingsStore& s = *settings;
    info.containerKind = kind;
    info.fullConverts = s.GetFlag("vokFullTaggingOptions", "sConvert", kind, flags);
    info.minConverts = s.GetFlag("vokTagMinimizingOptions", "sToShortTagsConvert", kind, flags);
    info.shortReplacements = s.GetSection("ShortTagReplacement", kind);
    info.shortEnds = s.GetSection("ShortTagEnds", kind);
    info.longReplacements = s.GetSection("LongTagReplacement", kind);
  }
}

// Whether key (lower case) is name in any letter case.
static bool SameNameLower(const std::string& key, const char* name, std::size_t length) {
  if (key.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(key[i]) != LowerAscii(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

const ElementInfo& ConversionState::Classify(const char* name, std::size_t length) {
  // The name is hashed as if lower-cased; it is copied only when it enters
  // the cache.
  std::size_t hash = 14695981039346656037ull & ~std::size_t(0);
  for (std::size_t i = 0; i < length; ++i) {
    hash = (hash ^ LowerAscii(static_cast<unsigned char>(name[i]))) * 1099511628211ull;
  }
  std::vector<ConversionState::CacheSlot>& table = infoCache;
  if (table.empty()) table.resize(kInfoCacheSlots);
  std::size_t mask = kInfoCacheSlots - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    ConversionState::CacheSlot& slot = table[i];
    if (!slot.used) {
      if (infoCacheUsed >= kInfoCacheLimit) break;
      slot.used = true;
      slot.hash = hash;
      slot.key.resize(length);
      for (std::size_t k = 0; k < length; ++k) {
        slot.key[k] = static_cast<char>(LowerAscii(static_cast<unsigned char>(name[k])));
      }
      ComputeInfo(slot.key.c_str(), slot.info);
      slot.info.nameEscapes = EscapingChanges(slot.key.data(), length);
      slot.memo = NameMemo();
      slot.info.memo = &slot.memo;
      ++infoCacheUsed;
      return slot.info;
    }
    if (slot.hash == hash && SameNameLower(slot.key, name, length)) return slot.info;
  }
  std::string& key = keyBuf;
  key.resize(length);
  for (std::size_t k = 0; k < length; ++k) {
    key[k] = static_cast<char>(LowerAscii(static_cast<unsigned char>(name[k])));
  }
  ComputeInfo(key.c_str(), uncachedInfo);
  uncachedInfo.nameEscapes = EscapingChanges(key.data(), length);
  return uncachedInfo;
}

ElementType ConversionState::GetElementType(const char* name) {
  if (name == nullptr) return ElementType::None;
  return Classify(name, std::strlen(name)).type;
}

bool ConversionState::IsCodeElement(const char* name) {
  if (name == nullptr) return false;
  return Classify(name, std::strlen(name)).isCode;
}

// The memo entry of list for the name, made on first use; -1 without a memo.
static int MemoEntry(const ElementInfo& info, const NameList* list, const char* name) {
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

const char* FindFor(const ElementInfo& info, const NameList* list, const char* name) {
  if (list == nullptr) return nullptr;
  int k = MemoEntry(info, list, name);
  return k >= 0 ? info.memo->values[k] : WordText(list->Find(name));
}

FoundName ConversionState::FindNameFor(const ElementInfo& info, const NameList* list,
                                       const char* name) {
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
    if (&classified != &uncachedInfo) memo.valueInfos[k] = &classified;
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

void ConversionState::ApplySwitchAttribute(pair** attrs, long count) {
  if (attrs == nullptr) return;
  for (long i = 0; i < count; ++i) {
    const pair* a = attrs[i];
    if (a == nullptr) return;
    if (!CodePointsAre(a->name, a->namelen, "switch")) continue;
    // Only the first switch attribute counts; an empty value matches nothing.
    bool none = a->vallen > 0 && CodePointsAre(a->val, a->vallen, "none");
    bool noFull = none || (a->vallen > 0 && CodePointsAre(a->val, a->vallen, "nofull"));
    bool noMin = none || (a->vallen > 0 && CodePointsAre(a->val, a->vallen, "nomin"));
    if (!noFull && !noMin) ReportUnknownSwitch(a->val, a->vallen);
    if (noFull && FullTagging) {
      FullTagging = false;
      SavedFullTagging = true;
    }
    if (noMin && Minimizing) {
      Minimizing = false;
      SavedMinimizing = true;
    }
    return;
  }
}

void ConversionState::RestoreModes() {
  if (SavedFullTagging) {
    SavedFullTagging = false;
    FullTagging = true;
  }
  if (SavedMinimizing) {
    SavedMinimizing = false;
    Minimizing = true;
  }
}

// What each symbol character stands for, split once per file so that the
// text scan reads a table instead of the settings.
inline void ConversionState::LoadSymbols() {
  if (WikiSymbols == nullptr) return;
  char key[2] = {0, 0};
  for (int c = 0x21; c < 0x7F; ++c) {
    // Only punctuation can be a symbol, and the backslash escapes symbols.
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || c == '\\') continue;
    key[0] = static_cast<char>(c);
    const char* value = WordText(WikiSymbols->Find(key));
    if (value == nullptr) continue;
    SymbolInfo& s = symbols[c];
    s.present = true;
    symbolMark[c] = 1;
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

inline void ConversionState::PrepareScanStops() {
  for (int kind = 0; kind < 4; ++kind) {
    unsigned char* stops = scanStops[kind];
    for (int c = 0; c < 128; ++c) {
      // The value 0, a reference the parser refused, is written as nothing.
      stops[c] = (c == '<' || c == '>' || c == '&' || c == 0) ? kScanEscape : kScanPlain;
      if ((kind & 1) != 0 && symbolMark[c] != 0) stops[c] = kScanStop;
    }
    if ((kind & 2) != 0) stops[static_cast<unsigned char>('\n')] = kScanStop;
  }
}

void ConversionState::PrepareConversion(const SettingsStore& store) {
  settings = &store;
  WikiSymbols = store.GetSection("WikiSymbolReplacement", nullptr);
  WikiTags = store.GetSection("WikiTagReplacement", nullptr);
  ElementTypes = store.GetSection("ElementTypes", nullptr);
  CodeElements = store.GetSection("CodeElements", nullptr);
  ShortTagContainers = store.GetSection("ShortTagContainers", nullptr);
  WikiLessThan = store.GetValue("WikiTagReplacement", "<");
  WikiGreaterThan = store.GetValue("WikiTagReplacement", ">");
  elements.resize(1);
  LoadSymbols();
  PrepareScanStops();
  // Code text in angle brackets has symbols of its own when the "<" and ">"
  // symbols are one character whose value is a code element with the
  // brackets as its opening and closing text.
  const char* less = WikiLessThan;
  const char* greater = WikiGreaterThan;
  if (less != nullptr && greater != nullptr && less[0] != '\0' && less[1] == '\0' &&
      std::strcmp(less, greater) == 0) {
    unsigned char c = static_cast<unsigned char>(less[0]);
    const SymbolInfo& symbol = symbols[c & 0x7F];
    if (c < 0x80 && symbol.present && symbol.isCode && symbol.opening == "&lt;" &&
        symbol.closing == "&gt;") {
      angleSymbol = c;
    }
  }
}

void ConversionState::FinishConversion() {
  // Whatever still waits for an event that will not come is written as the
  // source wrote it.
  FinishMinimizing();
  CloseOpenStartTag();
  WritePendingWhole();
  FlushOutput();
  RemoveGate();
  RestoreModes();
}

// ---- Minimizing: tags whose form waits for what follows ----

inline Record& ConversionState::Rec(long id) {
  return records[id];
}

inline bool ConversionState::IsSymbolChar(unsigned long c) {
  return c < 0x80 && symbolMark[c] != 0;
}

// Where the next byte written goes, counted from the start of the gate.
inline std::size_t ConversionState::Position() {
  return gateTaken + Out->used;
}

// The text a decided slot is to have, appended to out.
inline void ConversionState::SlotText(const Slot& slot, const Record& r, std::string& out) {
  auto endTag = [&r, &out]() { out.append("</").append(r.name).append(">"); };
  switch (slot.role) {
    case SlotRole::Start:
      switch (r.form) {
        case Form::Short:
          out.append("<");
          if (r.shortEscapes) {
            out.append(EscapeText(std::string(r.shortName, r.shortLength)));
          } else {
            out.append(r.shortName, r.shortLength);
          }
          out.append(r.attributes).append("/>");
          break;
        case Form::Symbol:
          out.push_back(r.symbol);
          break;
        case Form::Tag:
          out.append("<").append(r.name).append(r.attributes).append(r.empty ? "/>" : ">");
          break;
        default:
          break;
      }
      break;
    case SlotRole::End:
      if (r.form == Form::Symbol) {
        out.push_back(r.symbol);
      } else if (r.form == Form::Tag && !r.empty) {
        if (r.endTag.empty()) {
          endTag();
        } else {
          out.append(r.endTag);
        }
      }
      break;
    case SlotRole::JoinEnd:
      // A short element needs no end: the next short tag ends it.
      if (r.joins[static_cast<std::size_t>(slot.join)].failed && r.form != Form::Short) endTag();
      break;
    case SlotRole::JoinStart:
      if (!r.joins[static_cast<std::size_t>(slot.join)].failed) break;
      if (r.form != Form::Short) {
        out.append("<").append(r.name).append(">");
      } else {
        // The joined paragraph has no attributes.
        out.append("<");
        if (r.shortEscapes) {
          out.append(EscapeText(std::string(r.shortName, r.shortLength)));
        } else {
          out.append(r.shortName, r.shortLength);
        }
        out.append("/>");
      }
      break;
  }
}

// Whether what was written for the slot is what its record decided.
inline bool ConversionState::AsWritten(const Slot& slot, const Record& r) {
  bool failed = (slot.role == SlotRole::JoinEnd || slot.role == SlotRole::JoinStart) &&
                r.joins[static_cast<std::size_t>(slot.join)].failed;
  switch (slot.role) {
    case SlotRole::Start:
      switch (slot.written) {
        case Written::Nothing:
          return r.form == Form::Drop;
        case Written::ShortTag:
          return r.form == Form::Short;
        case Written::Symbol:
          return r.form == Form::Symbol;
        default:
          return false;
      }
    case SlotRole::End:
      switch (slot.written) {
        case Written::Nothing:
          return r.form == Form::Drop || r.form == Form::Short || (r.form == Form::Tag && r.empty);
        case Written::Symbol:
          return r.form == Form::Symbol;
        case Written::EndTag:
          return r.form == Form::Tag && !r.empty;
        default:
          return false;
      }
    case SlotRole::JoinEnd:
      return slot.written == Written::Nothing ? !failed || r.form == Form::Short
                                              : failed && r.form != Form::Short;
    case SlotRole::JoinStart:
      return !failed;
  }
  return false;
}

inline void ConversionState::FinishSlot(long id, const Record& r) {
  ConversionState& s = *this;
  if (id < 0) return;
  Slot& slot = s.slots[id];
  if (slot.replaced) s.arenaLive -= slot.textLength;
  slot.decided = true;
  slot.replaced = false;
  if (AsWritten(slot, r)) return;
  slot.replaced = true;
  slot.textAt = s.arena.size();
  SlotText(slot, r, s.arena);
  slot.textLength = s.arena.size() - slot.textAt;
  s.arenaLive += slot.textLength;
}

// Hands bytes [base, base + size) of the output on, each decided slot among
// them with its text, up to the first slot not decided; returns how many
// bytes it took.
inline std::size_t ConversionState::Release(const char* data, std::size_t base, std::size_t size) {
  ConversionState& s = *this;
  std::size_t end = base + size;
  std::size_t from = 0;
  std::size_t cut = size;
  bool staged = false;
  while (!s.slots.Empty()) {
    const Slot& slot = s.slots[s.slots.First()];
    if (slot.offset >= end) break;
    if (!slot.decided || slot.offset + slot.length > end) {
      cut = slot.offset - base;
      break;
    }
    if (slot.replaced) {
      // Put together in the stage: what stands before the slot, its text.
      s.stage.append(data + from, slot.offset - base - from);
      s.stage.append(s.arena, slot.textAt, slot.textLength);
      s.arenaLive -= slot.textLength;
      from = slot.offset - base + slot.length;
      staged = true;
    }
    s.slots.PopFront();
  }
  if (staged) {
    s.stage.append(data + from, cut - from);
    s.gate.next->Write(s.stage.data(), s.stage.size());
    s.stage.clear();
  } else if (cut > 0) {
    s.gate.next->Write(data, cut);
  }
  if (s.arenaLive == 0) s.arena.clear();
  return cut;
}

void GateSink::Write(const char* data, std::size_t size) {
  owner->GateWrite(data, size);
}

inline void ConversionState::GateWrite(const char* data, std::size_t size) {
  ConversionState& s = *this;
  std::size_t base = s.gateTaken;
  s.gateTaken += size;
  if (!s.retained.empty()) {
    ReleaseRetained();
    if (!s.retained.empty()) {
      s.retained.append(data, size);
      if (s.retained.size() > kHeldLimit) s.overLimit = true;
      return;
    }
  }
  std::size_t taken = Release(data, base, size);
  if (taken < size) {
    s.retained.assign(data + taken, size - taken);
    s.retainedStart = base + taken;
  }
}

void ConversionState::ReleaseRetained() {
  ConversionState& s = *this;
  if (s.retained.empty()) return;
  std::size_t taken = Release(s.retained.data(), s.retainedStart, s.retained.size());
  s.retained.erase(0, taken);
  s.retainedStart += taken;
}

void ConversionState::RemoveGate() {
  ConversionState& s = *this;
  if (!s.gated) return;
  ReleaseRetained();
  Out->sink = s.gate.next;
  s.gated = false;
}

static void ClearRecord(Record& r) {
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
  r.endTag.clear();
}

inline bool ConversionState::ChildIsSymbol(const LeadInfo& l) {
  if (l.childCode) return l.codeSymbol;
  return l.child >= 0 && Rec(l.child).form == Form::Symbol;
}

// Whether full tagging opens the paragraph it adds exactly where the
// dropped <p> stood: before the first character of a text that starts
// with a visible one (a symbol counts), or before an inline tag; the white
// space before either stays in front of the paragraph, so white space that
// stood inside the dropped <p> would move out of it.
inline bool ConversionState::DropStartOk(const Record& r) {
  const LeadInfo& l = r.lead;
  switch (l.lead) {
    case Lead::Text:
      return l.textOk;
    case Lead::Child:
      return ChildIsSymbol(l) || l.childInline;
    default:
      return false;
  }
}

// Whether full tagging splits the text at the blank line before a joined
// paragraph: where text that does not lengthen the run follows it, or an
// inline element (or its symbol).
inline bool ConversionState::JoinOk(const JoinInfo& j) {
  switch (j.lead.lead) {
    case Lead::Text:
      return j.lead.textOk;
    case Lead::Child:
      return ChildIsSymbol(j.lead) || j.lead.childInline;
    default:
      return false;
  }
}

// Whether an end tag written after the paragraph's text, or a block start
// tag, closes the paragraph full tagging opened exactly where </p> stood.
static bool DropEndOk(const Record& g, const MinEvent& ev, bool parentItem) {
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

void AppendSink::Write(const char* data, std::size_t size) {
  target->append(data, size);
}

LeadInfo* ConversionState::LeadOf(const OpenElement& e) {
  if (e.record < 0) return nullptr;
  Record& r = Rec(e.record);
  // A paragraph that may be a short element has a lead only where it joins
  // the one before it.
  if (e.join == 0) return r.kind == RecordKind::Paragraph ? &r.lead : nullptr;
  return &r.joins[static_cast<std::size_t>(e.join - 1)].lead;
}

long ConversionState::NewRecord(RecordKind kind) {
  // Decided records at the front are no longer looked at: their slots have
  // their texts, and only older records point to newer ones.
  while (!records.Empty() && records[records.First()].form != Form::Pending) records.PopFront();
  long id = records.Push();
  if (records.Size() > kRecordLimit) overLimit = true;
  Record& r = Rec(id);
  ClearRecord(r);
  r.kind = kind;
  return id;
}

long ConversionState::NewSlot(SlotRole role, Written written, int join) {
  ConversionState& s = *this;
  if (!s.gated) {
    s.gate.next = Out->sink;
    s.gate.owner = this;
    Out->sink = &s.gate;
    s.gated = true;
    s.gateTaken = 0;
  }
  long id = s.slots.Push();
  Slot& slot = s.slots[id];
  slot.offset = Position();
  slot.length = 0;
  slot.role = role;
  slot.written = written;
  slot.join = join;
  slot.decided = false;
  slot.replaced = false;
  return id;
}

void ConversionState::SlotWritten(long slot) {
  Slot& s = slots[slot];
  s.length = Position() - s.offset;
}

void ConversionState::Decide(long id, Form form) {
  Record& r = Rec(id);
  r.form = form;
  // Joins full tagging splits stay joined; the others get their own tags.
  for (JoinInfo& j : r.joins) j.failed = !JoinOk(j);
  FinishSlot(r.startSlot, r);
  FinishSlot(r.endSlot, r);
  for (const JoinInfo& j : r.joins) {
    FinishSlot(j.endSlot, r);
    FinishSlot(j.startSlot, r);
  }
}

void ConversionState::TailAppend(const unsigned long* text, long length) {
  if (text == nullptr || length <= 0) return;
  TextTail& t = tail;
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

void ConversionState::SetDirectContent(OpenElement& e, bool on) {
  if (e.directContent == on) return;
  e.directContent = on;
  autoOpen += on ? 1 : -1;
}

void ConversionState::LeaveMinimizing(OpenElement& e) {
  ConversionState& s = *this;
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

void ConversionState::ResolveParagraph(long id) {
  Record& r = Rec(id);
  if (r.form != Form::Pending || !r.groupDone) return;
  bool joinsOk = true;
  for (const JoinInfo& j : r.joins) joinsOk = joinsOk && JoinOk(j);
  r.dropOk = r.canDrop && !r.forced && !r.empty && !r.contentFail && r.dropEndOk && joinsOk &&
             DropStartOk(r);
  if (r.dropOk) {
    Decide(id, Form::Drop);
    return;
  }
  if (r.canShort && !r.forced) {
    if (!r.itemDone) return;  // the item side decides
    if (r.itemOk) {
      Decide(id, Form::Short);
      return;
    }
  }
  // Joins full tagging splits stay joined inside the paragraph written as
  // tags; the others get their paragraph's end and start tags.
  for (JoinInfo& j : r.joins) j.failed = !JoinOk(j);
  Decide(id, Form::Tag);
}

void ConversionState::ResolveSymbol(long id, const unsigned long* next) {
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
  Decide(id, ok ? Form::Symbol : Form::Tag);
}

void ConversionState::ResolveChain(const MinEvent& ev) {
  ConversionState& s = *this;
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
      Decide(id, ok ? Form::Short : Form::Tag);
    } else {
      ResolveParagraph(id);
    }
  }
  s.chain.clear();
  s.chainText = false;
  s.chainNlTab = false;
  s.chainSplits = false;
}

void ConversionState::DeliverToWaiting(const MinEvent& ev) {
  ConversionState& s = *this;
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

void ConversionState::ForceAll() {
  ConversionState& s = *this;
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
    for (JoinInfo& j : r.joins) j.failed = !JoinOk(j);
    Decide(id, Form::Tag);
  }
  s.awaitSymbol = -1;
  s.awaitGroup = -1;
  s.chain.clear();
  s.chainText = false;
  s.overLimit = false;
  ReleaseRetained();
}

void ConversionState::FinishMinimizing() {
  ConversionState& s = *this;
  if (s.slots.Empty() && s.awaitSymbol < 0 && s.awaitGroup < 0 && s.chain.empty() &&
      s.codeOpen == 0) {
    return;
  }
  Deliver(MinEvent());
  ForceAll();
}
