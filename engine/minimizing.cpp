// Minimizing: long tags become short tags, <p> tags go, inline elements
// become wiki symbols and paragraphs are joined by blank lines, wherever
// full tagging reads the same markup back; each such tag waits in a record
// (decisions.cpp) until what follows decides its form.
#include <cstring>

#include "char_rules.h"
#include "conversion.h"
#include "open_elements.h"
#include "spelled_text.h"

static bool HasAttributes(pair** attrs, long count) {
  return attrs != nullptr && count > 0;
}

static void ClearRecord(Record& r) {
  // The facts are copied from a cleared set made once (all zero but the
  // slots and the lead's child): a copy of fixed size is cheaper than
  // clearing byte by byte, and records are made per tag; the texts keep
  // their storage.
  static const RecordFacts kCleared = [] {
    RecordFacts facts;
    std::memset(static_cast<void*>(&facts), 0, sizeof facts);
    facts.startSlot = -1;
    facts.endSlot = -1;
    facts.lead.child = -1;
    return facts;
  }();
  static_cast<RecordFacts&>(r) = kCleared;
  r.name.length = 0;
  r.name.bytes[0] = '\0';
  r.attributes.clear();
  r.joins.clear();
  r.endTag.clear();
}

// Made per tag whose form waits: inline where the tags are handled.
inline long ConversionState::NewRecord(RecordKind kind) {
  // Decided records at the front are no longer looked at: their slots have
  // their texts, and only older records point to newer ones.
  while (!records.Empty() && records[records.First()].form != Form::Pending) records.PopFront();
  long id = records.Push();
  if (records.Size() > kRecordLimit) overLimit = true;
  Record& r = Rec(id);
  ClearRecord(r);
  r.kind = kind;
  return id;
}

// Minimizing: a short tag, for a long tag directly in the container or in
// one of its items, whose short name full tagging maps back to exactly this
// name, with the same type, and whose start does not end the item around it.
inline void ConversionState::FindShortTag(const ElementInfo& info, const char* name,
                                          std::size_t length, const OpenElement& parent,
                                          StartForm& form) {
  const ContainerFrame* frame = ActiveContainer();
  if (frame == nullptr || (ElementDepth != frame->depth && !parent.itemCandidate)) return;
  FoundName found = FindNameFor(info, frame->longReplacements, name);
  if (found.text == nullptr) return;
  // Valid while no other name is classified, which nothing below does.
  form.shortInfo = found.info;
  const ElementInfo& shortInfo = *found.info;
  const char* back = FindFor(shortInfo, frame->shortReplacements, found.text);
  if (back == nullptr || !SameBytes(back, name, length + 1) || shortInfo.type != info.type ||
      shortInfo.isCode != info.isCode) {
    return;
  }
  if (parent.itemCandidate && parent.record >= 0) {
    const char* parentEnds = records[parent.record].ends;
    if (InWordListFor(shortInfo, parentEnds, found.text) || InWordListFor(info, parentEnds, name)) {
      return;
    }
  }
  form.shortName = found;
  form.ends = FindFor(shortInfo, frame->shortEnds, found.text);
}

// Minimizing: the paragraph record a <p> joins, or -1. Only a blank line
// stands between the two, and full tagging will split the text there. One
// that may become a short tag joins one that may too, under the same short
// name: full tagging splits the short element's text just as well.
inline long ConversionState::FindJoin(const ElementInfo& info, const NameText& name, bool hasAttrs,
                                      const StartForm& form) {
  // The short element that waits for its end is the paragraph joined to.
  bool chainIsGroup = chain.empty() || (chain.size() == 1 && chain.back() == awaitGroup);
  if (!info.isP || !flags[kBlankLinesInTextConvert] || awaitGroup < 0 || hasAttrs ||
      !chainIsGroup) {
    return -1;
  }
  const Record& g = records[awaitGroup];
  const FoundName& shortName = form.shortName;
  bool sameShort = shortName.text == nullptr
                       ? !g.canShort
                       : g.canShort && g.shortLength == shortName.length &&
                             std::memcmp(g.shortName, shortName.text, g.shortLength) == 0;
  if (sameShort && !g.forced && g.parentDepth == ElementDepth && g.afterSeen &&
      g.afterNewlinesOnly && !g.tailEmpty && g.tailLast != '\n' && g.name.size() == name.size() &&
      std::memcmp(g.name.data(), name.data(), name.size()) == 0) {
    return awaitGroup;
  }
  return -1;
}

