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

// The pending text becomes code points [from, to) of the text, escaped.
void SetPending(const unsigned long* text, long from, long to) {
  State->PendingText.clear();
  AppendEscaped(State->PendingText, text, from, to);
  State->PendingPresent = true;
}

// Writes code points [from, to) of the text, escaped.
void WriteText(const unsigned long* text, long from, long to) {
  if (to <= from) return;
  State->scratch.clear();
  AppendEscaped(State->scratch, text, from, to);
  WriteRaw(State->scratch.data(), State->scratch.length);
}

void WriteSymbolStart(const SymbolInfo& s, bool withOpening) {
  if (s.hasTag) WriteRaw(s.startTag.data(), s.startTag.size());
  if (withOpening) WriteRaw(s.opening.data(), s.opening.size());
}

void WriteSymbolEnd(const SymbolInfo& s, bool withClosing) {
  if (withClosing) WriteRaw(s.closing.data(), s.closing.size());
  if (s.hasTag) WriteRaw(s.endTag.data(), s.endTag.size());
}

// Index in openSymbols of the span of symbol c open at depth, or -1.
long FindOpenSymbol(unsigned char c, long depth) {
  for (long i = static_cast<long>(State->openSymbols.size()) - 1; i >= 0; --i) {
    const OpenSymbol& o = State->openSymbols[i];
    if (o.depth < depth) break;
    if (o.depth == depth && o.symbol == c) return i;
  }
  return -1;
}

// Code points of 0x80 and above are word characters, as the bytes of their
// UTF-8 forms are.
inline bool IsWordCode(unsigned long c) {
  return c >= 0x80 || IsWordChar(static_cast<unsigned char>(c));
}

// Whether the symbol character at position i of the text is a symbol rather
// than text.
bool IsSymbolAt(const unsigned long* text, long length, long i, long segment) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == '\\') return false;
  if (i != segment && text[i - 1] == '\\') return false;
  const SymbolInfo& s = State->symbols[c];
  if (s.isCode) {
    if (State->CodeDepth == 0) return true;
    // Inside code only the span's own symbol counts, and only to close it.
    return State->CodeDepth == 1 && FindOpenSymbol(c, State->ElementDepth) >= 0;
  }
  if (State->CodeDepth != 0) return false;
  bool betweenWords =
      i != segment && IsWordCode(text[i - 1]) && i + 1 < length && IsWordCode(text[i + 1]);
  return !betweenWords;
}

// Opens or closes the span of symbol c in the element at depth.
void ApplySymbol(unsigned char c, long depth) {
  const SymbolInfo& s = State->symbols[c];
  long open = FindOpenSymbol(c, depth);
  if (open < 0) {
    State->openSymbols.push_back(OpenSymbol{depth, c});
    WriteSymbolStart(s, true);
    if (s.isCode) ++State->CodeDepth;
    return;
  }
  // Spans opened inside this one are closed around its end and opened again
  // after it, so the elements nest.
  std::size_t first = static_cast<std::size_t>(open) + 1;
  std::size_t count = State->openSymbols.size();
  for (std::size_t k = count; k > first; --k) {
    WriteSymbolEnd(State->symbols[State->openSymbols[k - 1].symbol], false);
  }
  WriteSymbolEnd(s, true);
  if (s.isCode && State->CodeDepth > 0) --State->CodeDepth;
  for (std::size_t k = first; k < count; ++k) {
    WriteSymbolStart(State->symbols[State->openSymbols[k].symbol], false);
  }
  State->openSymbols.erase(State->openSymbols.begin() + open);
}

