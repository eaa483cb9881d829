// One document's conversion (ConversionState): its state and the internal
// operations of both directions, defined in the engine's files by what
// they do. Not part of the engine's interface (engine.h); the engine's own
// files and its tests include it.
#ifndef VOK_ENGINE_CONVERSION_H
#define VOK_ENGINE_CONVERSION_H

#include <bitset>
#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "output_buffer.h"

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
  // Full tagging: the depth of the paragraph the converter had open when
  // this element started (0 when none). Inside the element none is open:
  // a block nested in an added paragraph gets paragraphs of its own, as it
  // would if that paragraph had been written by the author.
  long outerAutoParagraph = 0;
  // The parser has delivered this element's end tag (a short element stays
  // open past it).
  bool endTagSeen = false;
  // Minimizing: the record that decides how this element's tags are written
  // (-1 when they are written as they stand), and for a paragraph joined to
  // the one before it by a blank line, the number of that join plus one.
  long record = -1;
  int join = 0;
  // Minimizing: whether anything stood in the element yet (text, a child, a
  // comment), and whether that was white space only.
  bool hasContent = false;
  bool leadSpaces = false;
  // Minimizing: whether the element holds anything full tagging counts as
  // a paragraph's content (text other than white space, an element): a
  // blank line after it separates paragraphs.
  bool visible = false;
  // Minimizing: a container item that long tags may be shortened in; a
  // paragraph whose full-tagged reading has a paragraph open (its tags may
  // go); a block in which full tagging opened a paragraph because text or an
  // inline element stands directly in it.
  bool itemCandidate = false;
  bool opensParagraph = false;
  bool directContent = false;
  // Minimizing: counted in ConversionState::symbolOpen or ::codeOpen.
  bool countsSymbol = false;
  bool countsCode = false;
  // Minimizing: inline code whose form waits for its content: a symbol when
  // the content is one text that reads back as it stands. codeText: that
  // text is held in PendingText.
  bool codeHeld = false;
  bool codeText = false;
  // Minimizing: the element is the first content of the paragraph (or join)
  // around it, which waits for its form; the symbol counted.
  bool leadChild = false;
  unsigned char symbolChar = 0;
  // The start tag was written as a tag of a code element, so its end lowers
  // CodeDepth.
  bool codeCounted = false;
  // Minimizing: the symbol characters that text typed in this element or
  // around it holds: full tagging reads them as symbols, so an element
  // written as the same symbol could pair with one of them.
  std::bitset<128> rawSymbols;
  // Minimizing: a code span that a code symbol typed in this element's own
  // text opened and did not close. Full tagging reads the rest of the
  // element as code, so a symbol written for the element's end would be
  // read as text there.
  bool rawCodeOpen = false;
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
  // What a span of the symbol writes where it starts and where it ends: the
  // start tag (if any) and the opening, the closing and the end tag (if any),
  // in one piece each.
  OutputPiece spanStart;
  OutputPiece spanEnd;
};

// What the engine makes of one settings value alone, once, for every
// conversion under it (SettingsStore::Tables): the sections each conversion
// looks in, what each symbol character stands for, and how the text scan of
// full tagging treats each character below 0x80.
struct SettingsTables {
  const NameList* WikiSymbols = nullptr;
  const NameList* WikiTags = nullptr;
  const NameList* ElementTypes = nullptr;
  const NameList* CodeElements = nullptr;
  const NameList* ShortTagContainers = nullptr;
  const char* WikiLessThan = nullptr;
  const char* WikiGreaterThan = nullptr;
  SymbolInfo symbols[128];
  // Per character below 0x80: 1 for a symbol character.
  unsigned char symbolMark[128] = {};
  // The symbol characters, in order; symbolCount of them.
  unsigned char symbolChars[128] = {};
  int symbolCount = 0;
  // Index bit 0: symbols are looked for; bit 1: newlines (blank lines). Per
  // byte of UTF-8 text: bytes from 0x80 are always copied.
  unsigned char scanStops[4][256] = {};
  // The symbol of code text in angle brackets, when the settings give one
  // that full tagging reads back as such; 0 otherwise.
  unsigned char angleSymbol = 0;
};

// ---- Minimizing: tags whose form waits for what follows ----
//
// Minimizing writes a wiki symbol, a short tag or nothing in place of a tag
// only where full tagging, reading the result, writes that same tag at the
// same place again. Whether it does often depends on what follows: the next
// character, the next tag, whether a paragraph is the last of a block. Such a
// tag is written in the form it takes as a rule, as a slot that a record
// decides once it has gathered what it needs to know. The output block hands
// its bytes to a gate, which lets them on up to the first undecided slot and
// puts the other form in place of the bytes of each slot decided otherwise.

// How a tag whose form waited is written.
enum class Form : unsigned char { Pending, Tag, Short, Symbol, Drop };

enum class RecordKind : unsigned char { Paragraph, Item, Symbol };

