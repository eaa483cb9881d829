// Element classification: what the settings say about an element name (its
// type, whether it is code or a container, its symbol), looked up once per
// name and document, and the lookups made once per name in a settings list.
#include <cstring>

#include "conversion.h"

// The classification cache holds every name of an ordinary vocabulary; a
// document that invents more names than this is classified without caching,
// so the cache never grows with the document.
constexpr std::size_t kInfoCacheLimit = 512;

// The index holds at most a quarter as many entries as it has slots; it
// starts with this many and doubles as the entries come, up to four times
// the limit.
constexpr std::size_t kInfoIndexFirstSlots = 64;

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

void ConversionState::GrowInfoIndex() {
  const std::size_t size = infoIndex.empty() ? kInfoIndexFirstSlots : infoIndex.size() * 2;
  std::vector<CacheIndexSlot> grown(size);
  for (CacheEntry& entry : infoCache) {
    std::size_t i = entry.hash & (size - 1);
    while (grown[i].entry != nullptr) i = (i + 1) & (size - 1);
    grown[i].hash = entry.hash;
    grown[i].entry = &entry;
  }
  infoIndex.swap(grown);
  infoIndexMask = size - 1;
}

// Enters a name the cache does not hold; the index is grown first when one
// more entry would fill more than a quarter of it, so that a lookup seldom
// probes past its first slot.
const ElementInfo& ConversionState::AddInfo(std::size_t hash, const char* name,
                                            std::size_t length) {
  if (4 * (infoCacheUsed + 1) > infoIndex.size()) GrowInfoIndex();
  const std::size_t mask = infoIndex.size() - 1;
  std::size_t i = hash & mask;
  while (infoIndex[i].entry != nullptr) i = (i + 1) & mask;
  infoCache.emplace_back();
  CacheEntry& entry = infoCache.back();
  entry.hash = hash;
  entry.key.resize(length);
  for (std::size_t k = 0; k < length; ++k) {
    entry.key[k] = static_cast<char>(LowerAscii(static_cast<unsigned char>(name[k])));
  }
  ComputeInfo(entry.key.c_str(), entry.info);
  entry.info.nameEscapes = EscapingChanges(entry.key.data(), length);
  entry.info.memo = &entry.memo;
  infoIndex[i].hash = hash;
  infoIndex[i].entry = &entry;
  ++infoCacheUsed;
  return entry.info;
}

const ElementInfo& ConversionState::Classify(const char* name, std::size_t length) {
  // The name is hashed as if lower-cased; it is copied only when it enters
  // the cache.
  std::size_t hash = kNameHashSeed;
  for (std::size_t i = 0; i < length; ++i) {
    hash = NameHashStep(hash, static_cast<unsigned char>(name[i]));
  }
  return ClassifyHashed(hash, name, length);
}

const ElementInfo& ConversionState::ClassifyProbe(std::size_t hash, const char* name,
                                                  std::size_t length) {
  if (infoIndexMask == 0) GrowInfoIndex();
  const std::size_t mask = infoIndexMask;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const CacheIndexSlot& slot = infoIndex[i];
    if (slot.entry == nullptr) {
      if (infoCacheUsed >= kInfoCacheLimit) break;
      return AddInfo(hash, name, length);
    }
    if (slot.hash == hash && SameNameLower(slot.entry->key, name, length)) {
      return slot.entry->info;
    }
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

const char* FindForSlow(const ElementInfo& info, const NameList* list, const char* name) {
  if (list == nullptr) return nullptr;
  int k = MemoEntry(info, list, name);
  return k >= 0 ? info.memo->values[k] : WordText(list->Find(name));
}

FoundName ConversionState::FindNameForSlow(const ElementInfo& info, const NameList* list,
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

bool InWordListForSlow(const ElementInfo& info, const char* list, const char* name) {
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
