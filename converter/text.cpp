// The text handler: paragraphs around text in block elements, paragraphs
// split at blank lines and wiki symbols turned into inline elements (full
// tagging); held paragraph ends and the symbols of inline code (minimizing).
// Text is scanned once; what is not written yet waits in the pending text.
#include <cstring>

#include "state.h"

namespace {

inline bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool IsPunct(unsigned char c) {
  return c >= 0x21 && c <= 0x7E && !IsAlnum(c);
}

// Letters, digits, and every byte of a multi-byte character.
inline bool IsWordChar(unsigned char c) {
  return !IsSpace(c) && !IsPunct(c);
}

void SetPending(const char* text, std::size_t length) {
  State.PendingText.assign(text, length);
  State.PendingPresent = true;
}

void WriteSymbolStart(const SymbolInfo& s, bool withOpening) {
  if (s.hasTag) {
    WriteChar('<');
    WriteEscaped(s.tag);
    WriteChar('>');
  }
  if (withOpening) WriteRaw(s.opening.data(), s.opening.size());
}

void WriteSymbolEnd(const SymbolInfo& s, bool withClosing) {
  if (withClosing) WriteRaw(s.closing.data(), s.closing.size());
  if (s.hasTag) {
    WriteRaw("</");
    WriteEscaped(s.tag);
    WriteChar('>');
  }
}

// Index in openSymbols of the span of symbol c open at depth, or -1.
long FindOpenSymbol(unsigned char c, long depth) {
  for (long i = static_cast<long>(State.openSymbols.size()) - 1; i >= 0; --i) {
    const OpenSymbol& o = State.openSymbols[i];
    if (o.depth < depth) break;
    if (o.depth == depth && o.symbol == c) return i;
  }
  return -1;
}

// Whether the symbol character at position i of the text is a symbol rather
// than text.
bool IsSymbolAt(const char* text, std::size_t length, std::size_t i, std::size_t segment) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (!IsPunct(c) || c == '\\') return false;
  if (i != segment && text[i - 1] == '\\') return false;
  const SymbolInfo& s = State.symbols[c];
  if (!s.present) return false;
  if (s.isCode) {
    if (State.CodeDepth == 0) return true;
    // Inside code only the span's own symbol counts, and only to close it.
    return State.CodeDepth == 1 && FindOpenSymbol(c, State.ElementDepth) >= 0;
  }
  if (State.CodeDepth != 0) return false;
  bool betweenWords = i != segment && IsWordChar(static_cast<unsigned char>(text[i - 1])) &&
                      i + 1 < length && IsWordChar(static_cast<unsigned char>(text[i + 1]));
  return !betweenWords;
}

// Opens or closes the span of symbol c in the element at depth.
void ApplySymbol(unsigned char c, long depth) {
  const SymbolInfo& s = State.symbols[c];
  long open = FindOpenSymbol(c, depth);
  if (open < 0) {
    State.openSymbols.push_back(OpenSymbol{depth, c});
    WriteSymbolStart(s, true);
    if (s.isCode) ++State.CodeDepth;
    return;
  }
  // Spans opened inside this one are closed around its end and opened again
  // after it, so the elements nest.
  std::size_t first = static_cast<std::size_t>(open) + 1;
  std::size_t count = State.openSymbols.size();
  for (std::size_t k = count; k > first; --k) {
    WriteSymbolEnd(State.symbols[State.openSymbols[k - 1].symbol], false);
  }
  WriteSymbolEnd(s, true);
  if (s.isCode && State.CodeDepth > 0) --State.CodeDepth;
  for (std::size_t k = first; k < count; ++k) {
    WriteSymbolStart(State.symbols[State.openSymbols[k].symbol], false);
  }
  State.openSymbols.erase(State.openSymbols.begin() + open);
}