// What the content of an element starts with, as far as the reading of its
// start by full tagging goes.
enum class Lead : unsigned char {
  None,         // nothing yet
  Text,         // a text: its first character decides
  Child,        // an inline child element, at once
  SpacesChild,  // newlines and tabs, then an inline child element
  Fail,         // anything else
};

// What the first content of a paragraph (or of a paragraph joined to the
// one before it) was: a text, or an inline child whose form decides.
struct LeadInfo {
  Lead lead = Lead::None;
  bool textOk = false;       // Text: its first character suits
  long child = -1;           // Child: the child's record, -1 when it has none
  bool childCode = false;    // Child: inline code, decided when it ended
  bool codeSymbol = false;   // ... and written as a symbol
  bool childInline = false;  // Child: the child is of type inline
  bool spacesOk = false;     // SpacesChild: the spaces were newlines and tabs
};

// A paragraph joined to the one before it by a blank line: full tagging
// splits the text there and writes the end and start tags itself.
struct JoinInfo {
  LeadInfo lead;
  long endSlot = -1;    // where the end tag of the paragraph before it goes
  long startSlot = -1;  // where its own start tag goes
  bool failed = false;  // both tags are written
};

// The facts one tag (or one paragraph run) needs, gathered as the events
// come, and its form once decided; Record adds the texts, which keep their
// storage when a record is reused.
struct RecordFacts {
  RecordKind kind = RecordKind::Symbol;
  Form form = Form::Pending;
  bool forced = false;  // decided as tags because too much was held
  char symbol = 0;
  bool empty = false;  // ended right after its start: "<tag/>"
  // Item: the short name the short tag is written under.
  const char* shortName = nullptr;
  std::size_t shortLength = 0;
  bool shortEscapes = false;
  long startSlot = -1;
  long endSlot = -1;
  long parentDepth = 0;

  // Paragraph: whether its tags may be dropped and whether it may become a
  // short tag instead; the text before it (P) ending in a newline or a tab;
  // its lead; content that ends the paragraph full tagging opens; the joins.
  bool canDrop = false;
  bool canShort = false;
  bool beforeEndsNlTab = false;
  LeadInfo lead;
  bool contentFail = false;
  // At the end of the (last) paragraph: whether it held no content full
  // tagging counts (so a blank line after it splits nothing) and the last
  // character of its text; the text after the end tag (X); whether what
  // came next closes the paragraph full tagging opened.
  bool tailEmpty = true;
  unsigned long tailLast = 0;
  bool tailEndsNlTab = false;
  bool afterSeen = false;
  bool afterNewlinesOnly = false;  // X is two or more newlines and nothing else
  bool afterNlTab = false;         // X is newlines and tabs only
  bool afterSplits = false;        // X holds a blank line that full tagging splits
  bool dropEndOk = false;
  bool groupDone = false;  // the paragraph side is decided
  bool dropOk = false;
  // Item (and a paragraph that may be one): the ends list full tagging reads
  // for the short name, and whether the item is known to fail.
  const char* ends = nullptr;
  bool itemFail = false;
  bool itemDone = false;
  bool itemOk = false;
  // Symbol: the character before the opening symbol (none at a segment
  // start), the character after it, and at the end, the character before
  // the closing symbol.
  bool startSegment = false;
  unsigned long before = 0;
  bool symbolFail = false;
  bool startOk = false;
  bool endSegment = false;
  unsigned long last = 0;
};

struct Record : RecordFacts {
  // The element's name and attributes (each with its blank) as the source
  // gave them; the name in storage that is reused as the record is.
  NameText name;
  std::string attributes;
  std::vector<JoinInfo> joins;
  // The end tag as the source spelled it, as it is written when the tags
  // stay; empty: written anew.
  std::string endTag;
};

// Copies a name into storage that only grows: a record takes its element's
// name per tag, which a string assignment would do out of line.
inline void CopyName(NameText& to, const NameText& from) {
  std::size_t n = from.size();
  if (to.bytes.size() < n + 1) to.bytes.resize(n + 1);
  std::memcpy(to.bytes.data(), from.data(), n + 1);
  to.length = n;
}

enum class SlotRole : unsigned char { Start, End, JoinEnd, JoinStart };
// What was written for a slot: nothing, a short tag, a symbol, an end tag.
enum class Written : unsigned char { Nothing, ShortTag, Symbol, EndTag };

// A tag whose form waited, in the output: the bytes written for it as a
// rule, and once decided, whether they stand or what takes their place.
struct Slot {
  std::size_t offset = 0;  // of its bytes, counted from the start of the gate
  std::size_t length = 0;  // bytes written for it
  SlotRole role = SlotRole::Start;
  Written written = Written::Nothing;
  int join = 0;  // JoinEnd, JoinStart: index in the record's joins
  bool decided = false;
  bool replaced = false;  // decided otherwise: ConversionState::arena holds its text
  std::size_t textAt = 0;
  std::size_t textLength = 0;
};

