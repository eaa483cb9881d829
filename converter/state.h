// The conversion engine's per-file state and the internal operations that the
// four handlers share. Not part of the driver's contract (engine.h); the
// engine's own files and its tests include it.
#ifndef VOK_CONVERTER_STATE_H
#define VOK_CONVERTER_STATE_H

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "output.h"

// The type of an element. The root level, where no element below the root is
// open, has the type None.
enum class ElementType : unsigned char { None, Block, Text, Inline };

struct ElementInfo;

// What the lookups made for one element name in the context of the
// containers around it: the same name in the same list always gives the same
// answer for one file, so each is made once. A few entries per name suffice,
// since a name meets the lists of only a few container kinds; when they are
// all taken the oldest is replaced, so the memo never grows.
struct NameMemo {
  static constexpr int kEntries = 4;
  // NameList::Find(name) in a list, and the classification of its result
  // (filled when first asked for; null while unknown or not cached).
  const NameList* lists[kEntries] = {};
  const char* values[kEntries] = {};
  std::size_t valueLengths[kEntries] = {};
  bool valueEscapes[kEntries] = {};  // escaping changes the value
  const ElementInfo* valueInfos[kEntries] = {};
  unsigned char nextList = 0;
  // InWordList(list, name) for an ends list.
  const char* wordLists[kEntries] = {};
  bool inWordList[kEntries] = {};
  unsigned char nextWordList = 0;
};

// Everything the engine needs to know about one element name, looked up once
// per file and name in the settings sections.
struct ElementInfo {
  ElementType type = ElementType::Block;
  bool isCode = false;               // listed in [CodeElements]
  bool isInlineCode = false;         // ... with the value "inline"
  bool isP = false;                  // the name is "p"
  bool nameEscapes = false;          // escaping changes the name
  const char* wikiSymbol = nullptr;  // its value in [WikiTagReplacement]
  std::size_t wikiSymbolLength = 0;
  bool wikiSymbolEscapes = false;  // escaping changes the symbol
  // Containers: the kind from [ShortTagContainers], whether each direction
  // converts its short tags, and the kind's sections.
  const char* containerKind = nullptr;
  bool fullConverts = false;
  bool minConverts = false;
  const NameList* shortReplacements = nullptr;
  const NameList* shortEnds = nullptr;
  const NameList* longReplacements = nullptr;
  // The name's memo in the classification cache; null for a name classified
  // without caching, whose lookups are then made each time.
  NameMemo* memo = nullptr;
};

// One open element below the root, at the depth that is its index in
// ConversionState::elements.
struct OpenElement {
  NameText name;  // as the start tag gave it, before any replacement
  ElementType type = ElementType::Block;
  bool isCode = false;  // the name is a code element
  bool isContainer = false;
  bool isP = false;  // the name is "p"
  // Full tagging: a short element, written under its long name and closed
  // when its ends list or its container says so, not at its own end tag.
  bool isShort = false;
  const char* longName = nullptr;  // full tagging: the long name written
  std::size_t longNameLength = 0;
  bool longNameEscapes = false;    // escaping changes the long name
  const char* endsList = nullptr;  // full tagging: names that end it
  // The parser has delivered this element's end tag (a short element stays
  // open past it).
  bool endTagSeen = false;
  // Minimizing: the start tag became an empty short tag; its end is dropped.
  bool shortened = false;
  // Minimizing: a <p> whose start tag was dropped, so its end goes too. Kept
  // per element because paragraphs may nest inside inline elements.
  bool unwrapped = false;
  // Minimizing: a <p> whose start tag was dropped to join the paragraph
  // before it, which ends under the name of that paragraph's start tag.
  bool joined = false;
  std::string joinedName;
  // Minimizing: the start tag became a wiki symbol, so the end tag does too.
  bool symbolized = false;
  // Minimizing: the classification of the name the start tag was symbolized
  // under, for its end tag.
  ElementInfo symbolInfo;
  // The start tag was written as a tag of a code element, so its end lowers
  // CodeDepth.
  bool codeCounted = false;
};

