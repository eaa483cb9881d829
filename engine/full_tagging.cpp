// Full tagging: short tags replaced by long ones and short elements closed
// where their ends lists or containers say; paragraphs added around text in
// block elements and split at blank lines; wiki symbols turned into inline
// elements. Text is scanned once; what is not written yet waits in the
// pending text.
#include <cstring>

#include "char_rules.h"
#include "conversion.h"
#include "open_elements.h"
#include "spelled_text.h"

// Full tagging (and copying, with both modes off): closes the paragraph
// the converter added or opens one, ends short elements the tag ends, and
// writes the tag, under its long name when it is a short tag.
void ConversionState::FullTagStartTag(NameText& elementName, const ElementInfo& info,
                                      ElementType parentType, pair** attrs, long count) {
  // A blank line before an inline element separates it from the
  // paragraph's text before.
  if (blankSplitDepth != 0) {
    if (FullTagging && info.type == ElementType::Inline) SplitAtPendingBlank();
    blankSplitDepth = 0;
  }
  TrimPending();

  if (FullTagging && flags[kAddPTagsInBlocks]) {
    if (AutoParagraphDepth != 0 && AutoParagraphDepth == ElementDepth &&
        info.type == ElementType::Block) {
      CloseAutoParagraph();
    }
    if (AutoParagraphDepth == 0 && parentType == ElementType::Block &&
        info.type == ElementType::Inline) {
      // The white space before it stays outside the paragraph, as it does
      // before text that opens one (and before a symbol standing for it).
      WritePendingWhole();
      OpenAutoParagraph();
    }
  }

  // Implicit ends: the element's own name, not its replacement, is tested.
  // The container changes only when an element closes.
  long containerDepth = FullTagging ? ContainerDepth() : 0;
  while (containerDepth != 0 && ElementDepth > containerDepth) {
    const OpenElement& inner = elements[ElementDepth];
    if (!inner.isShort || inner.endsList == nullptr ||
        !InWordListFor(info, inner.endsList, elementName.c_str())) {
      break;
    }
    CloseShortElement();
    containerDepth = ContainerDepth();
  }

  WritePendingWhole();

  OpenElement& e = PushElement(elementName, info);
  EnterContainer(e, info);

  const char* tagName = e.name.c_str();
  std::size_t tagLength = e.name.size();
  bool tagEscapes = info.nameEscapes;
  const ElementInfo* tagInfo = &info;
  if (const ContainerFrame* frame = ActiveContainer()) {
    if (FullTagging) {
      FoundName longName = FindNameFor(info, frame->shortReplacements, tagName);
      if (longName.text != nullptr) {
        e.isShort = true;
        e.longName = longName.text;
        e.longNameLength = longName.length;
        e.longNameEscapes = longName.escapes;
        e.endsList = FindFor(info, frame->shortEnds, tagName);
        tagName = longName.text;
        tagLength = longName.length;
        tagEscapes = longName.escapes;
        tagInfo = longName.info;
        // A short tag written as a p is split at blank lines like one.
        if (tagInfo->isP) e.isP = true;
      }
    }
  }

  bool tagIsCode = tagInfo->isCode;
  if (tagName == e.name.c_str()) {
    WriteOwnStartTag(e.name, tagEscapes, attrs, count);
  } else {
    WriteChar('<');
    WriteNameAs(tagName, tagLength, tagEscapes);
    WriteAttributes(attrs, count);
  }
  if (tagIsCode) {
    ++CodeDepth;
    e.codeCounted = true;
  }
  LeaveStartTagOpen();
  // A paragraph starts empty; anything else is content of the one around it.
  paraContent = !e.isP;
}

void ConversionState::CloseShortElement() {
  long depth = ElementDepth;
  if (depth <= 0) return;
  OpenElement& e = elements[depth];
  if (!e.isShort) return;
  TrimPending();
  CloseSymbolsAt(depth);
  if (AutoParagraphDepth == depth) CloseAutoParagraph();
  if (StartTagOpen) {
    // An item without content, right before whatever ends it.
    CloseEmptyElement(e.longName, e.longNameLength, e.longNameEscapes);
  } else {
    WriteEndTag(e.longName, e.longNameLength, e.longNameEscapes);
  }
  if (e.codeCounted && CodeDepth > 0) --CodeDepth;
  PopElement();
}