// A queue of records or slots, addressed by ids that count up from 0 for the
// document; storage is reused and only grows.
template <typename T>
class Ring {
 public:
  long First() const { return first_; }
  long Next() const { return first_ + count_; }
  bool Empty() const { return count_ == 0; }
  long Size() const { return count_; }
  T& operator[](long id) { return items_[static_cast<std::size_t>(id) & mask_]; }
  // A new entry at the back, holding whatever the storage last held.
  long Push() {
    if (static_cast<std::size_t>(count_) == items_.size()) Grow();
    ++count_;
    return first_ + count_ - 1;
  }
  void PopFront() {
    ++first_;
    --count_;
  }

 private:
  void Grow() {
    std::size_t size = items_.empty() ? 16 : items_.size() * 2;
    std::vector<T> grown(size);
    for (long id = first_; id < first_ + count_; ++id) {
      std::swap(grown[static_cast<std::size_t>(id) & (size - 1)], (*this)[id]);
    }
    items_.swap(grown);
    mask_ = size - 1;
  }
  std::vector<T> items_;
  std::size_t mask_ = 0;
  long first_ = 0;
  long count_ = 0;
};

// The text full tagging will see since its last segment start (the start of
// a text run, a wiki symbol, a split): only what the symbol and paragraph
// rules look at.
struct TextTail {
  bool segmentStart = true;
  unsigned long last = 0;
  std::size_t length = 0;    // bytes of UTF-8
  std::size_t newlines = 0;  // the trailing run of newlines
  bool allSpace = true;
  void Reset() { *this = TextTail(); }
  bool EndsNlTab() const { return !segmentStart && (last == '\n' || last == '\t'); }
  // A run of two or more newlines after other text of the segment: full
  // tagging splits a paragraph there unless the run ends its text.
  bool SplittableRun() const { return newlines >= 2 && length > newlines; }
};

// Appends what its block hands on to a string.
class AppendSink : public ByteSink {
 public:
  void Write(const char* data, std::size_t size) override;
  std::string* target = nullptr;
};

// Stands between the output block and the engine's sink while minimizing
// holds slots (see above).
struct ConversionState;
class GateSink : public ByteSink {
 public:
  void Write(const char* data, std::size_t size) override;
  ByteSink* next = nullptr;
  ConversionState* owner = nullptr;  // whose slots decide what goes on
};

// Entries of ConversionState::scanStops.
constexpr unsigned char kScanPlain = 0;   // copied as it is
constexpr unsigned char kScanStop = 1;    // a symbol, or a newline that may start a blank line
constexpr unsigned char kScanEscape = 2;  // written as a reference

// Symbol values: "tag", "tag opening", "tag opening closing rest".
struct SymbolValue {
  std::string tag, opening, closing;
  bool hasTag = false, hasOpening = false, hasClosing = false;
};
SymbolValue SplitSymbolValue(const char* value);

// The hash the classification cache files a name under: FNV-1a over its
// bytes, lower-cased, so that letter case does not change it.
constexpr std::size_t kNameHashSeed = static_cast<std::size_t>(14695981039346656037ull);
inline std::size_t NameHashStep(std::size_t hash, unsigned char byte) {
  return (hash ^ kLowerAscii.lower[byte]) * static_cast<std::size_t>(1099511628211ull);
}

// Whether the n bytes at a and b are the same. Names are short: compared by
// hand, not by a library call.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// White space inside a tag.
inline bool IsTagSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether key (lower case) is name in any letter case.
inline bool SameNameLower(const std::string& key, const char* name, std::size_t length) {
  if (key.size() != length) return false;
  const char* k = key.data();
  for (std::size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(k[i]) != kLowerAscii.lower[static_cast<unsigned char>(name[i])]) {
      return false;
    }
  }
  return true;
}

// A start tag's name from code points to UTF-8, as EncodeUtf8 writes it,
// hashed for the classification cache (NameHashStep over its bytes) in the
// same pass; returns the hash.
inline std::size_t EncodeHashedName(const unsigned long* values, long count, NameText& out) {
  if (values == nullptr || count < 0) count = 0;
  std::size_t most = static_cast<std::size_t>(count) * 4;
  if (out.bytes.size() < most + 1) out.bytes.resize(most + 1);
  char* begin = out.bytes.data();
  char* p = begin;
  std::size_t hash = kNameHashSeed;
  for (long i = 0; i < count; ++i) {
    unsigned long c = values[i];
    if (c >= 0x80) {
      char* from = p;
      p = PutUtf8(p, c);
      for (; from != p; ++from) hash = NameHashStep(hash, static_cast<unsigned char>(*from));
    } else if (c != 0) {
      *p++ = static_cast<char>(c);
      hash = NameHashStep(hash, static_cast<unsigned char>(c));
    }
  }
  *p = '\0';
  out.length = static_cast<std::size_t>(p - begin);
  return hash;
}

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
const char* FindForSlow(const ElementInfo& info, const NameList* list, const char* name);
inline const char* FindFor(const ElementInfo& info, const NameList* list, const char* name) {
  // A memo hit, as most lookups are, costs no call.
  if (list == nullptr) return nullptr;
  if (const NameMemo* memo = info.memo) {
    for (int k = 0; k < NameMemo::kEntries; ++k) {
      if (memo->lists[k] == list) return memo->values[k];
    }
  }
  return FindForSlow(info, list, name);
}
// InWordList(list, name).
bool InWordListForSlow(const ElementInfo& info, const char* list, const char* name);
inline bool InWordListFor(const ElementInfo& info, const char* list, const char* name) {
  const NameMemo* memo = info.memo;
  if (memo != nullptr && list != nullptr) {
    for (int k = 0; k < NameMemo::kEntries; ++k) {
      if (memo->wordLists[k] == list) return memo->inWordList[k];
    }
  }
  return InWordListForSlow(info, list, name);
}