void FullTagText(const unsigned long* text, long length) {
  long depth = State->ElementDepth;
  const OpenElement& current = State->elements[depth];
  long pos = 0;
  if (AddPTagsInBlocks && State->AutoParagraphDepth == 0 && current.type == ElementType::Block) {
    while (pos < length && text[pos] < 0x80 && IsSpace(static_cast<unsigned char>(text[pos]))) {
      ++pos;
    }
    if (pos == length) {
      pos = 0;  // white space alone opens no paragraph
    } else {
      WriteText(text, 0, pos);
      OpenAutoParagraph();
    }
  }
  // Blank lines separate paragraphs in a p element and in a paragraph that
  // the converter opened.
  bool split = BlankLinesInTextConvert && (current.isP || State->AutoParagraphDepth == depth);
  bool symbols = WikiSymbolsConvert;
  if (!split && !symbols) {
    SetPending(text, pos, length);
    return;
  }
  // One pass: the text is escaped into the pending buffer as it is scanned,
  // and what stands before a symbol or a blank line is written from there.
  // The characters the scan stops at: symbols, and newlines when splitting.
  const unsigned char* stop = State->scanStops[(symbols ? 1 : 0) | (split ? 2 : 0)];
  TextBuffer& out = State->PendingText;
  out.clear();
  // Room is reserved a slice at a time, so that a long text costs its
  // written size: each turn of the loop below writes at most one slice of
  // characters at four bytes each, and one character more at five.
  constexpr long kSlice = 1 << 14;
  constexpr std::size_t kRoom = kSlice * 5;
  char* p = out.Reserve(kRoom);
  char* limit = p + kRoom;
  long segment = pos;
  for (long i = pos; i < length; ++i) {
    if (static_cast<std::size_t>(limit - p) < kRoom) {
      out.Commit(p);
      p = out.Reserve(kRoom);
      limit = p + kRoom;
    }
    // Runs of characters copied as they are: the common case.
    {
      // Characters of 0x80 and above are copied in the same loop, so text
      // that mixes scripts does not leave it at every change of script.
      const unsigned long* q = text + i;
      const unsigned long* last = text + (length - i > kSlice ? i + kSlice : length);
      for (; q != last; ++q) {
        const unsigned long c = *q;
        if (c < 0x80) {
          if (stop[c] != kScanPlain) break;
          *p++ = static_cast<char>(c);
        } else {
          p = PutUtf8(p, c);
        }
      }
      i = q - text;
    }
    if (i == length) break;
    unsigned long c = text[i];
    if (c >= 0x80) {
      p = PutUtf8(p, c);
      continue;
    }
    unsigned char kind = stop[c];
    if (kind == kScanPlain) {  // the slice ended before it
      *p++ = static_cast<char>(c);
      continue;
    }
    if (kind == kScanEscape) {
      p = PutEscaped(p, c, false);
      continue;
    }
    if (c == '\n' && split && i > segment && i + 1 < length && text[i + 1] == '\n') {
      long end = i;
      while (end < length && text[end] == '\n') ++end;
      if (end == length) {
        // A run that ends the text stays pending with it.
        out.Commit(p);
        p = out.Reserve(static_cast<std::size_t>(length - i));
        for (; i < length; ++i) *p++ = '\n';
        break;
      }
      out.Commit(p);
      WriteRaw(out.data(), out.length);
      CloseSymbolsAt(depth);
      // A p element is split under its own name, whose letter case its end
      // tag repeats; a paragraph the converter opened is a p.
      const bool ownName = State->AutoParagraphDepth != depth;
      if (ownName) {
        WriteLiteral("</");
        WriteName(current.name);
        WriteChar('>');
      } else {
        WriteLiteral("</p>");
      }
      for (long k = i; k < end; ++k) WriteChar('\n');
      if (ownName) {
        WriteChar('<');
        WriteName(current.name);
        WriteChar('>');
      } else {
        WriteLiteral("<p>");
      }
      out.clear();
      p = out.Reserve(kRoom);
      limit = p + kRoom;
      segment = end;
      i = end - 1;
      continue;
    }
    if (symbols && State->symbolMark[c] != 0 && IsSymbolAt(text, length, i, segment)) {
      out.Commit(p);
      WriteRaw(out.data(), out.length);
      ApplySymbol(static_cast<unsigned char>(c), depth);
      out.clear();
      p = out.Reserve(kRoom);
      limit = p + kRoom;
      segment = i + 1;
      continue;
    }
    p = PutEscaped(p, c, false);
  }
  out.Commit(p);
  State->PendingPresent = true;
}

}  // namespace