// A container element whose kind is known: the innermost one decides how the
// short tags inside it are read. A container whose conversion is off shields
// its content from the containers around it.
struct ContainerFrame {
  long depth = 0;
  bool converting = false;
  const NameList* shortReplacements = nullptr;
  const NameList* shortEnds = nullptr;
  const NameList* longReplacements = nullptr;
};

// A wiki symbol opened in the text of the element at depth and not yet
// closed.
struct OpenSymbol {
  long depth;
  unsigned char symbol;
};

// What one wiki symbol character stands for, split out of its
// [WikiSymbolReplacement] value once per file.
struct SymbolInfo {
  bool present = false;  // the character has a value: it is a symbol
  bool hasTag = false;
  bool isCode = false;  // its tag is a code element
  std::string tag;
  std::string opening;  // written raw after the start tag; may be empty
  std::string closing;  // written raw before the end tag; may be empty
  // The tag's start and end tags as written, made once.
  std::string startTag;
  std::string endTag;
};

// Entries of ConversionState::scanStops.
constexpr unsigned char kScanPlain = 0;   // copied as it is
constexpr unsigned char kScanStop = 1;    // a symbol, or a newline that may start a blank line
constexpr unsigned char kScanEscape = 2;  // written as a reference

struct ConversionState {
  const SettingsStore* settings = nullptr;
  // Warnings of the document: counted, and printed where the report says.
  WarningReport report;
  long problems = 0;

  long ElementDepth = 0;
  bool StartTagOpen = false;
  // The pending text, already in its written form: UTF-8 with "<", ">" and
  // "&" escaped (escaping adds no newline or tab, so trimming reads it as well).
  TextBuffer PendingText;
  bool PendingPresent = false;
  unsigned CodeDepth = 0;
  // Full tagging: depth of the block element that holds the paragraph the
  // converter opened; 0 when none is open.
  long AutoParagraphDepth = 0;
  bool ParagraphEndHeld = false;
  // The held </p> belongs to a paragraph whose <p> was dropped.
  bool ParagraphUnwrapped = false;
  // The name the held </p> is written under: that of the paragraph's start
  // tag, whose letter case the end tag has to repeat.
  std::string HeldEndName;
  std::string HeldSymbols;
  bool HeldPresent = false;
  bool AngleCodeOpen = false;
  const char* WikiLessThan = nullptr;
  const char* WikiGreaterThan = nullptr;
  bool SavedFullTagging = false;
  bool SavedMinimizing = false;

  // Sections in effect for the whole file, looked up once.
  const NameList* WikiSymbols = nullptr;
  const NameList* WikiTags = nullptr;
  const NameList* ElementTypes = nullptr;
  const NameList* CodeElements = nullptr;
  const NameList* ShortTagContainers = nullptr;

  // Index d holds the element open at depth d; index 0 is unused, so the
  // root level reads as none. Entries above ElementDepth are kept for reuse.
  std::vector<OpenElement> elements;
  std::vector<ContainerFrame> containers;  // innermost last
  std::vector<OpenSymbol> openSymbols;     // innermost last
  std::vector<long> rootDepths;            // ElementDepth at each open root element
  SymbolInfo symbols[128];
  // Per character below 0x80: 1 for a symbol character.
  unsigned char symbolMark[128] = {};
  // How the text scan of full tagging treats each character below 0x80, by
  // what it looks for: index bit 0 symbols, bit 1 newlines (blank lines).
  unsigned char scanStops[4][128] = {};

  // Per-file classification cache: an open-addressing table keyed by the
  // lower-cased name, of fixed size so it never grows with the document.
  struct CacheSlot {
    std::string key;
    std::size_t hash = 0;
    bool used = false;
    ElementInfo info;
    NameMemo memo;
  };
  std::vector<CacheSlot> infoCache;
  std::size_t infoCacheUsed = 0;
  std::string keyBuf;
  ElementInfo uncachedInfo;
  // The start tag handler's own copy of an uncached classification.
  ElementInfo uncachedCopy;

  // Reused conversion buffers for names and text.
  NameText nameBuf;
  TextBuffer scratch;  // a text segment being escaped before it is written
  std::string attrName;
  std::string attrValue;
};

// The state of the conversion in progress, set by the engine while it runs
// (the parser's handlers carry no user data).
extern ConversionState* State;