// The end of the innermost element, which is not a short element, as its end
// tag asks (full tagging, and copying with both modes off).
void ConversionState::EndElement() {
  long depth = ElementDepth;
  OpenElement& e = elements[depth];
  TrimPending();

  if (StartTagOpen) {
    CloseEmptyElement(e.name.data(), e.name.size(), false);
    if (e.codeCounted && CodeDepth > 0) --CodeDepth;
    PopElement();
    return;
  }

  CloseSymbolsAt(depth);
  WritePendingWhole();

  if (AutoParagraphDepth == depth) CloseAutoParagraph();
  WriteEndTag(e.name);
  if (e.codeCounted && CodeDepth > 0) --CodeDepth;
  PopElement();
}

inline void ConversionState::WriteSymbolStart(const SymbolInfo& s, bool withOpening) {
  if (withOpening) {
    WritePiece(s.spanStart);
  } else if (s.hasTag) {
    WriteRaw(s.startTag.data(), s.startTag.size());
  }
}

inline void ConversionState::WriteSymbolEnd(const SymbolInfo& s, bool withClosing) {
  if (withClosing) {
    WritePiece(s.spanEnd);
  } else if (s.hasTag) {
    WriteRaw(s.endTag.data(), s.endTag.size());
  }
}

// Index in openSymbols of the span of symbol c open at depth, or -1.
inline long ConversionState::FindOpenSymbol(unsigned char c, long depth) {
  for (long i = static_cast<long>(openSymbols.size()) - 1; i >= 0; --i) {
    const OpenSymbol& o = openSymbols[i];
    if (o.depth < depth) break;
    if (o.depth == depth && o.symbol == c) return i;
  }
  return -1;
}

namespace {

// Per byte: 1 for the first byte of a word character (IsWordCharacter).
struct WordByteTable {
  unsigned char marks[256] = {};
  constexpr WordByteTable() {
    for (int c = 0; c < 256; ++c) marks[c] = IsWordCharacter(static_cast<unsigned long>(c)) ? 1 : 0;
  }
};
constexpr WordByteTable kWordByte;

}  // namespace

// Whether the symbol character at byte i of the text is a symbol rather
// than text. The word-character rule looks at the characters around it: a
// byte from 0x80 on either side belongs to a character from 0x80, which is
// a word character, so the bytes tell as much as the characters would.
// Symbols of every kind follow each other in text, so the rule is worked
// out by lookups, not branches.
inline bool ConversionState::IsSymbolAt(const char* text, long length, long i, long segment) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == '\\') return false;
  if (i != segment && text[i - 1] == '\\') return false;
  const SymbolInfo& s = symbols[c];
  if (CodeDepth != 0) {
    // Inside code only the span's own symbol counts, and only to close it.
    return s.isCode && CodeDepth == 1 && FindOpenSymbol(c, ElementDepth) >= 0;
  }
  // With nothing before it in the segment, or after it in the text, the
  // symbol itself is read in place of its neighbour: punctuation, no word
  // character.
  const auto before = static_cast<unsigned char>(text[i - (i != segment ? 1 : 0)]);
  const auto after = static_cast<unsigned char>(text[i + (i + 1 < length ? 1 : 0)]);
  const bool betweenWords = (kWordByte.marks[before] & kWordByte.marks[after]) != 0;
  return s.isCode || !betweenWords;
}

// Opens or closes the span of symbol c in the element at depth.
inline void ConversionState::ApplySymbol(unsigned char c, long depth) {
  const SymbolInfo& s = symbols[c];
  long open = FindOpenSymbol(c, depth);
  if (open < 0) {
    openSymbols.push_back(OpenSymbol{depth, c});
    WriteSymbolStart(s, true);
    if (s.isCode) ++CodeDepth;
    return;
  }
  // Spans opened inside this one are closed around its end and opened again
  // after it, so the elements nest.
  std::size_t first = static_cast<std::size_t>(open) + 1;
  std::size_t count = openSymbols.size();
  for (std::size_t k = count; k > first; --k) {
    WriteSymbolEnd(symbols[openSymbols[k - 1].symbol], false);
  }
  WriteSymbolEnd(s, true);
  if (s.isCode && CodeDepth > 0) --CodeDepth;
  for (std::size_t k = first; k < count; ++k) {
    WriteSymbolStart(symbols[openSymbols[k].symbol], false);
  }
  openSymbols.erase(openSymbols.begin() + open);
}

// Whether bytes [from, to) hold anything but white space.
static bool HasContent(const char* text, long from, long to) {
  for (long i = to; i > from; --i) {
    if (!IsAsciiSpace(static_cast<unsigned char>(text[i - 1]))) return true;
  }
  return false;
}

