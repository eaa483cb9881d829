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

// Index of the first reference of the text being handled at position i or
// after it; refCount when there is none.
long RefFrom(long i) {
  const MxlParser::Reference* refs = State->refs;
  long lo = 0, hi = State->refCount;
  while (lo < hi) {
    long mid = lo + (hi - lo) / 2;
    if (refs[mid].at < i) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Whether the character at position i of the text is written as spelling:
// as a reference so spelled, or escaped to it when it was no reference.
bool WrittenAs(const unsigned long* text, long i, const char* spelling) {
  if (State->refCount == 0 || text != State->refText) return true;
  long k = RefFrom(i);
  if (k == State->refCount || State->refs[k].at != i) return true;
  const MxlParser::Reference& r = State->refs[k];
  return r.length == std::strlen(spelling) &&
         std::memcmp(State->refBytes + r.from, spelling, r.length) == 0;
}

// Appends the spelling of reference k. A reference the parser refused (code
// point 0) writes nothing, as its character would.
char* PutReference(TextBuffer& out, char* p, long k, const unsigned long* text) {
  const MxlParser::Reference& r = State->refs[k];
  if (text[r.at] == 0) return p;
  out.Commit(p);
  p = out.Reserve(r.length);
  std::memcpy(p, State->refBytes + r.from, r.length);
  return p + r.length;
}

// Appends code points [from, to) of the text escaped, and each character the
// source wrote as a reference spelled as it was.
void AppendSpelled(TextBuffer& out, const unsigned long* text, long from, long to) {
  if (State->refCount == 0 || text != State->refText) {
    AppendEscaped(out, text, from, to);
    return;
  }
  // Storage even when nothing is appended (a refused reference alone): the
  // pending text is then written from it.
  out.Reserve(1);
  long k = RefFrom(from);
  long at = from;
  for (; k < State->refCount && State->refs[k].at < to; ++k) {
    AppendEscaped(out, text, at, State->refs[k].at);
    char* p = out.Reserve(0);
    out.Commit(PutReference(out, p, k, text));
    at = State->refs[k].at + 1;
  }
  AppendEscaped(out, text, at, to);
}

// The pending text becomes code points [from, to) of the text, escaped.
void SetPending(const unsigned long* text, long from, long to) {
  State->PendingText.clear();
  AppendSpelled(State->PendingText, text, from, to);
  State->PendingPresent = true;
}

// Writes code points [from, to) of the text, escaped.
void WriteText(const unsigned long* text, long from, long to) {
  if (to <= from) return;
  State->scratch.clear();
  AppendSpelled(State->scratch, text, from, to);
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

// Whether code points [from, to) hold anything but white space.
bool HasContent(const unsigned long* text, long from, long to) {
  for (long i = to; i > from; --i) {
    if (!IsAsciiSpace(text[i - 1])) return true;
  }
  return false;
}

// Ends the paragraph at depth at a blank line of `newlines` line ends and
// starts the next: a p element under its own name (or the long name of the
// short tag it was written as), whose letter case its end tag repeats; a
// paragraph the converter opened as a p. Symbols still open close there.
void WriteParagraphSplit(long depth, long newlines) {
  CloseSymbolsAt(depth);
  const OpenElement& e = State->elements[depth];
  const bool ownName = State->AutoParagraphDepth != depth;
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
  State->paraContent = false;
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
  // Where the paragraph being split began in this text: at its start, or
  // after the last split.
  long paraStart = pos;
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
  // The next character written as a reference: the scan stops there too.
  const bool spelled = State->refCount > 0 && text == State->refText;
  long ref = spelled ? RefFrom(pos) : 0;
  long refAt = spelled && ref < State->refCount ? State->refs[ref].at : length;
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
      long run = length - i > kSlice ? i + kSlice : length;
      const unsigned long* last = text + (run < refAt ? run : refAt);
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
    if (i == refAt) {
      // Literal text, spelled as the source wrote it.
      p = PutReference(out, p, ref, text);
      out.Commit(p);
      p = out.Reserve(kRoom);
      limit = p + kRoom;
      ++ref;
      refAt = ref < State->refCount ? State->refs[ref].at : length;
      continue;
    }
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
    // A blank line: two or more newlines written as such. It separates
    // paragraphs wherever it stands in the paragraph's text, unless nothing
    // stands before it in the paragraph.
    if (c == '\n' && split && i + 1 < length && text[i + 1] == '\n' && refAt != i + 1 &&
        !State->paraContent) {
      // White space alone so far: looked at once.
      State->paraContent = HasContent(text, paraStart, i);
      paraStart = i;
    }
    if (c == '\n' && split && i + 1 < length && text[i + 1] == '\n' && refAt != i + 1 &&
        State->paraContent) {
      long end = i;
      while (end < length && text[end] == '\n' && end != refAt) ++end;
      if (end == length) {
        // A run that ends the text stays pending with it: it splits the
        // paragraph only when more of it follows.
        out.Commit(p);
        p = out.Reserve(static_cast<std::size_t>(length - i));
        for (; i < length; ++i) *p++ = '\n';
        State->blankSplitDepth = depth;
        break;
      }
      out.Commit(p);
      WriteRaw(out.data(), out.length);
      WriteParagraphSplit(depth, end - i);
      paraStart = end;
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
      State->paraContent = true;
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
  if (split && !State->paraContent) State->paraContent = HasContent(text, paraStart, length);
}

}  // namespace

void OpenAutoParagraph() {
  WriteLiteral("<p>");
  State->AutoParagraphDepth = State->ElementDepth;
  State->paraContent = false;
}

void SplitAtPendingBlank() {
  long depth = State->blankSplitDepth;
  State->blankSplitDepth = 0;
  if (depth != State->ElementDepth || !State->PendingPresent) return;
  TextBuffer& text = State->PendingText;
  std::size_t keep = text.length;
  while (keep > 0 && text.data()[keep - 1] == '\n') --keep;
  long newlines = static_cast<long>(text.length - keep);
  if (newlines < 2) return;
  WriteRaw(text.data(), keep);
  text.clear();
  State->PendingPresent = false;
  WriteParagraphSplit(depth, newlines);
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
  // The brackets the angle symbols replace are written "&lt;" and "&gt;"
  // (not spelled otherwise).
  if (angle != 0 && !blank && length >= 2 && text[0] == '<' && text[length - 1] == '>' &&
      WrittenAs(text, 0, "&lt;") && WrittenAs(text, length - 1, "&gt;") &&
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

// Notes the symbol characters of a text run that are typed, not written as
// references (which are literal).
void MarkRawSymbols(OpenElement& e, const unsigned long* text, long length) {
  const ConversionState& s = *State;
  long r = 0;
  for (long i = 0; i < length; ++i) {
    unsigned long c = text[i];
    if (c >= 0x80 || s.symbolMark[c] == 0) continue;
    while (r < s.refCount && s.refs[r].at < i) ++r;
    if (r < s.refCount && s.refs[r].at == i) continue;
    e.rawSymbols.set(c);
  }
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
  if (!e.visible) {
    for (long i = 0; i < length && !e.visible; ++i) e.visible = !IsAsciiSpace(text[i]);
  }
  if (e.type == ElementType::Block && !e.directContent) {
    for (long i = 0; i < length; ++i) {
      if (!IsAsciiSpace(text[i])) {
        SetDirectContent(e, true);
        break;
      }
    }
  }
  MarkRawSymbols(e, text, length);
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

namespace {

// Makes the references the parser kept for a text run the ones the writers
// spell, for as long as the run is handled.
class SpelledRun {
 public:
  explicit SpelledRun(const unsigned long* text) {
    ConversionState& s = *State;
    if (s.parser == nullptr) return;
    s.refs = s.parser->TextReferences(&s.refCount);
    s.refBytes = s.parser->ReferenceBytes();
    s.refText = text;
  }
  ~SpelledRun() {
    State->refCount = 0;
    State->refs = nullptr;
    State->refText = nullptr;
  }
  SpelledRun(const SpelledRun&) = delete;
  SpelledRun& operator=(const SpelledRun&) = delete;
};

}  // namespace

void OnText(unsigned long* text, long length) {
  NoteEvent();
  State->blankSplitDepth = 0;
  SpelledRun spelled(text);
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