// The events a waiting record is told of.
enum class EventKind : unsigned char { Text, Start, End, Other };
struct MinEvent {
  EventKind kind = EventKind::Other;
  const char* text = nullptr;  // Text: UTF-8, length bytes
  long length = 0;
  // Start: the names the tag may be written under (the second may be null),
  // or none at all: the tag may vanish (become a symbol or be dropped).
  const char* name = nullptr;
  const char* shortName = nullptr;
  const ElementInfo* info = nullptr;  // the classification of each name
  const ElementInfo* shortInfo = nullptr;
  bool mayVanish = false;
  bool block = false;  // Start: every form is of type block
  // End: an item's end, which joins the items that wait for their closing
  // tag instead of being one.
  bool joinsChain = false;
  // End: the depth of the element that ends, and whether its end tag is
  // written as it stands.
  long depth = 0;
  bool endWritten = false;
};

// Minimizing: what a start tag may become, decided from what came before
// it (ConversionState::DecideStartForm).
struct StartForm {
  FoundName shortName;  // the short tag it may be written as; none: no text
  const ElementInfo* shortInfo = nullptr;
  const char* ends = nullptr;    // the short tag's ends list
  long joinTo = -1;              // the paragraph record a <p> joins; -1: none
  bool canDrop = false;          // a <p> whose tags may go
  unsigned char symbol = 0;      // the symbol it may be written as
  unsigned char codeSymbol = 0;  // inline code's symbol, decided at its end
  bool code = false;             // inline code whose form waits
  // What full tagging reads as content inside a paragraph.
  bool InlineLike(const ElementInfo& info) const {
    return info.type == ElementType::Inline || symbol != 0 || code;
  }
};

// Past this many bytes held by the gate, or this many waiting records,
// every waiting tag is decided as a tag: memory stays flat whatever the
// document holds.
constexpr std::size_t kHeldLimit = std::size_t(1) << 20;
constexpr long kRecordLimit = 1L << 16;

// One document's conversion: its settings, mode and flags, everything it
// has read and not yet written, and the operations of both directions. The
// engine makes one per document and hands it to the parser as the user data
// of its handlers; nothing in it is shared with another conversion.
struct ConversionState : OutputWriter {
  const SettingsStore* settings = nullptr;
  // The mode, exactly one of the two set by the switches; the root
  // element's "switch" attribute may suspend either for the document.
  bool FullTagging = true;
  bool Minimizing = false;
  // The twelve conversion flags: the settings file's, changed by switches.
  ConversionFlags flags;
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
  // Full tagging: whether the paragraph being split at blank lines holds
  // content yet (text other than white space, a symbol, an element): a
  // blank line before it makes no empty paragraph. And the depth of the
  // paragraph whose pending text ends in a blank line that splits it if an
  // inline element or a comment comes next (0 when none does).
  bool paraContent = false;
  long blankSplitDepth = 0;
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
  // The settings' tables (SettingsTables), made once and shared by every
  // conversion, copied in where the text scans read them (the symbols
  // present only): what each symbol character below 0x80 stands for,
  // which characters are symbols (1), and how the text scan of full tagging
  // treats each character, by what it looks for (index bit 0 symbols, bit 1
  // newlines).
  SymbolInfo symbols[128];
  // Copies of the settings' small tables that the text scans read for every
  // character: members, not reached through a pointer that each byte
  // written would make the compiler load again.
  unsigned char symbolMark[128];
  unsigned char scanStops[4][256];

  // Per-file classification cache: the entries, which stay where they are
  // (classifications and memos are pointed to), and an open-addressing index
  // of them keyed by the lower-cased name. The index starts small, since a
  // small document meets few names, and doubles up to a fixed bound, so the
  // cache never grows with the document.
  struct CacheEntry {
    ElementInfo info;
    std::string key;
    std::size_t hash = 0;
    NameMemo memo;
  };
  struct CacheIndexSlot {
    std::size_t hash = 0;
    CacheEntry* entry = nullptr;  // null: a free slot
  };
  std::deque<CacheEntry> infoCache;
  std::vector<CacheIndexSlot> infoIndex;
  std::size_t infoCacheUsed = 0;  // entries, counted apart from the deque
  std::size_t infoIndexMask = 0;  // the index's size less one; 0 before it is made
  std::string keyBuf;
  ElementInfo uncachedInfo;
  // The start tag handler's own copy of an uncached classification.
  ElementInfo uncachedCopy;