// Minimizing: what the element's start tag may become, decided from what
// came before it: a short tag, a paragraph joined to the one before, a
// paragraph whose tags may go, a symbol, or inline code whose form waits.
inline StartForm ConversionState::DecideStartForm(const ElementInfo& info, const NameText& name,
                                                  bool hasAttrs, bool documentRoot) {
  StartForm form;
  const long depth = ElementDepth;
  const OpenElement* parent = depth > 0 ? &elements[depth] : nullptr;
  if (parent != nullptr && !documentRoot) {
    FindShortTag(info, name.c_str(), name.size(), *parent, form);
  }
  form.joinTo = FindJoin(info, name, hasAttrs, form);
  // A paragraph whose tags may be dropped: full tagging opens one in a block
  // where no paragraph of its own is open, after white space only.
  bool exactP = name.size() == 1 && name.c_str()[0] == 'p';
  form.canDrop = form.joinTo < 0 && flags[kAddPTagsInBlocks] && exactP && !hasAttrs &&
                 !documentRoot && parent != nullptr && parent->type == ElementType::Block &&
                 chain.empty() && autoOpen == 0 && tail.allSpace;
  // A symbol: the element's own symbol, outside code, not inside a span of
  // the same symbol, and not after a blank line full tagging would then split.
  if (flags[kWikiSymbolsConvert] && !hasAttrs && !documentRoot && depth > 0 && codeOpen == 0 &&
      form.shortName.text == nullptr && form.joinTo < 0 && !form.canDrop && !tail.SplittableRun()) {
    unsigned char c = static_cast<unsigned char>(SymbolFor(info, name.c_str(), name.size()));
    if (c != 0 && parent != nullptr && parent->rawSymbols.test(c)) c = 0;
    if (c != 0) {
      if (info.isCode) {
        form.code = info.isInlineCode;
        form.codeSymbol = c;
      } else if (symbolOpen[c] == 0) {
        form.symbol = c;
      }
    }
  }
  return form;
}

// Minimizing: the records that wait for the next event, and the element
// the tag starts in, are told of the start. Returns whether it is the first
// content of that element.
inline bool ConversionState::TellOfStart(const StartForm& form, const ElementInfo& info,
                                         const char* name) {
  if (form.joinTo >= 0) {
    // The paragraph goes on, and so does the short element it may be.
    awaitGroup = -1;
    if (!chain.empty()) {
      chain.pop_back();
      chainText = false;
      chainNlTab = false;
      chainSplits = false;
    }
  }
  if (Waiting()) {
    MinEvent ev;
    ev.kind = EventKind::Start;
    ev.name = name;
    ev.shortName = form.shortName.text;
    ev.info = &info;
    ev.shortInfo = form.shortInfo;
    ev.mayVanish = form.canDrop || form.symbol != 0 || form.code;
    ev.block = info.type == ElementType::Block;
    DeliverToWaiting(ev);
  }
  if (ElementDepth == 0) return false;
  OpenElement& parent = elements[ElementDepth];
  if (parent.codeHeld) ReleaseCode(parent);
  const bool firstContent = !parent.hasContent || parent.leadSpaces;
  if (parent.record >= 0) {
    Record& pr = records[parent.record];
    if (info.type == ElementType::Block) {
      // A block start ends the paragraph full tagging opened, and the span
      // of a symbol.
      pr.contentFail = true;
      pr.symbolFail = true;
    }
    // A start tag named in the ends list of a short element ends it.
    if (pr.ends != nullptr && form.shortName.text == nullptr &&
        InWordListFor(info, pr.ends, name)) {
      pr.itemFail = true;
    }
    if (pr.kind == RecordKind::Symbol && !parent.hasContent) {
      pr.startOk = pr.startSegment || pr.before != '\\';
    }
  }
  if (parent.type == ElementType::Block && form.joinTo < 0 && !form.canDrop) {
    if (info.type == ElementType::Block) {
      SetDirectContent(parent, false);
    } else if (form.InlineLike(info)) {
      SetDirectContent(parent, true);
    }
  }
  return firstContent;
}

// Minimizing: a <p> that joins the paragraph before it writes nothing; the
// end of that paragraph and its own start become the join's slots.
inline void ConversionState::StartJoin(OpenElement& e, long joinTo) {
  Record& g = records[joinTo];
  int k = static_cast<int>(g.joins.size());
  g.joins.emplace_back();
  JoinInfo& j = g.joins.back();
  j.endSlot = g.endSlot;
  slots[g.endSlot].role = SlotRole::JoinEnd;
  slots[g.endSlot].join = k;
  j.startSlot = NewSlot(SlotRole::JoinStart, Written::Nothing, k);
  g.endSlot = -1;
  g.afterSeen = false;
  e.record = joinTo;
  e.join = k + 1;
  e.itemCandidate = g.canShort;
  if (g.canDrop) {
    e.opensParagraph = true;
    ++autoOpen;
  }
}

