// The conversion engine's per-file state and the internal operations that the
// four handlers share. Not part of the driver's contract (engine.h); the
// engine's own files and its tests include it.
#ifndef VOK_CONVERTER_STATE_H
#define VOK_CONVERTER_STATE_H

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"

// The type of an element. The root level, where no element below the root is
// open, has the type None.
enum class ElementType : unsigned char { None, Block, Text, Inline };

// Everything the engine needs to know about one element name, looked up once
// per file and name in the settings sections.
struct ElementInfo {
  ElementType type = ElementType::Block;
  bool isCode = false;               // listed in [CodeElements]
  bool isInlineCode = false;         // ... with the value "inline"
  const char* wikiSymbol = nullptr;  // its value in [WikiTagReplacement]
  // Containers: the kind from [ShortTagContainers], whether each direction
  // converts its short tags, and the kind's sections.
  const char* containerKind = nullptr;
  bool fullConverts = false;
  bool minConverts = false;
  const NameList* shortReplacements = nullptr;
  const NameList* shortEnds = nullptr;
  const NameList* longReplacements = nullptr;
};

// One open element below the root, at the depth that is its index in
// ConversionState::elements.
struct OpenElement {
  std::string name;  // as the start tag gave it, before any replacement
  ElementType type = ElementType::Block;
  bool isCode = false;  // the name is a code element
  bool isContainer = false;
  bool isP = false;  // the name is "p"
  // Full tagging: a short element, written under its long name and closed
  // when its ends list or its container says so, not at its own end tag.
  bool isShort = false;
  const char* longName = nullptr;  // full tagging: the long name written
  const char* endsList = nullptr;  // full tagging: names that end it
  // The parser has delivered this element's end tag (a short element stays
  // open past it).
  bool endTagSeen = false;
  // Minimizing: the start tag became an empty short tag; its end is dropped.
  bool shortened = false;
  // Minimizing: a <p> whose start tag was dropped, so its end goes too. Kept
  // per element because paragraphs may nest inside inline elements.
  bool unwrapped = false;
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
};

// Entries of ConversionState::scanStops.
constexpr unsigned char kScanPlain = 0;   // copied as it is
constexpr unsigned char kScanStop = 1;    // a symbol, or a newline that may start a blank line
constexpr unsigned char kScanEscape = 2;  // written as a reference

// A reused byte buffer whose storage only grows, so filling it again costs no
// allocation.
struct TextBuffer {
  std::vector<char> bytes;
  std::size_t length = 0;

  char* Reserve(std::size_t extra) {
    if (bytes.size() < length + extra) {
      std::size_t grown = bytes.size() * 2;
      bytes.resize(grown > length + extra ? grown : length + extra);
    }
    return bytes.data() + length;
  }
  void Commit(const char* end) { length = static_cast<std::size_t>(end - bytes.data()); }
  const char* data() const { return bytes.data(); }
  void clear() { length = 0; }
};

struct ConversionState {
  const SettingsStore* settings = nullptr;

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
  };
  std::vector<CacheSlot> infoCache;
  std::size_t infoCacheUsed = 0;
  std::string keyBuf;
  ElementInfo uncachedInfo;

  // Reused conversion buffers for names and text.
  std::string nameBuf;
  TextBuffer scratch;  // a text segment being escaped before it is written
  std::string attrName;
  std::string attrValue;
};

extern ConversionState State;

// Classification.
ElementType GetElementType(const char* name);
bool IsCodeElement(const char* name);
const ElementInfo& Classify(const char* name, std::size_t length);

// The innermost container frame when its conversion is on, else null.
const ContainerFrame* ActiveContainer();
// ElementDepth of the innermost container whose short-tag conversion is in
// force; 0 when there is none (or when a non-converting one shields it).
long ContainerDepth();

void ResolveHeldParagraphEnd();
void ApplySwitchAttribute(pair** attrs, long count);
void RestoreModes();

// One code point of 0x80 or above as UTF-8 at p; returns the end.
inline char* PutUtf8(char* p, unsigned long c) {
  if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
  } else {
    if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
    } else {
      *p++ = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  *p++ = static_cast<char>(0x80 | (c & 0x3F));
  return p;
}

// One code point in its written form at p (UTF-8; "<", ">" and "&" as
// references, and the double quote too when quote is set); returns the end.
// There is room for six bytes.
inline char* PutEscaped(char* p, unsigned long c, bool quote) {
  if (c >= 0x80) return PutUtf8(p, c);
  switch (c) {
    case '<':
      std::memcpy(p, "&lt;", 4);
      return p + 4;
    case '>':
      std::memcpy(p, "&gt;", 4);
      return p + 4;
    case '&':
      std::memcpy(p, "&amp;", 5);
      return p + 5;
    case '"':
      if (quote) {
        std::memcpy(p, "&quot;", 6);
        return p + 6;
      }
      break;
    default:
      break;
  }
  *p = static_cast<char>(c);
  return p + 1;
}

// Code points to UTF-8, into a reused buffer; returns the byte count.
std::size_t EncodeUtf8(const unsigned long* values, long count, std::string& out);
// Appends code points [from, to) as UTF-8 with "<", ">" and "&" escaped.
void AppendEscaped(TextBuffer& out, const unsigned long* values, long from, long to);
// Writes an element name from the parser; names hold no character that
// escaping would change.
void WriteName(const std::string& name);

// Writers. All do nothing while OutputStream is null. They gather the output
// in a block of their own; FlushOutput hands it to OutputStream (EndConversion
// does so at the end of each file).
void FlushOutput();
void DiscardOutput();  // what a file that was never finished left unwritten
void WriteRaw(const char* text);
void WriteRaw(const char* text, std::size_t length);
void WriteChar(char c);
std::string EscapeText(const std::string& text);
void WriteEscaped(const char* text, std::size_t length);
inline void WriteEscaped(const std::string& text) {
  WriteEscaped(text.data(), text.size());
}
void WriteAttribute(const char* name, std::size_t nameLength, const char* value,
                    std::size_t valueLength);
void WriteStartTag(const char* name, std::size_t length, pair** attrs, long count);
// Writes the text up to its trailing run of newlines and tabs and leaves that
// run (possibly empty) in text.
void TrimPendingText(std::string& text);
bool WriteTagSymbol(const char* name, bool isStart);
void HoldSymbol(const char* text);

// Pending text and held markup.
void WritePendingWhole();
void TrimPending();
void CloseOpenStartTag();
void FlushHeldSymbols();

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

// Letter case is ignored for element names throughout the conversion.
bool NameIs(const std::string& name, const char* word);
// Whether a name from the parser (code points) is exactly name.
bool CodePointsEqual(const std::string& name, const unsigned long* values, long count);
// WriteTagSymbol for an element already classified.
bool WriteTagSymbolFor(const ElementInfo& info, bool isStart);

#endif  // VOK_CONVERTER_STATE_H
