// The conversion engine's per-file state and the internal operations that the
// four handlers share. Not part of the driver's contract (engine.h); the
// engine's own files and its tests include it.
#ifndef VOK_CONVERTER_STATE_H
#define VOK_CONVERTER_STATE_H

#include <cstddef>
#include <string>
#include <unordered_map>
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
  // Minimizing: the start tag became a wiki symbol, so the end tag does too.
  bool symbolized = false;
  std::string tagName;  // minimizing: the name the start tag was written or symbolized under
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

struct ConversionState {
  const SettingsStore* settings = nullptr;

  long ElementDepth = 0;
  bool StartTagOpen = false;
  std::string PendingText;
  bool PendingPresent = false;
  unsigned CodeDepth = 0;
  // Full tagging: depth of the block element that holds the paragraph the
  // converter opened; 0 when none is open.
  long AutoParagraphDepth = 0;
  bool ParagraphEndHeld = false;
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

  // Per-file classification cache, keyed by the lower-cased name.
  std::unordered_map<std::string, ElementInfo> infoCache;
  std::string keyBuf;
  ElementInfo uncachedInfo;

  // Reused conversion buffers for names and text.
  std::string nameBuf;
  std::string textBuf;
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

// Code points to UTF-8, into a reused buffer; returns the byte count.
std::size_t EncodeUtf8(const unsigned long* values, long count, std::string& out);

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

#endif  // VOK_CONVERTER_STATE_H