// Minimizing: a paragraph whose tags may go writes nothing for now; a long
// tag that may become a short one is written as the short tag, the form it
// takes as a rule. Either waits in a record for what decides it.
inline void ConversionState::StartParagraphOrItem(OpenElement& e, const StartForm& form,
                                                  long parentDepth, pair** attrs, long count) {
  long id = NewRecord(form.canDrop ? RecordKind::Paragraph : RecordKind::Item);
  Record& r = records[id];
  CopyName(r.name, e.name);
  AppendAttributes(r.attributes, attrs, count);
  const FoundName& shortName = form.shortName;
  if (shortName.text != nullptr) {
    r.shortName = shortName.text;
    r.shortLength = shortName.length;
    r.shortEscapes = shortName.escapes;
    r.canShort = true;
    r.ends = form.ends;
  }
  r.canDrop = form.canDrop;
  r.parentDepth = parentDepth;
  r.beforeEndsNlTab = tail.EndsNlTab();
  if (form.canDrop) {
    r.startSlot = NewSlot(SlotRole::Start, Written::Nothing);
    e.opensParagraph = true;
    ++autoOpen;
  } else {
    r.startSlot = NewSlot(SlotRole::Start, Written::ShortTag);
    WriteChar('<');
    WriteNameAs(shortName.text, shortName.length, shortName.escapes);
    WriteRaw(r.attributes);
    WriteLiteral("/>");
    SlotWritten(r.startSlot);
  }
  e.record = id;
  e.itemCandidate = !form.canDrop;
}

// Minimizing: an element written as its symbol, which waits in a record for
// the characters around it. Returns the record.
inline long ConversionState::StartSymbol(OpenElement& e, unsigned char symbol) {
  long id = NewRecord(RecordKind::Symbol);
  Record& r = records[id];
  CopyName(r.name, e.name);
  r.symbol = static_cast<char>(symbol);
  r.startSegment = tail.segmentStart;
  r.before = tail.last;
  r.startSlot = NewSlot(SlotRole::Start, Written::Symbol);
  WriteChar(static_cast<char>(symbol));
  SlotWritten(r.startSlot);
  e.record = id;
  e.countsSymbol = true;
  e.symbolChar = symbol;
  ++symbolOpen[symbol];
  return id;
}

// Minimizing: the new element is the first content of a paragraph whose
// start waits for it; and in any case content of the element around it.
inline void ConversionState::NoteStartAsContent(OpenElement& e, const StartForm& form,
                                                const ElementInfo& info, long parentDepth,
                                                bool firstContent, long child) {
  OpenElement& p = elements[parentDepth];
  if (firstContent) {
    LeadInfo* lead = LeadOf(p);
    if (lead != nullptr && lead->lead == Lead::None) {
      if (!form.InlineLike(info)) {
        lead->lead = Lead::Fail;
      } else {
        lead->lead = p.leadSpaces ? Lead::SpacesChild : Lead::Child;
        lead->child = child;
        lead->childCode = form.code;
        lead->childInline = info.type == ElementType::Inline;
        e.leadChild = form.code;
      }
    }
  }
  p.hasContent = true;
  p.leadSpaces = false;
  if (!info.isP) p.visible = true;
}

// Minimizing: what the element's start tag may become, the records that
// wait for the next event told of it, and the tag written or given a slot.
void ConversionState::MinimizeStartTag(NameText& elementName, const ElementInfo& info, pair** attrs,
                                       long count, bool documentRoot) {
  const long depth = ElementDepth;
  const StartForm form =
      DecideStartForm(info, elementName, HasAttributes(attrs, count), documentRoot);
  const bool firstContent = TellOfStart(form, info, elementName.c_str());

  OpenElement& e = PushElement(elementName, info);
  EnterContainer(e, info);
  long child = -1;
  if (form.joinTo >= 0) {
    StartJoin(e, form.joinTo);
  } else if (form.canDrop || form.shortName.text != nullptr) {
    StartParagraphOrItem(e, form, depth, attrs, count);
  } else if (form.symbol != 0) {
    child = StartSymbol(e, form.symbol);
  } else if (form.code) {
    // Written when its content is known; a backslash before its symbol
    // would make the symbol text.
    e.codeHeld = true;
    e.symbolChar = form.codeSymbol;
    codeStartOk = tail.segmentStart || tail.last != '\\';
  } else {
    WriteOwnStartTag(e.name, info.nameEscapes, attrs, count);
    LeaveStartTagOpen();
  }
  if (info.isCode) {
    e.countsCode = true;
    ++codeOpen;
  }
  if (depth > 0) NoteStartAsContent(e, form, info, depth, firstContent, child);
  tail.Reset();
}

