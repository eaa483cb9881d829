// Per-file conversion state, element classification, the root element's
// "switch" attribute, and the start and end of one file's conversion.
#include "state.h"

#include <cstring>

bool FullTagging = true;
bool Minimizing = false;
FILE* OutputStream = nullptr;

ConversionState State;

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
  const char* type = FindText(State.ElementTypes, name);
  if (type != nullptr) {
    // The type words match exactly: "Inline" is no type word, so a block.
    if (std::strcmp(type, "text") == 0) {
      info.type = ElementType::Text;
    } else if (std::strcmp(type, "inline") == 0) {
      info.type = ElementType::Inline;
    }
  }
  const char* code = FindText(State.CodeElements, name);
  info.isCode = code != nullptr;
  info.isInlineCode = code != nullptr && StrCmpI(code, "inline") == 0;
  info.wikiSymbol = FindText(State.WikiTags, name);
  const char* kind = FindText(State.ShortTagContainers, name);
  if (kind != nullptr && State.settings != nullptr) {
    const SettingsStore& s = *State.settings;
    info.containerKind = kind;
    info.fullConverts = s.GetFlag("vokFullTaggingOptions", "sConvert", kind);
    info.minConverts = s.GetFlag("vokTagMinimizingOptions", "sToShortTagsConvert", kind);
    info.shortReplacements = s.GetSection("ShortTagReplacement", kind);
    info.shortEnds = s.GetSection("ShortTagEnds", kind);
    info.longReplacements = s.GetSection("LongTagReplacement", kind);
  }
}

}  // namespace

const ElementInfo& Classify(const char* name, std::size_t length) {
  std::string& key = State.keyBuf;
  key.resize(length);
  std::size_t hash = 14695981039346656037ull & ~std::size_t(0);
  for (std::size_t i = 0; i < length; ++i) {
    char c = LowerAscii(name[i]);
    key[i] = c;
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  std::vector<ConversionState::CacheSlot>& table = State.infoCache;
  if (table.empty()) table.resize(kInfoCacheSlots);
  std::size_t mask = kInfoCacheSlots - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    ConversionState::CacheSlot& slot = table[i];
    if (!slot.used) {
      if (State.infoCacheUsed >= kInfoCacheLimit) break;
      slot.used = true;
      slot.hash = hash;
      slot.key = key;
      ComputeInfo(key.c_str(), slot.info);
      ++State.infoCacheUsed;
      return slot.info;
    }
    if (slot.hash == hash && slot.key == key) return slot.info;
  }
  ComputeInfo(key.c_str(), State.uncachedInfo);
  return State.uncachedInfo;
}

ElementType GetElementType(const char* name) {
  if (name == nullptr) return ElementType::None;
  return Classify(name, std::strlen(name)).type;
}

bool IsCodeElement(const char* name) {
  if (name == nullptr) return false;
  return Classify(name, std::strlen(name)).isCode;
}

bool NameIs(const std::string& name, const char* word) {
  std::size_t n = std::strlen(word);
  if (name.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (LowerAscii(name[i]) != LowerAscii(word[i])) return false;
  }
  return true;
}

bool CodePointsEqual(const std::string& name, const unsigned long* values, long count) {
  if (values == nullptr) return name.empty();
  std::size_t at = 0;
  for (long i = 0; i < count; ++i) {
    unsigned long c = values[i];
    if (c < 0x80) {
      if (at >= name.size() || static_cast<unsigned char>(name[at]) != c) return false;
      ++at;
    } else {
      char bytes[4];
      std::size_t n = static_cast<std::size_t>(PutUtf8(bytes, c) - bytes);
      if (name.compare(at, n, bytes, n) != 0) return false;
      at += n;
    }
  }
  return at == name.size();
}

const ContainerFrame* ActiveContainer() {
  if (State.containers.empty() || !State.containers.back().converting) return nullptr;
  return &State.containers.back();
}

long ContainerDepth() {
  const ContainerFrame* frame = ActiveContainer();
  return frame != nullptr ? frame->depth : 0;
}

void ResolveHeldParagraphEnd() {
  State.ParagraphEndHeld = false;
  if (State.ParagraphUnwrapped) {
    // The paragraph's <p> was dropped, so its end goes too.
    State.ParagraphUnwrapped = false;
    return;
  }
  WriteRaw("</p>");
}

namespace {

// ASCII case-insensitive comparison of a code-point string with a word.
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

}  // namespace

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
      State.SavedFullTagging = true;
    }
    if (noMin && Minimizing) {
      Minimizing = false;
      State.SavedMinimizing = true;
    }
    return;
  }
}

void RestoreModes() {
  if (State.SavedFullTagging) {
    State.SavedFullTagging = false;
    FullTagging = true;
  }
  if (State.SavedMinimizing) {
    State.SavedMinimizing = false;
    Minimizing = true;
  }
}