// Ends the paragraph at depth at a blank line of `newlines` line ends and
// starts the next: a p element under its own name (or the long name of the
// short tag it was written as), whose letter case its end tag repeats; a
// paragraph the converter opened as a p. Symbols still open close there.
inline void ConversionState::WriteParagraphSplit(long depth, long newlines) {
  CloseSymbolsAt(depth);
  const OpenElement& e = elements[depth];
  const bool ownName = AutoParagraphDepth != depth;
  const char* name = e.isShort ? e.longName : e.name.data();
  std::size_t length = e.isShort ? e.longNameLength : e.name.size();
  bool escapes = e.isShort && e.longNameEscapes;
  if (ownName) {
    WriteLiteral("</");
    WriteNameAs(name, length, escapes);
    WriteChar('>');
  } else {
    WriteLiteral("</p>");
  }
  for (long k = 0; k < newlines; ++k) WriteChar('\n');
  if (ownName) {
    WriteChar('<');
    WriteNameAs(name, length, escapes);
    WriteChar('>');
  } else {
    WriteLiteral("<p>");
  }
  paraContent = false;
}

// Full tagging: text directly in a block opens a paragraph, after the white
// space before it, which stays outside. Returns where the paragraph's text
// starts (0 when none is opened: white space alone opens none).
inline long ConversionState::OpenParagraphForText(const char* text, long length) {
  if (!flags[kAddPTagsInBlocks] || AutoParagraphDepth != 0 ||
      elements[ElementDepth].type != ElementType::Block) {
    return 0;
  }
  long pos = 0;
  while (pos < length && IsAsciiSpace(static_cast<unsigned char>(text[pos]))) ++pos;
  if (pos == length) return 0;
  WriteText(text, 0, pos);
  OpenAutoParagraph();
  return pos;
}

// At a newline of the text at i: a blank line (two or more newlines written
// as such) separates paragraphs wherever it stands in the paragraph's text,
// unless nothing stands before it in the paragraph. False when the newline
// is no such split, and it is written as any other character; true when it
// was taken, with i after the run of newlines.
inline bool ConversionState::SplitAtBlankLine(const char* text, long length, long depth,
                                              long refAt, long& i, long& paraStart,
                                              long& segment) {
  if (i + 1 >= length || text[i + 1] != '\n' || refAt == i + 1) return false;
  if (!paraContent) {
    // White space alone so far: looked at once.
    paraContent = HasContent(text, paraStart, i);
    paraStart = i;
    if (!paraContent) return false;
  }
  long end = i;
  while (end < length && text[end] == '\n' && end != refAt) ++end;
  if (end == length) {
    // A run that ends the text stays pending with it: it splits the
    // paragraph only when more of it follows.
    PendingText.Append(text + i, static_cast<std::size_t>(length - i));
    i = length;
    blankSplitDepth = depth;
    return true;
  }
  WriteRaw(PendingText.data(), PendingText.length);
  WriteParagraphSplit(depth, end - i);
  paraStart = end;
  PendingText.clear();
  segment = end;
  i = end;
  return true;
}

// Where the run of newlines and tabs that ends the text starts, with the
// refused references (0 bytes, written as nothing) among them; a newline or
// tab written as a reference ends it. Only that run can be left pending once
// the text is escaped: trimming keeps the newlines and tabs that end the
// pending text, and whatever stands before them goes out as it is.
inline long ConversionState::PendingTailFrom(const char* text, long from, long length,
                                             bool spelled) {
  long tail = length;
  long k = spelled ? refCount - 1 : -1;
  while (tail > from) {
    const char c = text[tail - 1];
    if (c != '\n' && c != '\t' && c != '\0') break;
    if (c != '\0') {
      while (k >= 0 && refs[k].at > tail - 1) --k;
      if (k >= 0 && refs[k].at == tail - 1) break;
    }
    --tail;
  }
  return tail;
}