// An item (or a paragraph that may become one) whose end was dropped waits
// with the others for the tag that closes them all. When text stood between
// it and the last of them, full tagging would write that text after both end
// tags: its own end tag is written, and closes the ones inside it.
inline void ConversionState::AddToChain(long id) {
  ConversionState& s = *this;
  if (!s.chain.empty() && s.chainText) {
    Record& r = s.records[id];
    r.itemFail = true;
    MinEvent end;
    end.kind = EventKind::End;
    end.endWritten = true;
    ResolveChain(end);
    r.itemDone = true;
    r.itemOk = false;
    if (r.kind == RecordKind::Item) {
      Decide(id, Form::Tag);
    } else {
      ResolveParagraph(id);
    }
    return;
  }
  s.chain.push_back(id);
}

// Minimizing: the end of an element whose tags are written as they stand.
// A paragraph's end tag, which the next paragraph may join, waits for what
// follows it.
inline void ConversionState::EndWrittenElement(const OpenElement& e) {
  if (StartTagOpen) {
    CloseEmptyElement(e.name.data(), e.name.size(), false);
    return;
  }
  if (!flags[kBlankLinesInTextConvert] || !e.isP || !e.hasContent) {
    WriteEndTag(e.name);
    return;
  }
  long g = NewRecord(RecordKind::Paragraph);
  Record& r = records[g];
  CopyName(r.name, e.name);
  r.parentDepth = ElementDepth - 1;
  r.lead.lead = Lead::Fail;
  r.tailEmpty = !e.visible;
  r.tailLast = tail.last;
  r.tailEndsNlTab = tail.EndsNlTab();
  r.endSlot = NewSlot(SlotRole::End, Written::EndTag);
  WriteEndTag(e.name);
  SlotWritten(r.endSlot);
  awaitGroup = g;
}

// Minimizing: the end of an element written as its symbol. The closing
// symbol waits for the character after it, unless the element is empty.
inline void ConversionState::EndSymbol(const OpenElement& e, long id) {
  Record& r = records[id];
  r.empty = !e.hasContent;
  r.endSegment = tail.segmentStart;
  r.last = tail.last;
  // A blank line before the closing symbol would be split there.
  if (tail.SplittableRun()) r.symbolFail = true;
  r.endTag.clear();
  AppendEndTagSource(e.name, r.endTag);
  r.endSlot = NewSlot(SlotRole::End, Written::Symbol);
  WriteChar(r.symbol);
  SlotWritten(r.endSlot);
  if (r.empty) {
    Decide(id, Form::Tag);
  } else {
    awaitSymbol = id;
  }
}

// Minimizing: the end of an item written as a short tag, or of a paragraph
// whose tags may go: nothing is written, and the end waits with the others
// for the tag that closes them, or for what follows the paragraph.
inline void ConversionState::EndItemOrParagraph(const OpenElement& e, long id, bool chained) {
  Record& r = records[id];
  if (e.join == 0) r.empty = !e.hasContent;
  const bool paragraph = r.kind == RecordKind::Paragraph;
  if (paragraph) {
    LeadInfo* lead = LeadOf(e);
    if (lead != nullptr && lead->lead == Lead::None) lead->lead = Lead::Fail;
    r.tailEmpty = !e.visible;
    r.tailLast = tail.last;
  }
  r.tailEndsNlTab = tail.EndsNlTab();
  r.endSlot = NewSlot(SlotRole::End, Written::Nothing);
  r.endTag.clear();
  AppendEndTagSource(e.name, r.endTag);
  if (paragraph) {
    r.afterSeen = false;
    awaitGroup = id;
    if (chained) AddToChain(id);
    return;
  }
  if (e.isP && flags[kBlankLinesInTextConvert] && !r.empty) {
    // A paragraph that may be a short element, which the next one may join.
    r.tailEmpty = !e.visible;
    r.tailLast = tail.last;
    r.afterSeen = false;
    awaitGroup = id;
  }
  AddToChain(id);
}

// Minimizing: the counters an element kept while it was open.
inline void ConversionState::LeaveMinimizing(OpenElement& e) {
  ConversionState& s = *this;
  SetDirectContent(e, false);
  if (e.opensParagraph) {
    e.opensParagraph = false;
    --s.autoOpen;
  }
  if (e.countsSymbol) {
    e.countsSymbol = false;
    --s.symbolOpen[e.symbolChar];
  }
  if (e.countsCode) {
    e.countsCode = false;
    --s.codeOpen;
  }
  e.record = -1;
  e.codeHeld = false;
  e.codeText = false;
}