namespace {

void ResetState() {
  State.settings = nullptr;
  State.ElementDepth = 0;
  State.StartTagOpen = false;
  State.PendingText.clear();
  State.scratch.clear();
  State.PendingPresent = false;
  State.CodeDepth = 0;
  State.AutoParagraphDepth = 0;
  State.ParagraphEndHeld = false;
  State.ParagraphUnwrapped = false;
  State.HeldSymbols.clear();
  State.HeldPresent = false;
  State.AngleCodeOpen = false;
  State.WikiLessThan = nullptr;
  State.WikiGreaterThan = nullptr;
  State.WikiSymbols = nullptr;
  State.WikiTags = nullptr;
  State.ElementTypes = nullptr;
  State.CodeElements = nullptr;
  State.ShortTagContainers = nullptr;
  State.containers.clear();
  State.openSymbols.clear();
  State.rootDepths.clear();
  for (ConversionState::CacheSlot& slot : State.infoCache) slot.used = false;
  State.infoCacheUsed = 0;
  for (SymbolInfo& s : State.symbols) s = SymbolInfo();
  for (unsigned char& m : State.symbolMark) m = 0;
  if (State.elements.empty()) State.elements.resize(1);
}

// What each symbol character stands for, split once per file so that the
// text scan reads a table instead of the settings.
void LoadSymbols() {
  if (State.WikiSymbols == nullptr) return;
  char key[2] = {0, 0};
  for (int c = 0x21; c < 0x7F; ++c) {
    // Only punctuation can be a symbol, and the backslash escapes symbols.
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || c == '\\') continue;
    key[0] = static_cast<char>(c);
    const char* value = WordText(State.WikiSymbols->Find(key));
    if (value == nullptr) continue;
    SymbolInfo& s = State.symbols[c];
    s.present = true;
    State.symbolMark[c] = 1;
    SymbolValue v = SplitSymbolValue(value);
    s.hasTag = v.hasTag;
    s.tag = v.tag;
    s.opening = v.opening;
    s.closing = v.closing;
    s.isCode = v.hasTag && IsCodeElement(v.tag.c_str());
  }
}

void PrepareScanStops() {
  for (int kind = 0; kind < 4; ++kind) {
    unsigned char* stops = State.scanStops[kind];
    for (int c = 0; c < 128; ++c) {
      stops[c] = (c == '<' || c == '>' || c == '&') ? kScanEscape : kScanPlain;
      if ((kind & 1) != 0 && State.symbolMark[c] != 0) stops[c] = kScanStop;
    }
    if ((kind & 2) != 0) stops[static_cast<unsigned char>('\n')] = kScanStop;
  }
}

}  // namespace

void BeginConversion(SettingsStore& settings) {
  DiscardOutput();
  ResetState();
  State.settings = &settings;
  State.WikiSymbols = settings.GetSection("WikiSymbolReplacement", nullptr);
  State.WikiTags = settings.GetSection("WikiTagReplacement", nullptr);
  State.ElementTypes = settings.GetSection("ElementTypes", nullptr);
  State.CodeElements = settings.GetSection("CodeElements", nullptr);
  State.ShortTagContainers = settings.GetSection("ShortTagContainers", nullptr);
  State.WikiLessThan = settings.GetValue("WikiTagReplacement", "<");
  State.WikiGreaterThan = settings.GetValue("WikiTagReplacement", ">");
  LoadSymbols();
  PrepareScanStops();
}

void EndConversion() {
  // The source closed a held paragraph itself, so its end is written (or
  // dropped with its unwrapped start) before the text that followed it.
  if (State.ParagraphEndHeld) ResolveHeldParagraphEnd();
  CloseOpenStartTag();
  FlushHeldSymbols();
  WritePendingWhole();
  FlushOutput();
  ResetState();
  RestoreModes();
}

std::size_t EncodeUtf8(const unsigned long* values, long count, std::string& out) {
  out.clear();
  if (values == nullptr) return 0;
  for (long i = 0; i < count; ++i) {
    unsigned long c = values[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      char bytes[4];
      char* end = PutUtf8(bytes, c);
      out.append(bytes, static_cast<std::size_t>(end - bytes));
    }
  }
  return out.size();
}

void AppendEscaped(TextBuffer& out, const unsigned long* values, long from, long to) {
  if (to <= from) return;
  // At most six bytes per code point: "&quot;" or a four-byte character.
  char* p = out.Reserve(static_cast<std::size_t>(to - from) * 6);
  for (long i = from; i < to; ++i) {
    unsigned long c = values[i];
    if (c < 0x80 && c != '<' && c != '>' && c != '&') {
      *p++ = static_cast<char>(c);
    } else {
      p = PutEscaped(p, c, false);
    }
  }
  out.Commit(p);
}