// The text is escaped as it is scanned, straight to the output up to the
// run of newlines and tabs that ends it, which waits in the pending text:
// runs of bytes the scan does not stop at are copied whole.
void ConversionState::FullTagText(const char* text, long length) {
  long depth = ElementDepth;
  const OpenElement& current = elements[depth];
  long pos = OpenParagraphForText(text, length);
  // Blank lines separate paragraphs in a p element and in a paragraph that
  // the converter opened.
  bool split = flags[kBlankLinesInTextConvert] && (current.isP || AutoParagraphDepth == depth);
  bool scanSymbols = flags[kWikiSymbolsConvert];
  if (!split && !scanSymbols) {
    SetPending(text, pos, length);
    return;
  }
  // Where the paragraph being split began in this text: at its start, or
  // after the last split.
  long paraStart = pos;
  // The bytes the scan stops at: those escaping changes, symbols, and
  // newlines when splitting.
  const unsigned char* stop = scanStops[(scanSymbols ? 1 : 0) | (split ? 2 : 0)];
  TextBuffer& pending = PendingText;
  pending.clear();
  pending.Reserve(1);  // the pending text is written from it even when empty
  long segment = pos;
  // The next character written as a reference: the scan stops there too.
  const bool spelled = refCount > 0 && text == refText;
  long ref = spelled ? RefFrom(pos) : 0;
  long refAt = spelled && ref < refCount ? refs[ref].at : length;
  // Bytes from tail on are held; the scan stops at tail to change over.
  const long tail = PendingTailFrom(text, pos, length, spelled);
  const PaddedText padded(text, static_cast<std::size_t>(length));
  long i = pos;
  while (i < length) {
    const bool held = i >= tail;
    const long bound = held || refAt < tail ? refAt : tail;
    const char* at = padded.At(i);
    const long run = i + (FindMarkedPadded(at, at + (bound - i), stop) - at);
    if (held) {
      pending.Append(at, static_cast<std::size_t>(run - i));
    } else {
      WriteRun(at, static_cast<std::size_t>(run - i));
    }
    i = run;
    if (i == length) break;
    if (i == refAt) {
      // Literal text, spelled as the source wrote it (only a refused one,
      // which writes nothing, stands among the held bytes).
      if (held) {
        PutReference(pending, ref, text);
        i += static_cast<long>(Utf8Length(static_cast<unsigned char>(text[i])));
      } else {
        i += WriteReference(ref, text);
      }
      ++ref;
      refAt = ref < refCount ? refs[ref].at : length;
      continue;
    }
    if (i == bound) {
      // At tail. Most often a line end alone is held: no blank line, and
      // no reference or 0 byte, which would be written as nothing.
      if (length - i == 1 && refAt == length && text[i] != '\0') {
        char* held = pending.Reserve(1);
        *held = text[i];
        pending.Commit(held + 1);
        break;
      }
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (stop[c] != kScanEscape) {
      if (c == '\n' && split && SplitAtBlankLine(text, length, depth, refAt, i, paraStart, segment))
        continue;
      // Nothing is held yet: a symbol stands before the tail.
      if (scanSymbols && symbolMark[c] != 0 && IsSymbolAt(text, length, i, segment)) {
        ApplySymbol(c, depth);
        paraContent = true;
        segment = i + 1;
        ++i;
        continue;
      }
    }
    // The held bytes are newlines, tabs and 0 bytes, none of them escaped.
    if (i >= tail) {
      if (c != 0) pending.Append(text + i, 1);
    } else {
      WriteEscapedByte(c);
    }
    ++i;
  }
  PendingPresent = true;
  if (split && !paraContent) paraContent = HasContent(text, paraStart, length);
}

void ConversionState::OpenAutoParagraph() {
  WriteLiteral("<p>");
  AutoParagraphDepth = ElementDepth;
  paraContent = false;
}

void ConversionState::SplitAtPendingBlank() {
  long depth = blankSplitDepth;
  blankSplitDepth = 0;
  if (depth != ElementDepth || !PendingPresent) return;
  TextBuffer& text = PendingText;
  std::size_t keep = text.length;
  while (keep > 0 && text.data()[keep - 1] == '\n') --keep;
  long newlines = static_cast<long>(text.length - keep);
  if (newlines < 2) return;
  WriteRaw(text.data(), keep);
  text.clear();
  PendingPresent = false;
  WriteParagraphSplit(depth, newlines);
}

void ConversionState::CloseAutoParagraph() {
  if (AutoParagraphDepth == 0) return;
  CloseSymbolsAt(AutoParagraphDepth);
  WriteLiteral("</p>");
  AutoParagraphDepth = 0;
}

void ConversionState::FinishTextAt(long depth) {
  TrimPending();
  CloseSymbolsAt(depth);
  if (AutoParagraphDepth == depth) CloseAutoParagraph();
}

void ConversionState::CloseOpenSymbolsAt(long depth) {
  while (!openSymbols.empty() && openSymbols.back().depth >= depth) {
    const SymbolInfo& s = symbols[openSymbols.back().symbol];
    WriteSymbolEnd(s, true);
    if (s.isCode && CodeDepth > 0) --CodeDepth;
    openSymbols.pop_back();
  }
}