// Classification.
ElementType GetElementType(const char* name);
bool IsCodeElement(const char* name);
const ElementInfo& Classify(const char* name, std::size_t length);

// The innermost container frame when its conversion is on, else null.
inline const ContainerFrame* ActiveContainer() {
  if (State->containers.empty() || !State->containers.back().converting) return nullptr;
  return &State->containers.back();
}
// ElementDepth of the innermost container whose short-tag conversion is in
// force; 0 when there is none (or when a non-converting one shields it).
inline long ContainerDepth() {
  const ContainerFrame* frame = ActiveContainer();
  return frame != nullptr ? frame->depth : 0;
}

// Per document: the sections in effect and the tables made from them, and
// what is still held once the parse has ended.
void PrepareConversion(const SettingsStore& settings);
void FinishConversion();

void ResolveHeldParagraphEnd();
void ApplySwitchAttribute(pair** attrs, long count);
void RestoreModes();

void WriteStartTag(const char* name, std::size_t length, pair** attrs, long count);
// The attributes of a start tag, each with its leading blank.
void WriteAttributes(pair** attrs, long count);
void HoldSymbol(const char* text);

// Pending text and held markup; the checks that find nothing to do, as they
// mostly do, cost no call.
inline void WritePendingWhole() {
  if (!State->PendingPresent) return;
  WriteRaw(State->PendingText.data(), State->PendingText.length);
  State->PendingText.clear();
  State->PendingPresent = false;
}
void TrimPending();
inline void CloseOpenStartTag() {
  if (!State->StartTagOpen) return;
  WriteChar('>');
  State->StartTagOpen = false;
}
inline void FlushHeldSymbols() {
  // The held symbol stands for a start tag that came before whatever is
  // written now, so it goes first.
  if (!State->HeldPresent) return;
  WriteRaw(State->HeldSymbols.data(), State->HeldSymbols.size());
  State->HeldSymbols.clear();
  State->HeldPresent = false;
}

// Paragraphs the converter adds in full tagging.
void OpenAutoParagraph();
void CloseAutoParagraph();

// Wiki symbol spans (full tagging).
void CloseSymbolsAt(long depth);
// A nested root element starts or ends inside the element at depth: the
// spans and the added paragraph of that element's text end there, so the
// root's tags nest.
void FinishTextAt(long depth);

// Closing elements.
void CloseShortElement();
void PopElement();

// Symbol values: "tag", "tag opening", "tag opening closing rest".
struct SymbolValue {
  std::string tag, opening, closing;
  bool hasTag = false, hasOpening = false, hasClosing = false;
};
SymbolValue SplitSymbolValue(const char* value);

// Whether a name from the parser (code points) is exactly name.
bool CodePointsEqualSlow(const NameText& name, const unsigned long* values, long count);
inline bool CodePointsEqual(const NameText& name, const unsigned long* values, long count) {
  // An ASCII name of the same length compares code point by byte.
  if (values != nullptr && count >= 0 && static_cast<std::size_t>(count) == name.size()) {
    const char* bytes = name.data();
    long i = 0;
    while (i < count && values[i] < 0x80 && values[i] == static_cast<unsigned char>(bytes[i])) ++i;
    if (i == count) return true;
  }
  return CodePointsEqualSlow(name, values, count);
}
// Letter case is ignored for element names throughout the conversion: whether
// the code points spell word (lower case) in any case.
bool CodePointsAre(const unsigned long* values, long count, const char* word);

// A name found in a settings list, with what writing it needs.
struct FoundName {
  const char* text = nullptr;  // null when the list has no such entry
  std::size_t length = 0;
  bool escapes = false;  // escaping changes it
  // Its classification, valid until the next classification.
  const ElementInfo* info = nullptr;
};

// Lookups made once per file for the name that info classifies (name):
// NameList::Find(name) in list, as text or with its classification.
const char* FindFor(const ElementInfo& info, const NameList* list, const char* name);
FoundName FindNameFor(const ElementInfo& info, const NameList* list, const char* name);
// InWordList(list, name).
bool InWordListFor(const ElementInfo& info, const char* list, const char* name);
// WriteTagSymbol for an element already classified.
bool WriteTagSymbolFor(const ElementInfo& info, bool isStart);

#endif  // VOK_CONVERTER_STATE_H