  // Minimizing: the records and slots of tags whose form waits, and what
  // the next events are awaited for.
  long awaitSymbol = -1;  // a symbol that waits for the next character
  long awaitGroup = -1;   // a paragraph that waits for what follows its end
  Ring<Record> records;
  Ring<Slot> slots;
  TextTail tail;
  // Items whose end was dropped, innermost first, waiting for the tag that
  // closes them; the text after the last of them.
  std::vector<long> chain;
  bool chainText = false;
  bool chainNlTab = false;
  bool chainSplits = false;
  // Open elements that give full tagging an open paragraph; open inline code;
  // open symbol candidates per symbol character.
  long autoOpen = 0;
  long codeOpen = 0;
  long symbolOpen[128] = {};
  // Inline code whose form waits: the facts about the text before it and
  // about its one text.
  bool codeStartOk = false;
  bool codePlainOk = false;
  bool codeAngleOk = false;
  // The symbol of code text in angle brackets, when the settings give one
  // that full tagging reads back as such; 0 otherwise.
  unsigned char angleSymbol = 0;
  // The gate on the output block's sink: the bytes it has taken, those of
  // them it still holds (from the first undecided slot on), the texts of
  // slots decided otherwise, and a chunk being put together.
  bool gated = false;
  bool overLimit = false;  // too much is held: every waiting tag is written as a tag
  GateSink gate;
  std::size_t gateTaken = 0;
  std::string retained;
  std::size_t retainedStart = 0;
  std::string arena;
  std::size_t arenaLive = 0;
  std::string stage;
  std::string slotText;
  // Attributes written into a string (for a tag whose form waits).
  AppendSink attributeSink;
  OutputBlock attributeBlock;

  // The parser of the document, for the spellings it keeps: the references
  // of the text being handled (refText is that text) and the tags' bytes.
  const MxlParser* parser = nullptr;
  const char* refText = nullptr;
  const MxlParser::Reference* refs = nullptr;
  long refCount = 0;
  const char* refBytes = nullptr;

  // A tag whose reading drew a warning is written anew, as the parser
  // read it: its spelling is what the warning is about. problemsSeen is the
  // count at the last event; eventClean, that none came since.
  long problemsSeen = 0;
  bool eventClean = true;
  // The start tag being handled as the source spelled it: the bytes after
  // its name up to its closing ">" or "/>", and whether it closed with "/>".
  // Set during the start handler when the source spells the name the event
  // gives; a tag that stays a tag is written with them.
  bool tagSpelled = false;
  const char* tagRest = nullptr;
  std::size_t tagRestLength = 0;
  bool tagEmpty = false;
  // The start tag left open (StartTagOpen) is closed with "/>" when its
  // element ends at once; else with ">" and an end tag.
  bool openTagEmpty = true;
  // The sink restores CR LF line ends (Engine::LineEndsRestored).
  bool crlfRestored = false;

  // Reused conversion buffers for names and text.
  NameText nameBuf;
  TextBuffer scratch;  // a text segment being escaped before it is written
  std::string attrName;
  std::string attrValue;

  // ---- Operations of the conversion ----

  // The four events of the parser, as the engine's handlers hand them on.
  void HandleStartTag(unsigned long* name, long length, pair** attrs, long count);
  void HandleEndTag(unsigned long* name, long length);
  // Text is UTF-8 (length bytes) throughout the conversion: it is escaped
  // and copied as bytes, never widened to code points.
  void HandleText(const char* text, std::size_t length);
  void HandleComment(char* text);
  // A warning of the document: counted, and printed as the report says.
  void Warn(long line, const char* message, const char* detail, bool fatal);
  // Counts and reports a root element's switch attribute whose value names
  // no mode; the value is lent for the call.
  void ReportUnknownSwitch(const unsigned long* value, long length);

  // Classification.
  ElementType GetElementType(const char* name);
  bool IsCodeElement(const char* name);
  const ElementInfo& Classify(const char* name, std::size_t length);
  // The same for a name whose hash (NameHashStep over its bytes) is known.
  // The first slot probed holds the name as a rule: found without a call.
  const ElementInfo& ClassifyHashed(std::size_t hash, const char* name, std::size_t length) {
    if (infoIndexMask != 0) {
      const CacheIndexSlot& slot = infoIndex[hash & infoIndexMask];
      if (slot.entry != nullptr && slot.hash == hash &&
          SameNameLower(slot.entry->key, name, length)) {
        return slot.entry->info;
      }
    }
    return ClassifyProbe(hash, name, length);
  }
  const ElementInfo& ClassifyProbe(std::size_t hash, const char* name, std::size_t length);
  void GrowInfoIndex();
  const ElementInfo& AddInfo(std::size_t hash, const char* name, std::size_t length);