void OpenAutoParagraph() {
  WriteLiteral("<p>");
  State->AutoParagraphDepth = State->ElementDepth;
}

void CloseAutoParagraph() {
  if (State->AutoParagraphDepth == 0) return;
  CloseSymbolsAt(State->AutoParagraphDepth);
  WriteLiteral("</p>");
  State->AutoParagraphDepth = 0;
}

void FinishTextAt(long depth) {
  TrimPending();
  CloseSymbolsAt(depth);
  if (State->AutoParagraphDepth == depth) CloseAutoParagraph();
}

void CloseSymbolsAt(long depth) {
  while (!State->openSymbols.empty() && State->openSymbols.back().depth >= depth) {
    const SymbolInfo& s = State->symbols[State->openSymbols.back().symbol];
    WriteSymbolEnd(s, true);
    if (s.isCode && State->CodeDepth > 0) --State->CodeDepth;
    State->openSymbols.pop_back();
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

namespace {

bool HasBlankLine(const unsigned long* text, long length) {
  for (long i = 1; i < length; ++i) {
    if (text[i] == '\n' && text[i - 1] == '\n') return true;
  }
  return false;
}

bool Contains(const unsigned long* text, long from, long to, unsigned long c) {
  for (long i = from; i < to; ++i) {
    if (text[i] == c) return true;
  }
  return false;
}

// The one text of inline code whose form waits: whether it reads back
// between two of the element's symbols (no symbol of its own inside, no
// backslash before the closing one, no blank line full tagging would split),
// and whether it stands in angle brackets that the angle symbols replace.
void HoldCodeText(OpenElement& e, const unsigned long* text, long length) {
  ConversionState& s = *State;
  bool blank = HasBlankLine(text, length);
  s.codePlainOk = !blank && text[length - 1] != '\\' && !Contains(text, 0, length, e.symbolChar);
  s.codeAngleOk = false;
  unsigned char angle = s.angleSymbol;
  if (angle != 0 && !blank && length >= 2 && text[0] == '<' && text[length - 1] == '>' &&
      !Contains(text, 0, length - 1, '>') && !Contains(text, 1, length - 1, angle) &&
      (length == 2 || text[length - 2] != '\\')) {
    const std::string& tag = s.symbols[angle].tag;
    s.codeAngleOk =
        tag.size() == e.name.size() && std::memcmp(tag.data(), e.name.data(), tag.size()) == 0;
  }
  SetPending(text, 0, length);
  e.codeText = true;
}

// Tells the paragraph whose first content the code element is how it was
// written.
void TellLead(const OpenElement& e, bool symbol) {
  if (!e.leadChild) return;
  long depth = &e - State->elements.data();
  if (depth <= 1) return;
  if (LeadInfo* lead = LeadOf(State->elements[depth - 1])) lead->codeSymbol = symbol;
}

void MinimizeText(unsigned long* text, long length) {
  ConversionState& s = *State;
  CheckHeldSize();
  if (text == nullptr || length <= 0) return;
  if (Waiting()) {
    MinEvent ev;
    ev.kind = EventKind::Text;
    ev.text = text;
    ev.length = length;
    DeliverToWaiting(ev);
  }
  if (s.ElementDepth == 0) {
    // Text directly in the root element is never converted.
    WriteText(text, 0, length);
    s.tail.Reset();
    return;
  }
  CloseOpenStartTag();
  OpenElement& e = s.elements[s.ElementDepth];
  if (e.codeHeld) {
    if (!e.hasContent) {
      e.hasContent = true;
      HoldCodeText(e, text, length);
      return;
    }
    ReleaseCode(e);
  }
  if (e.record >= 0) {
    Record& r = s.records[e.record];
    if (LeadInfo* lead = LeadOf(e)) {
      if (lead->lead == Lead::None) {
        if (e.join > 0) {
          // Joined by a blank line: a newline here would lengthen the run.
          lead->lead = Lead::Text;
          lead->textOk = text[0] != '\n';
        } else if (e.hasContent) {
          lead->lead = Lead::Fail;
        } else if (!IsAsciiSpace(text[0])) {
          lead->lead = Lead::Text;
          lead->textOk = true;
        } else {
          bool spaces = true, nlTab = true;
          for (long i = 0; i < length && spaces; ++i) {
            spaces = IsAsciiSpace(text[i]);
            nlTab = nlTab && (text[i] == '\n' || text[i] == '\t');
          }
          if (spaces) {
            // Only an inline tag after it can still open the paragraph here.
            e.leadSpaces = true;
            lead->spacesOk = nlTab;
          } else {
            lead->lead = Lead::Fail;
          }
        }
      }
    } else if (r.kind == RecordKind::Symbol) {
      if (!e.hasContent) {
        unsigned long first = text[0];
        r.startOk = (r.startSegment || (r.before != '\\' &&
                                        !(IsWordCodePoint(r.before) && IsWordCodePoint(first)))) &&
                    !(first < 0x80 && s.symbolMark[first] != 0);
      }
      // Inside the span the text is the paragraph's: a blank line would
      // split it.
      if (HasBlankLine(text, length)) r.symbolFail = true;
    }
  }
  e.hasContent = true;
  if (e.type == ElementType::Block && !e.directContent) {
    for (long i = 0; i < length; ++i) {
      if (!IsAsciiSpace(text[i])) {
        SetDirectContent(e, true);
        break;
      }
    }
  }
  WriteText(text, 0, length);
  TailAppend(text, length);
}

}  // namespace

void ReleaseCode(OpenElement& e) {
  WriteChar('<');
  WriteName(e.name);
  WriteChar('>');
  if (e.codeText) WritePendingWhole();
  e.codeHeld = false;
  e.codeText = false;
  TellLead(e, false);
}

void FinishCode(OpenElement& e) {
  ConversionState& s = *State;
  bool symbol = false;
  if (!e.hasContent) {
    WriteChar('<');
    WriteName(e.name);
    WriteLiteral("/>");
  } else if (e.codeText && s.codeStartOk && s.codeAngleOk) {
    WriteChar(static_cast<char>(s.angleSymbol));
    // The held text is escaped: the brackets are "&lt;" and "&gt;".
    const char* bytes = s.PendingText.data();
    std::size_t length = s.PendingText.length;
    WriteRaw(bytes + 4, length - 8);
    WriteChar(static_cast<char>(s.angleSymbol));
    symbol = true;
  } else if (e.codeText && s.codeStartOk && s.codePlainOk) {
    WriteChar(static_cast<char>(e.symbolChar));
    WriteRaw(s.PendingText.data(), s.PendingText.length);
    WriteChar(static_cast<char>(e.symbolChar));
    symbol = true;
  } else {
    WriteChar('<');
    WriteName(e.name);
    WriteChar('>');
    WriteRaw(s.PendingText.data(), s.PendingText.length);
    WriteLiteral("</");
    WriteName(e.name);
    WriteChar('>');
  }
  s.PendingText.clear();
  s.PendingPresent = false;
  e.codeHeld = false;
  e.codeText = false;
  TellLead(e, symbol);
}

void OnText(unsigned long* text, long length) {
  if (Minimizing) {
    MinimizeText(text, length);
    return;
  }
  WritePendingWhole();
  if (text == nullptr || length <= 0) return;
  if (State->ElementDepth == 0) {
    // Text directly in the root element is never converted or held.
    WriteText(text, 0, length);
    return;
  }
  CloseOpenStartTag();
  if (FullTagging) {
    FullTagText(text, length);
    return;
  }
  SetPending(text, 0, length);
}
