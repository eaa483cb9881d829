// The start-tag handler: settles held text, enters containers, replaces short
// tags by long ones (full tagging) or long tags by short ones (minimizing),
// opens and closes the paragraphs the converter adds, drops <p> tags and turns
// inline tags into wiki symbols (minimizing), and writes the tag.
#include <cstring>

#include "conversion.h"

static bool HasAttributes(pair** attrs, long count) {
  return attrs != nullptr && count > 0;
}

// A root element, at the top or nested, is written at once and never counted.
inline void ConversionState::StartRoot(const NameText& name, pair** attrs, long count) {
  // A root element inside the document ends the text around it for full
  // tagging, so nothing that waits may reach across it.
  Deliver(MinEvent());
  ForceAll();
  if (ElementDepth > 0) FinishTextAt(ElementDepth);
  WritePendingWhole();
  WriteStartTag(name.data(), name.size(), attrs, count);
  // A root the source wrote as an empty-element tag stays one when nothing
  // comes into it.
  if (tagSpelled && tagEmpty)
    LeaveStartTagOpen();
  else
    WriteChar('>');
  ApplySwitchAttribute(attrs, count);
  rootDepths.push_back(ElementDepth);
}

// The new element takes over the storage of the converted name.
inline OpenElement& ConversionState::PushElement(NameText& name, const ElementInfo& info) {
  long depth = ++ElementDepth;
  if (static_cast<long>(elements.size()) <= depth) elements.resize(depth + 1);
  OpenElement& e = elements[depth];
  e.name.swap(name);
  e.type = info.type;
  e.isCode = info.isCode;
  e.isContainer = false;
  e.isP = info.isP;
  e.isShort = false;
  e.longName = nullptr;
  e.endsList = nullptr;
  e.endTagSeen = false;
  e.codeCounted = false;
  if (depth > 1) {
    e.rawSymbols = elements[depth - 1].rawSymbols;
  } else {
    e.rawSymbols.reset();
  }
  e.record = -1;
  e.join = 0;
  e.hasContent = false;
  e.leadSpaces = false;
  e.visible = false;
  e.itemCandidate = false;
  e.opensParagraph = false;
  e.directContent = false;
  e.countsSymbol = false;
  e.countsCode = false;
  e.codeHeld = false;
  e.codeText = false;
  e.leadChild = false;
  e.symbolChar = 0;
  return e;
}

inline void ConversionState::EnterContainer(OpenElement& e, const ElementInfo& info) {
  if (info.containerKind == nullptr) return;
  e.isContainer = true;
  ContainerFrame frame;
  frame.depth = ElementDepth;
  if (FullTagging) {
    frame.converting = info.fullConverts;
    frame.shortReplacements = info.shortReplacements;
    frame.shortEnds = info.shortEnds;
  } else if (Minimizing) {
    // The sections full tagging reads the short tags with come along, so
    // that each short tag is checked to map back to its long tag; and where
    // full tagging would leave this container's short tags as they are (its
    // flag is off), minimizing writes none.
    frame.converting = info.minConverts && info.fullConverts;
    frame.longReplacements = info.longReplacements;
    frame.shortReplacements = info.shortReplacements;
    frame.shortEnds = info.shortEnds;
  }
  containers.push_back(frame);
}