  // The innermost container frame when its conversion is on, else null.
  const ContainerFrame* ActiveContainer() {
    if (containers.empty() || !containers.back().converting) return nullptr;
    return &containers.back();
  }
  // ElementDepth of the innermost container whose short-tag conversion is in
  // force; 0 when there is none (or when a non-converting one shields it).
  long ContainerDepth() {
    const ContainerFrame* frame = ActiveContainer();
    return frame != nullptr ? frame->depth : 0;
  }

  // Per document: the sections in effect and the tables made from them, and
  // what is still held once the parse has ended.
  void PrepareConversion(const SettingsStore& store);
  void FinishConversion();

  void ApplySwitchAttribute(pair** attrs, long count);
  void RestoreModes();

  // Bytes of the source's markup, written as they stand; when the sink
  // restores CR LF, a CR LF is written as the line feed it turns back into.
  void WriteSourceBytes(const char* bytes, std::size_t length) {
    if (crlfRestored) {
      WriteSourceLineEnds(bytes, length);
    } else {
      WriteRaw(bytes, length);
    }
  }
  void WriteSourceLineEnds(const char* bytes, std::size_t length);
  // The spelling of the start tag of the event being handled, when the
  // source spells name (see ConversionState::tagSpelled); and its end.
  void NoteStartSpelling(const NameText& name);
  void NoteEvent() {
    eventClean = problems == problemsSeen;
    problemsSeen = problems;
  }
  void ClearStartSpelling() {
    tagSpelled = false;
    tagRest = nullptr;
    tagRestLength = 0;
  }
  // Leaves a start tag open (StartTagOpen), to be closed as its source closed
  // it: with "/>" when its element ends at once and the source wrote it so.
  void LeaveStartTagOpen() {
    StartTagOpen = true;
    openTagEmpty = !tagSpelled || tagEmpty;
  }
  // An end tag: the one of the end event being handled as the source spelled
  // it, when it is that of name; else written anew. Only a source tag longer
  // than "</" name ">" can differ from the tag written anew: the others are
  // written without a call but the parser's.
  void WriteEndTag(const char* name, std::size_t length, bool escapes) {
    if (parser != nullptr && eventClean && !escapes) {
      std::size_t size = 0;
      parser->TagSource(&size);
      if (size > length + 3) {
        WriteEndTagSpelled(name, length);
        return;
      }
    }
    if (escapes) {
      WriteLiteral("</");
      WriteEscaped(name, length);
      WriteChar('>');
    } else {
      WritePlainEndTag(name, length);
    }
  }
  // "<", the element's own name (that of the start tag being handled) and
  // the attributes: when the source spells the tag, its bytes from "<" to
  // the end of the attributes are those, copied in one piece.
  void WriteOwnStartTag(const NameText& name, bool escapes, pair** attrs, long count) {
    if (tagSpelled && !escapes && !crlfRestored) {
      WriteRaw(tagRest - (name.size() + 1), name.size() + 1 + tagRestLength);
      return;
    }
    WriteChar('<');
    WriteNameAs(name.data(), name.size(), escapes);
    WriteAttributes(attrs, count);
  }
  void WriteEndTagSpelled(const char* name, std::size_t length);
  // The same end tag as the source spelled it, appended to out as it would be
  // written; nothing when it is written anew or spelled just as it would be
  // ("</" name ">").
  void AppendEndTagSource(const NameText& name, std::string& out) {
    // Mostly "</" name ">" (or another tag): told by its length, without a
    // call but the parser's.
    if (parser == nullptr || !eventClean) return;
    std::size_t size = 0;
    parser->TagSource(&size);
    if (size > name.size() + 3) AppendEndTagSpelled(name, out);
  }
  void AppendEndTagSpelled(const NameText& name, std::string& out);
  void WriteEndTag(const NameText& name) { WriteEndTag(name.data(), name.size(), false); }
  // The element whose start tag is still open ends at once.
  void CloseEmptyElement(const char* name, std::size_t length, bool escapes);

  void WriteStartTag(const char* name, std::size_t length, pair** attrs, long count);
  // The attributes of a start tag, each with its leading blank: as the source
  // spelled them when it spelled the tag being handled, else written anew.
  void WriteAttributes(pair** attrs, long count);
  // The same, appended to a string.
  void AppendAttributes(std::string& out, pair** attrs, long count) {
    // The source's bytes go in as they stand unless CR LF line ends are
    // restored, which WriteSourceBytes handles.
    if (tagSpelled && !crlfRestored) {
      if (tagRestLength != 0) out.append(tagRest, tagRestLength);
      return;
    }
    if (attrs != nullptr || tagSpelled) AppendAttributesWritten(out, attrs, count);
  }
  // The same through the output writer, as WriteAttributes writes them.
  void AppendAttributesWritten(std::string& out, pair** attrs, long count);