void FullTagText(const char* text, std::size_t length) {
  long depth = State.ElementDepth;
  const OpenElement& current = State.elements[depth];
  std::size_t pos = 0;
  if (AddPTagsInBlocks && State.AutoParagraphDepth == 0 && current.type == ElementType::Block) {
    while (pos < length && IsSpace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos == length) {
      pos = 0;  // white space alone opens no paragraph
    } else {
      WriteRaw(text, pos);
      OpenAutoParagraph();
    }
  }
  // Blank lines separate paragraphs in a p element and in a paragraph that
  // the converter opened.
  bool split =
      BlankLinesInTextConvert && (NameIs(current.name, "p") || State.AutoParagraphDepth == depth);
  bool symbols = WikiSymbolsConvert;
  if (!split && !symbols) {
    SetPending(text + pos, length - pos);
    return;
  }
  std::size_t segment = pos;
  std::size_t i = pos;
  while (i < length) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (split && c == '\n' && i > segment && i + 1 < length && text[i + 1] == '\n') {
      std::size_t end = i;
      while (end < length && text[end] == '\n') ++end;
      if (end == length) break;  // a run that ends the text stays pending
      WriteEscaped(text + segment, i - segment);
      CloseSymbolsAt(depth);
      WriteRaw("</p>");
      WriteRaw(text + i, end - i);
      WriteRaw("<p>");
      segment = i = end;
      continue;
    }
    if (symbols && c < 0x80 && State.symbols[c].present && IsSymbolAt(text, length, i, segment)) {
      WriteEscaped(text + segment, i - segment);
      ApplySymbol(c, depth);
      segment = i + 1;
    }
    ++i;
  }
  SetPending(text + segment, length - segment);
}

bool IsBlankLineRun(const unsigned long* text, long length) {
  if (length < 2) return false;
  for (long i = 0; i < length; ++i) {
    if (text[i] != '\n') return false;
  }
  return true;
}

}  // namespace

void OpenAutoParagraph() {
  WriteRaw("<p>");
  State.AutoParagraphDepth = State.ElementDepth;
}

void CloseAutoParagraph() {
  if (State.AutoParagraphDepth == 0) return;
  CloseSymbolsAt(State.AutoParagraphDepth);
  WriteRaw("</p>");
  State.AutoParagraphDepth = 0;
}

void FinishTextAt(long depth) {
  TrimPending();
  CloseSymbolsAt(depth);
  if (State.AutoParagraphDepth == depth) CloseAutoParagraph();
}

void CloseSymbolsAt(long depth) {
  while (!State.openSymbols.empty() && State.openSymbols.back().depth >= depth) {
    const SymbolInfo& s = State.symbols[State.openSymbols.back().symbol];
    WriteSymbolEnd(s, true);
    if (s.isCode && State.CodeDepth > 0) --State.CodeDepth;
    State.openSymbols.pop_back();
  }
}

SymbolValue SplitSymbolValue(const char* value) {
  SymbolValue v;
  if (value == nullptr || value[0] == '\0' || value[0] == '-') return v;
  const char* blank = std::strchr(value, ' ');
  if (blank == nullptr) {
    v.tag.assign(value);
  } else {
    v.tag.assign(value, static_cast<std::size_t>(blank - value));
    const char* rest = blank + 1;
    const char* second = std::strchr(rest, ' ');
    if (second == nullptr) {
      v.opening.assign(rest);
    } else {
      v.opening.assign(rest, static_cast<std::size_t>(second - rest));
      v.closing.assign(second + 1);
    }
  }
  v.hasTag = !v.tag.empty();
  v.hasOpening = !v.opening.empty();
  v.hasClosing = !v.closing.empty();
  return v;
}

void OnText(unsigned long* text, long length) {
  if (State.ParagraphEndHeld) {
    if (BlankLinesInTextConvert && IsBlankLineRun(text, length)) {
      // Only a blank line after </p>: the next tag decides.
      State.PendingText.assign(static_cast<std::size_t>(length), '\n');
      State.PendingPresent = true;
      return;
    }
    ResolveHeldParagraphEnd();
  }
  WritePendingWhole();
  std::size_t n = EncodeUtf8(text, length, State.textBuf);
  const char* s = State.textBuf.data();
  if (State.ElementDepth == 0) {
    // Text directly in the root element is never converted or held.
    WriteEscaped(s, n);
    return;
  }
  CloseOpenStartTag();
  if (FullTagging) {
    FullTagText(s, n);
    return;
  }
  if (Minimizing && State.HeldPresent) {
    const char* firstClose = static_cast<const char*>(std::memchr(s, '>', n));
    if (n >= 2 && s[0] == '<' && firstClose == s + n - 1 && State.WikiLessThan != nullptr) {
      // Code text in angle brackets: the brackets become the symbols.
      WriteRaw(State.WikiLessThan);
      State.AngleCodeOpen = true;
      State.HeldSymbols.clear();
      State.HeldPresent = false;
      SetPending(s + 1, n - 2);
      return;
    }
    FlushHeldSymbols();
  }
  SetPending(s, n);
}