// Minimizing: a short tag, for a long tag directly in the container or in
// one of its items, whose short name full tagging maps back to exactly this
// name, with the same type, and whose start does not end the item around it.
inline void ConversionState::FindShortTag(const ElementInfo& info, const char* name,
                                          const OpenElement& parent, StartForm& form) {
  const ContainerFrame* frame = ActiveContainer();
  if (frame == nullptr || (ElementDepth != frame->depth && !parent.itemCandidate)) return;
  FoundName found = FindNameFor(info, frame->longReplacements, name);
  if (found.text == nullptr) return;
  // Valid while no other name is classified, which nothing below does.
  form.shortInfo = found.info;
  const ElementInfo& shortInfo = *found.info;
  const char* back = FindFor(shortInfo, frame->shortReplacements, found.text);
  if (back == nullptr || std::strcmp(back, name) != 0 || shortInfo.type != info.type ||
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
      g.afterNewlinesOnly && !g.tailEmpty && g.tailLast != '\n' && g.name == name.c_str()) {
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
  if (parent != nullptr && !documentRoot) FindShortTag(info, name.c_str(), *parent, form);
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
  r.name.assign(e.name.data(), e.name.size());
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
  r.name.assign(e.name.data(), e.name.size());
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
inline void ConversionState::MinimizeStartTag(NameText& elementName, const ElementInfo& info,
                                              pair** attrs, long count, bool documentRoot) {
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
    WriteChar('<');
    WriteNameAs(e.name.data(), e.name.size(), info.nameEscapes);
    WriteAttributes(attrs, count);
    LeaveStartTagOpen();
  }
  if (info.isCode) {
    e.countsCode = true;
    ++codeOpen;
  }
  if (depth > 0) NoteStartAsContent(e, form, info, depth, firstContent, child);
  tail.Reset();
}

namespace {

// The spelling of the start tag, for as long as it is handled.
class SpelledTag {
 public:
  SpelledTag(ConversionState& s, const NameText& name) : s_(s) { s_.NoteStartSpelling(name); }
  ~SpelledTag() { s_.ClearStartSpelling(); }
  SpelledTag(const SpelledTag&) = delete;
  SpelledTag& operator=(const SpelledTag&) = delete;

 private:
  ConversionState& s_;
};

}  // namespace

// Full tagging (and copying, with both modes off): closes the paragraph
// the converter added or opens one, ends short elements the tag ends, and
// writes the tag, under its long name when it is a short tag.
inline void ConversionState::FullTagStartTag(NameText& elementName, const ElementInfo& info,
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
  if (FullTagging && ContainerDepth() != 0) {
    while (ElementDepth > ContainerDepth()) {
      const OpenElement& inner = elements[ElementDepth];
      if (!inner.isShort || inner.endsList == nullptr ||
          !InWordListFor(info, inner.endsList, elementName.c_str())) {
        break;
      }
      CloseShortElement();
    }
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
  WriteChar('<');
  WriteNameAs(tagName, tagLength, tagEscapes);
  WriteAttributes(attrs, count);
  if (tagIsCode) {
    ++CodeDepth;
    e.codeCounted = true;
  }
  LeaveStartTagOpen();
  // A paragraph starts empty; anything else is content of the one around it.
  paraContent = !e.isP;
}

void ConversionState::HandleStartTag(unsigned long* name, long length, pair** attrs, long count) {
  NoteEvent();
  if (Minimizing) CheckHeldSize();
  CloseOpenStartTag();
  NameText& elementName = nameBuf;
  EncodeUtf8(name, length, elementName);
  SpelledTag spelled(*this, elementName);
  if (length == 3 && CodePointsAre(name, length, "vok")) {
    StartRoot(elementName, attrs, count);
    return;
  }

  ElementType parentType = ElementDepth > 0 ? elements[ElementDepth].type : ElementType::None;
  const ElementInfo* classified = &Classify(elementName.data(), elementName.size());
  // A name classified without caching shares its classification with the
  // next such name, so it is kept apart for this tag.
  if (classified == &uncachedInfo) {
    uncachedCopy = uncachedInfo;
    classified = &uncachedCopy;
  }
  const ElementInfo& info = *classified;
  // The root of a document that is not rooted in vok is always written as a
  // tag: dropping it or turning it into a symbol would leave no root.
  bool documentRoot = ElementDepth == 0 && rootDepths.empty();
  if (Minimizing) {
    MinimizeStartTag(elementName, info, attrs, count, documentRoot);
    return;
  }

  FullTagStartTag(elementName, info, parentType, attrs, count);
}

void OnStartTag(void* conversion, unsigned long* name, long length, pair** attrs, long count) {
  static_cast<ConversionState*>(conversion)->HandleStartTag(name, length, attrs, count);
}