// Minimizing: the end of the innermost element. The records that wait are
// told of it; a tag whose form waits gets a slot for its end and starts
// waiting for what follows.
void ConversionState::MinimizeEndElement() {
  const long depth = ElementDepth;
  OpenElement& e = elements[depth];
  const long id = e.record;
  const bool chained = id >= 0 && records[id].canShort;
  if (Waiting()) {
    MinEvent ev;
    ev.kind = EventKind::End;
    ev.depth = depth;
    ev.endWritten = id < 0 && !e.codeHeld;
    ev.joinsChain = chained;
    DeliverToWaiting(ev);
  }
  if (e.codeHeld) {
    FinishCode(e);
  } else if (id < 0) {
    EndWrittenElement(e);
  } else if (records[id].kind == RecordKind::Symbol) {
    if (e.rawCodeOpen) records[id].symbolFail = true;
    EndSymbol(e, id);
  } else {
    EndItemOrParagraph(e, id, chained);
  }
  LeaveMinimizing(e);
  PopElement();
  tail.Reset();
}

static bool HasBlankLine(const char* text, long length) {
  // From newline to newline: most texts hold none or one.
  const char* end = text + length;
  const char* p = text;
  while (end - p >= 2) {
    const std::size_t span = static_cast<std::size_t>(end - p - 1);
    const auto* nl = static_cast<const char*>(std::memchr(p, '\n', span));
    if (nl == nullptr) return false;
    if (nl[1] == '\n') return true;
    p = nl + 1;
  }
  return false;
}

// Whether bytes [from, to) hold the ASCII character c.
static bool Contains(const char* text, long from, long to, unsigned char c) {
  return from < to && std::memchr(text + from, c, static_cast<std::size_t>(to - from)) != nullptr;
}

// The one text of inline code whose form waits: whether it reads back
// between two of the element's symbols (no symbol of its own inside, no
// backslash before the closing one, no blank line full tagging would split),
// and whether it stands in angle brackets that the angle symbols replace.
inline void ConversionState::HoldCodeText(OpenElement& e, const char* text, long length) {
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

// Writes the text escaped, each character the source wrote as a reference
// spelled as it was (as WriteText does), and notes the symbol characters
// typed in it, not written as references (which are literal). One scan does
// both: it stops at the bytes escaping changes and at symbol characters,
// the stops of the scan of full tagging that looks for symbols.
inline void ConversionState::WriteTextNotingSymbols(OpenElement& e, const char* text,
                                                    long length) {
  const unsigned char* stop = scanStops[1];
  const bool spelled = refCount > 0 && text == refText;
  long ref = 0;
  long refAt = spelled ? refs[0].at : length;
  long i = 0;
  while (i < length) {
    const long run = FindMarked(text + i, text + refAt, stop) - text;
    WriteRaw(text + i, static_cast<std::size_t>(run - i));
    i = run;
    if (i == length) break;
    if (i == refAt) {
      // A refused reference (a 0 byte) writes nothing.
      i += WriteReference(ref, text);
      ++ref;
      refAt = ref < refCount ? refs[ref].at : length;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (stop[c] == kScanStop) {
      e.rawSymbols.set(c);
      // A code symbol opens or closes a span unless a backslash stands
      // before it.
      if (symbols[c].isCode && !(i > 0 && text[i - 1] == '\\')) e.rawCodeOpen = !e.rawCodeOpen;
    }
    // A symbol character may be one escaping changes as well.
    WriteEscapedByte(c);
    ++i;
  }
}

void ConversionState::MinimizeText(const char* text, long length) {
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
        unsigned long first = DecodeUtf8At(text);
        r.startOk = (r.startSegment || (r.before != '\\' &&
                                        !(IsWordCharacter(r.before) && IsWordCharacter(first)))) &&
                    !(first < 0x80 && s.symbolMark[first] != 0);
      }
      // Inside the span the text is the paragraph's: a blank line would
      // split it.
      if (HasBlankLine(text, length)) r.symbolFail = true;
    }
  }
  e.hasContent = true;
  // Text that is not white space alone makes the element visible, and is
  // direct content of a block: looked for once, for both.
  if (!e.visible || (e.type == ElementType::Block && !e.directContent)) {
    long i = 0;
    while (i < length && IsAsciiSpace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < length) {
      e.visible = true;
      if (e.type == ElementType::Block) SetDirectContent(e, true);
    }
  }
  WriteTextNotingSymbols(e, text, length);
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