  // Pending text and held markup; the checks that find nothing to do, as they
  // mostly do, cost no call.
  void WritePendingWhole() {
    if (!PendingPresent) return;
    WriteRaw(PendingText.data(), PendingText.length);
    PendingText.clear();
    PendingPresent = false;
  }
  void TrimPending() {
    if (PendingPresent) TrimPendingText();
  }
  void TrimPendingText();
  void CloseOpenStartTag() {
    if (!StartTagOpen) return;
    WriteChar('>');
    StartTagOpen = false;
  }

  // Paragraphs the converter adds in full tagging.
  void OpenAutoParagraph();
  void CloseAutoParagraph();
  // Full tagging: the pending text ends in a blank line that separates the
  // paragraph at depth from what comes next; split it there.
  void SplitAtPendingBlank();

  // Wiki symbol spans (full tagging). Called at every element's end, mostly
  // with no span open: that is looked at inline.
  void CloseSymbolsAt(long depth) {
    if (!openSymbols.empty() && openSymbols.back().depth >= depth) CloseOpenSymbolsAt(depth);
  }
  void CloseOpenSymbolsAt(long depth);
  // A nested root element starts or ends inside the element at depth: the
  // spans and the added paragraph of that element's text end there, so the
  // root's tags nest.
  void FinishTextAt(long depth);

  // Closing elements.
  void CloseShortElement();
  void PopElement();

  FoundName FindNameFor(const ElementInfo& info, const NameList* list, const char* name) {
    // A memo hit whose classification is known costs no call.
    const NameMemo* memo = info.memo;
    if (memo != nullptr && list != nullptr) {
      for (int k = 0; k < NameMemo::kEntries; ++k) {
        if (memo->lists[k] != list) continue;
        if (memo->values[k] == nullptr) return FoundName();
        if (memo->valueInfos[k] == nullptr) break;
        FoundName found;
        found.text = memo->values[k];
        found.length = memo->valueLengths[k];
        found.escapes = memo->valueEscapes[k];
        found.info = memo->valueInfos[k];
        return found;
      }
    }
    return FindNameForSlow(info, list, name);
  }
  FoundName FindNameForSlow(const ElementInfo& info, const NameList* list, const char* name);
  // Minimizing: the symbol that stands for an element's tags, or 0 when its
  // name has none that full tagging reads back as the same element (the
  // symbol's value names the element exactly, with no opening or closing
  // text). name is the element's name as written.
  char SymbolFor(const ElementInfo& info, const char* name, std::size_t length);

  // ---- Minimizing: the records (decisions.cpp) and the gate (gate.cpp) ----

  // Tells the records that wait for the next event of it.
  void DeliverToWaiting(const MinEvent& event);
  // A new record, and a slot at the current place in the output; the bytes
  // written for the slot after NewSlot and before SlotWritten are its own.
  long NewRecord(RecordKind kind);
  long NewSlot(SlotRole role, Written written, int join = 0) {
    if (!gated) InstallGate();
    long id = slots.Push();
    Slot& slot = slots[id];
    slot.offset = Position();
    slot.length = 0;
    slot.role = role;
    slot.written = written;
    slot.join = join;
    slot.decided = false;
    slot.replaced = false;
    return id;
  }
  void InstallGate();
  void SlotWritten(long slot) {
    Slot& s = slots[slot];
    s.length = Position() - s.offset;
  }
  // A record's form is decided: its slots get the form's text.
  void Decide(long id, Form form);
  void WriteDecidedSlots(const Record& r);
  // Marks the joins full tagging does not split as failed: they get tags.
  void MarkFailedJoins(Record& r);
  // Decides records whose facts are complete.
  void ResolveParagraph(long id);
  void ResolveSymbol(long id, const char* next);
  void ResolveChain(const MinEvent& event);
  // Decides every waiting tag as a tag and lets what the gate holds go on.
  void ForceAll();
  // The text tail.
  void TailAppend(const char* text, long length);
  // Inline code held while its form waits: written as tags with its text.
  void ReleaseCode(OpenElement& e);
  // Decides inline code held to its end.
  void FinishCode(OpenElement& e);
  // The paragraph record's lead for an element (its own or its join's), or
  // null when the element's record is no paragraph.
  LeadInfo* LeadOf(const OpenElement& e) {
    if (e.record < 0) return nullptr;
    Record& r = records[e.record];
    // A paragraph that may be a short element has a lead only where it joins
    // the one before it.
    if (e.join == 0) return r.kind == RecordKind::Paragraph ? &r.lead : nullptr;
    return &r.joins[static_cast<std::size_t>(e.join - 1)].lead;
  }
  // At the end of the document: writes whatever still waits.
  void FinishMinimizing();
  // Lets the bytes the gate still holds go on as far as the slots are
  // decided; after the last flush of a document, takes the gate away.
  void ReleaseRetained();
  void RemoveGate();
  // Counters kept with the open elements.
  void SetDirectContent(OpenElement& e, bool on) {
    if (e.directContent == on) return;
    e.directContent = on;
    autoOpen += on ? 1 : -1;
  }
  void LeaveMinimizing(OpenElement& e);

