// The text handler: paragraphs around text in block elements, paragraphs
// split at blank lines and wiki symbols turned into inline elements (full
// tagging); held paragraph ends and the symbols of inline code (minimizing).
// Text is scanned once; what is not written yet waits in the pending text.
#include <cstring>

#include "conversion.h"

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
inline long ConversionState::RefFrom(long i) {
  long lo = 0, hi = refCount;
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
inline bool ConversionState::WrittenAs(const unsigned long* text, long i, const char* spelling) {
  if (refCount == 0 || text != refText) return true;
  long k = RefFrom(i);
  if (k == refCount || refs[k].at != i) return true;
  const MxlParser::Reference& r = refs[k];
  return r.length == std::strlen(spelling) &&
         std::memcmp(refBytes + r.from, spelling, r.length) == 0;
}

// Appends the spelling of reference k. A reference the parser refused (code
// point 0) writes nothing, as its character would.
inline char* ConversionState::PutReference(TextBuffer& out, char* p, long k, const unsigned long* text) {
  const MxlParser::Reference& r = refs[k];
  if (text[r.at] == 0) return p;
  out.Commit(p);
  p = out.Reserve(r.length);
  std::memcpy(p, refBytes + r.from, r.length);
  return p + r.length;
}

// Appends code points [from, to) of the text escaped, and each character the
// source wrote as a reference spelled as it was.
inline void ConversionState::AppendSpelled(TextBuffer& out, const unsigned long* text, long from,
                                    long to) {
  if (refCount == 0 || text != refText) {
    AppendEscaped(out, text, from, to);
    return;
  }
  // Storage even when nothing is appended (a refused reference alone): the
  // pending text is then written from it.
  out.Reserve(1);
  long k = RefFrom(from);
  long at = from;
  for (; k < refCount && refs[k].at < to; ++k) {
    AppendEscaped(out, text, at, refs[k].at);
    char* p = out.Reserve(0);
    out.Commit(PutReference(out, p, k, text));
    at = refs[k].at + 1;
  }
  AppendEscaped(out, text, at, to);
}

// The pending text becomes code points [from, to) of the text, escaped.
inline void ConversionState::SetPending(const unsigned long* text, long from, long to) {
  PendingText.clear();
  AppendSpelled(PendingText, text, from, to);
  PendingPresent = true;
}

// Writes code points [from, to) of the text, escaped.
inline void ConversionState::WriteText(const unsigned long* text, long from, long to) {
  if (to <= from) return;
  scratch.clear();
  AppendSpelled(scratch, text, from, to);
  WriteRaw(scratch.data(), scratch.length);
}

inline void ConversionState::WriteSymbolStart(const SymbolInfo& s, bool withOpening) {
  if (s.hasTag) WriteRaw(s.startTag.data(), s.startTag.size());
  if (withOpening) WriteRaw(s.opening.data(), s.opening.size());
}

inline void ConversionState::WriteSymbolEnd(const SymbolInfo& s, bool withClosing) {
  if (withClosing) WriteRaw(s.closing.data(), s.closing.size());
  if (s.hasTag) WriteRaw(s.endTag.data(), s.endTag.size());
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

// Code points of 0x80 and above are word characters, as the bytes of their
// UTF-8 forms are.
inline bool IsWordCode(unsigned long c) {
  return c >= 0x80 || IsWordChar(static_cast<unsigned char>(c));
}

// Whether the symbol character at position i of the text is a symbol rather
// than text.
inline bool ConversionState::IsSymbolAt(const unsigned long* text, long length, long i, long segment) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == '\\') return false;
  if (i != segment && text[i - 1] == '\\') return false;
  const SymbolInfo& s = symbols[c];
  if (s.isCode) {
    if (CodeDepth == 0) return true;
    // Inside code only the span's own symbol counts, and only to close it.
    return CodeDepth == 1 && FindOpenSymbol(c, ElementDepth) >= 0;
  }
  if (CodeDepth != 0) return false;
  bool betweenWords =
      i != segment && IsWordCode(text[i - 1]) && i + 1 < length && IsWordCode(text[i + 1]);
  return !betweenWords;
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

// Whether code points [from, to) hold anything but white space.
static bool HasContent(const unsigned long* text, long from, long to) {
  for (long i = to; i > from; --i) {
    if (!IsAsciiSpace(text[i - 1])) return true;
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

inline void ConversionState::FullTagText(const unsigned long* text, long length) {
  long depth = ElementDepth;
  const OpenElement& current = elements[depth];
  long pos = 0;
  if (flags[kAddPTagsInBlocks] && AutoParagraphDepth == 0 && current.type == ElementType::Block) {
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
  bool split = flags[kBlankLinesInTextConvert] && (current.isP || AutoParagraphDepth == depth);
  bool scanSymbols = flags[kWikiSymbolsConvert];
  if (!split && !scanSymbols) {
    SetPending(text, pos, length);
    return;
  }
  // Where the paragraph being split began in this text: at its start, or
  // after the last split.
  long paraStart = pos;
  // One pass: the text is escaped into the pending buffer as it is scanned,
  // and what stands before a symbol or a blank line is written from there.
  // The characters the scan stops at: symbols, and newlines when splitting.
  const unsigned char* stop = scanStops[(scanSymbols ? 1 : 0) | (split ? 2 : 0)];
  TextBuffer& out = PendingText;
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
  const bool spelled = refCount > 0 && text == refText;
  long ref = spelled ? RefFrom(pos) : 0;
  long refAt = spelled && ref < refCount ? refs[ref].at : length;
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
      refAt = ref < refCount ? refs[ref].at : length;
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
        !paraContent) {
      // White space alone so far: looked at once.
      paraContent = HasContent(text, paraStart, i);
      paraStart = i;
    }
    if (c == '\n' && split && i + 1 < length && text[i + 1] == '\n' && refAt != i + 1 &&
        paraContent) {
      long end = i;
      while (end < length && text[end] == '\n' && end != refAt) ++end;
      if (end == length) {
        // A run that ends the text stays pending with it: it splits the
        // paragraph only when more of it follows.
        out.Commit(p);
        p = out.Reserve(static_cast<std::size_t>(length - i));
        for (; i < length; ++i) *p++ = '\n';
        blankSplitDepth = depth;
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
    if (scanSymbols && symbolMark[c] != 0 && IsSymbolAt(text, length, i, segment)) {
      out.Commit(p);
      WriteRaw(out.data(), out.length);
      ApplySymbol(static_cast<unsigned char>(c), depth);
      paraContent = true;
      out.clear();
      p = out.Reserve(kRoom);
      limit = p + kRoom;
      segment = i + 1;
      continue;
    }
    p = PutEscaped(p, c, false);
  }
  out.Commit(p);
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

void ConversionState::CloseSymbolsAt(long depth) {
  while (!openSymbols.empty() && openSymbols.back().depth >= depth) {
    const SymbolInfo& s = symbols[openSymbols.back().symbol];
    WriteSymbolEnd(s, true);
    if (s.isCode && CodeDepth > 0) --CodeDepth;
    openSymbols.pop_back();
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

static bool HasBlankLine(const unsigned long* text, long length) {
  for (long i = 1; i < length; ++i) {
    if (text[i] == '\n' && text[i - 1] == '\n') return true;
  }
  return false;
}

static bool Contains(const unsigned long* text, long from, long to, unsigned long c) {
  for (long i = from; i < to; ++i) {
    if (text[i] == c) return true;
  }
  return false;
}

// The one text of inline code whose form waits: whether it reads back
// between two of the element's symbols (no symbol of its own inside, no
// backslash before the closing one, no blank line full tagging would split),
// and whether it stands in angle brackets that the angle symbols replace.
inline void ConversionState::HoldCodeText(OpenElement& e, const unsigned long* text, long length) {
  ConversionState& s = *this;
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
inline void ConversionState::TellLead(const OpenElement& e, bool symbol) {
  if (!e.leadChild) return;
  long depth = &e - elements.data();
  if (depth <= 1) return;
  if (LeadInfo* lead = LeadOf(elements[depth - 1])) lead->codeSymbol = symbol;
}

// Notes the symbol characters of a text run that are typed, not written as
// references (which are literal).
inline void ConversionState::MarkRawSymbols(OpenElement& e, const unsigned long* text, long length) {
  const ConversionState& s = *this;
  long r = 0;
  for (long i = 0; i < length; ++i) {
    unsigned long c = text[i];
    if (c >= 0x80 || s.symbolMark[c] == 0) continue;
    while (r < s.refCount && s.refs[r].at < i) ++r;
    if (r < s.refCount && s.refs[r].at == i) continue;
    e.rawSymbols.set(c);
  }
}

inline void ConversionState::MinimizeText(unsigned long* text, long length) {
  ConversionState& s = *this;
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

void ConversionState::ReleaseCode(OpenElement& e) {
  WriteChar('<');
  WriteName(e.name);
  WriteChar('>');
  if (e.codeText) WritePendingWhole();
  e.codeHeld = false;
  e.codeText = false;
  TellLead(e, false);
}

void ConversionState::FinishCode(OpenElement& e) {
  ConversionState& s = *this;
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

// Makes the references the parser kept for a text run the ones the writers
// spell, for as long as the run is handled.
namespace {

class SpelledRun {
 public:
  SpelledRun(ConversionState& s, const unsigned long* text) : s_(s) {
    if (s.parser == nullptr) return;
    s.refs = s.parser->TextReferences(&s.refCount);
    s.refBytes = s.parser->ReferenceBytes();
    s.refText = text;
  }
  ~SpelledRun() {
    s_.refCount = 0;
    s_.refs = nullptr;
    s_.refText = nullptr;
  }
  SpelledRun(const SpelledRun&) = delete;
  SpelledRun& operator=(const SpelledRun&) = delete;

 private:
  ConversionState& s_;
};

}  // namespace

void ConversionState::HandleText(unsigned long* text, long length) {
  NoteEvent();
  blankSplitDepth = 0;
  SpelledRun spelled(*this, text);
  if (Minimizing) {
    MinimizeText(text, length);
    return;
  }
  WritePendingWhole();
  if (text == nullptr || length <= 0) return;
  if (ElementDepth == 0) {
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

void OnText(void* conversion, unsigned long* text, long length) {
  static_cast<ConversionState*>(conversion)->HandleText(text, length);
}