  // A step of one file: classify.cpp.
  void ComputeInfo(const char* name, ElementInfo& info);

  // Steps of the gate (gate.cpp) and of the decisions (decisions.cpp).
  Record& Rec(long id) { return records[id]; }
  bool ChildIsSymbol(const LeadInfo& l);
  bool DropStartOk(const Record& r);
  bool JoinOk(const JoinInfo& j);
  bool IsSymbolChar(unsigned long c);
  // Where the next byte written goes, counted from the start of the gate.
  std::size_t Position() { return gateTaken + Out->used; }
  void SlotText(const Slot& slot, const Record& r, std::string& out);
  bool AsWritten(const Slot& slot, const Record& r);
  void FinishSlot(long id, const Record& r);
  std::size_t Release(const char* data, std::size_t base, std::size_t size);
  // What the gate does with the bytes the output block hands it.
  void GateWrite(const char* data, std::size_t size);

  // The events' shared steps (handlers.cpp) and the stack of open elements
  // (open_elements.h).
  void StartRoot(const NameText& name, pair** attrs, long count);
  void EndRoot(const NameText& name);
  void CloseInnermost();
  OpenElement& PushElement(NameText& name, const ElementInfo& info);
  void EnterContainer(OpenElement& e, const ElementInfo& info);

  // Full tagging (full_tagging.cpp).
  void FullTagStartTag(NameText& elementName, const ElementInfo& info, ElementType parentType,
                       pair** attrs, long count);
  void EndElement();
  long OpenParagraphForText(const char* text, long length);
  long PendingTailFrom(const char* text, long from, long length, bool spelled);
  void FullTagText(const char* text, long length);
  void WriteSymbolStart(const SymbolInfo& s, bool withOpening);
  void WriteSymbolEnd(const SymbolInfo& s, bool withClosing);
  long FindOpenSymbol(unsigned char c, long depth);
  bool IsSymbolAt(const char* text, long length, long i, long segment);
  void ApplySymbol(unsigned char c, long depth);
  void WriteParagraphSplit(long depth, long newlines);
  bool SplitAtBlankLine(const char* text, long length, long depth, long refAt, long& i,
                        long& paraStart, long& segment);

  // Minimizing (minimizing.cpp).
  void FindShortTag(const ElementInfo& info, const char* name, std::size_t length,
                    const OpenElement& parent, StartForm& form);
  long FindJoin(const ElementInfo& info, const NameText& name, bool hasAttrs,
                const StartForm& form);
  StartForm DecideStartForm(const ElementInfo& info, const NameText& name, bool hasAttrs,
                            bool documentRoot);
  bool TellOfStart(const StartForm& form, const ElementInfo& info, const char* name);
  void StartJoin(OpenElement& e, long joinTo);
  void StartParagraphOrItem(OpenElement& e, const StartForm& form, long parentDepth, pair** attrs,
                            long count);
  long StartSymbol(OpenElement& e, unsigned char symbol);
  void NoteStartAsContent(OpenElement& e, const StartForm& form, const ElementInfo& info,
                          long parentDepth, bool firstContent, long child);
  void MinimizeStartTag(NameText& elementName, const ElementInfo& info, pair** attrs, long count,
                        bool documentRoot);
  void AddToChain(long id);
  void EndWrittenElement(const OpenElement& e);
  void EndSymbol(const OpenElement& e, long id);
  void EndItemOrParagraph(const OpenElement& e, long id, bool chained);
  void MinimizeEndElement();
  void HoldCodeText(OpenElement& e, const char* text, long length);
  void TellLead(const OpenElement& e, bool symbol);
  void WriteTextNotingSymbols(OpenElement& e, const char* text, long length);
  void MinimizeText(const char* text, long length);

  // Text as the source spelled it (spelled_text.h) and tags as it spelled
  // them (markup_writer.cpp).
  long RefFrom(long i);
  bool WrittenAs(const char* text, long i, const char* spelling);
  void PutReference(TextBuffer& out, long k, const char* text);
  long WriteReference(long k, const char* text);
  void WriteEscapedByte(unsigned char c);
  void AppendSpelled(TextBuffer& out, const char* text, long from, long to);
  void SetPending(const char* text, long from, long to);
  void WriteText(const char* text, long from, long to);
  const char* EndTagSource(const char* name, std::size_t length, bool escapes, std::size_t* size);

  // Minimizing, per event: the checks that find nothing to do, as they mostly
  // do, cost no call.
  bool Waiting() { return awaitSymbol >= 0 || awaitGroup >= 0 || !chain.empty(); }
  void Deliver(const MinEvent& event) {
    if (Waiting()) DeliverToWaiting(event);
  }
  void CheckHeldSize() {
    if (overLimit) ForceAll();
  }
};

#endif  // VOK_ENGINE_CONVERSION_H
