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

// Minimizing: what the element's start tag may become, the records that
// wait for the next event told of it, and the tag written or given a slot.
inline void ConversionState::MinimizeStartTag(NameText& elementName, const ElementInfo& info, pair** attrs,
                                       long count, bool documentRoot) {
  ConversionState& s = *this;
  long depth = s.ElementDepth;
  OpenElement* parent = depth > 0 ? &s.elements[depth] : nullptr;
  bool hasAttrs = HasAttributes(attrs, count);
  const char* name = elementName.c_str();
  std::size_t nameLength = elementName.size();

  // A short tag: for a long tag directly in the container or in one of its
  // items, whose short name full tagging maps back to exactly this name, with
  // the same type, and whose start does not end the item around it.
  FoundName shortName;
  const ElementInfo* shortInfo = nullptr;
  const char* ends = nullptr;
  const ContainerFrame* frame = ActiveContainer();
  if (frame != nullptr && parent != nullptr && !documentRoot &&
      (depth == frame->depth || parent->itemCandidate)) {
    FoundName found = FindNameFor(info, frame->longReplacements, name);
    if (found.text != nullptr) {
      // Valid while no other name is classified, which nothing below does.
      shortInfo = found.info;
      const char* back = FindFor(*shortInfo, frame->shortReplacements, found.text);
      if (back != nullptr && std::strcmp(back, name) == 0 && shortInfo->type == info.type &&
          shortInfo->isCode == info.isCode) {
        bool endsParent = false;
        if (parent->itemCandidate && parent->record >= 0) {
          const char* parentEnds = s.records[parent->record].ends;
          endsParent = InWordListFor(*shortInfo, parentEnds, found.text) ||
                       InWordListFor(info, parentEnds, name);
        }
        if (!endsParent) {
          shortName = found;
          ends = FindFor(*shortInfo, frame->shortEnds, found.text);
        }
      }
    }
  }

  // A paragraph joined to the one before it: only a blank line stands
  // between them, and full tagging will split the text there. One that may
  // become a short tag joins one that may too, under the same short name:
  // full tagging splits the short element's text just as well.
  bool exactP = nameLength == 1 && name[0] == 'p';
  long joinTo = -1;
  // The short element that waits for its end is the paragraph joined to.
  bool chainIsGroup = s.chain.empty() || (s.chain.size() == 1 && s.chain.back() == s.awaitGroup);
  if (info.isP && flags[kBlankLinesInTextConvert] && s.awaitGroup >= 0 && !hasAttrs &&
      chainIsGroup) {
    const Record& g = s.records[s.awaitGroup];
    bool sameShort = shortName.text == nullptr
                         ? !g.canShort
                         : g.canShort && g.shortLength == shortName.length &&
                               std::memcmp(g.shortName, shortName.text, g.shortLength) == 0;
    if (sameShort && !g.forced && g.parentDepth == depth && g.afterSeen && g.afterNewlinesOnly &&
        !g.tailEmpty && g.tailLast != '\n' && g.name == name) {
      joinTo = s.awaitGroup;
    }
  }
  // A paragraph whose tags may be dropped: full tagging opens one in a block
  // where no paragraph of its own is open, after white space only.
  bool canDrop = joinTo < 0 && flags[kAddPTagsInBlocks] && exactP && !hasAttrs && !documentRoot &&
                 parent != nullptr && parent->type == ElementType::Block && s.chain.empty() &&
                 s.autoOpen == 0 && s.tail.allSpace;
  // A symbol: the element's own symbol, outside code, not inside a span of
  // the same symbol, and not after a blank line full tagging would then split.
  unsigned char symbol = 0;
  unsigned char codeSymbol = 0;
  bool code = false;
  if (flags[kWikiSymbolsConvert] && !hasAttrs && !documentRoot && depth > 0 && s.codeOpen == 0 &&
      shortName.text == nullptr && joinTo < 0 && !canDrop && !s.tail.SplittableRun()) {
    unsigned char c = static_cast<unsigned char>(SymbolFor(info, name, nameLength));
    if (c != 0 && parent != nullptr && parent->rawSymbols.test(c)) c = 0;
    if (c != 0) {
      if (info.isCode) {
        code = info.isInlineCode;
        codeSymbol = c;
      } else if (s.symbolOpen[c] == 0) {
        symbol = c;
      }
    }
  }

  if (joinTo >= 0) {
    // The paragraph goes on, and so does the short element it may be.
    s.awaitGroup = -1;
    if (!s.chain.empty()) {
      s.chain.pop_back();
      s.chainText = false;
      s.chainNlTab = false;
      s.chainSplits = false;
    }
  }
  if (Waiting()) {
    MinEvent ev;
    ev.kind = EventKind::Start;
    ev.name = name;
    ev.shortName = shortName.text;
    ev.info = &info;
    ev.shortInfo = shortInfo;
    ev.mayVanish = canDrop || symbol != 0 || code;
    ev.block = info.type == ElementType::Block;
    DeliverToWaiting(ev);
  }

  bool inlineLike = info.type == ElementType::Inline || symbol != 0 || code;
  bool firstContent = false;
  if (parent != nullptr) {
    if (parent->codeHeld) ReleaseCode(*parent);
    firstContent = !parent->hasContent || parent->leadSpaces;
    if (parent->record >= 0) {
      Record& pr = s.records[parent->record];
      if (info.type == ElementType::Block) {
        // A block start ends the paragraph full tagging opened, and the span
        // of a symbol.
        pr.contentFail = true;
        pr.symbolFail = true;
      }
      // A start tag named in the ends list of a short element ends it.
      if (pr.ends != nullptr && shortName.text == nullptr && InWordListFor(info, pr.ends, name)) {
        pr.itemFail = true;
      }
      if (pr.kind == RecordKind::Symbol && !parent->hasContent) {
        pr.startOk = pr.startSegment || pr.before != '\\';
      }
    }
    if (parent->type == ElementType::Block && joinTo < 0 && !canDrop) {
      if (info.type == ElementType::Block) {
        SetDirectContent(*parent, false);
      } else if (inlineLike) {
        SetDirectContent(*parent, true);
      }
    }
  }

  OpenElement& e = PushElement(elementName, info);
  EnterContainer(e, info);
  long child = -1;
  if (joinTo >= 0) {
    Record& g = s.records[joinTo];
    int k = static_cast<int>(g.joins.size());
    g.joins.emplace_back();
    JoinInfo& j = g.joins.back();
    j.endSlot = g.endSlot;
    s.slots[g.endSlot].role = SlotRole::JoinEnd;
    s.slots[g.endSlot].join = k;
    j.startSlot = NewSlot(SlotRole::JoinStart, Written::Nothing, k);
    g.endSlot = -1;
    g.afterSeen = false;
    e.record = joinTo;
    e.join = k + 1;
    e.itemCandidate = g.canShort;
    if (g.canDrop) {
      e.opensParagraph = true;
      ++s.autoOpen;
    }
  } else if (canDrop || shortName.text != nullptr) {
    long id = NewRecord(canDrop ? RecordKind::Paragraph : RecordKind::Item);
    Record& r = s.records[id];
    r.name.assign(name, nameLength);
    AppendAttributes(r.attributes, attrs, count);
    if (shortName.text != nullptr) {
      r.shortName = shortName.text;
      r.shortLength = shortName.length;
      r.shortEscapes = shortName.escapes;
      r.canShort = true;
      r.ends = ends;
    }
    r.canDrop = canDrop;
    r.parentDepth = depth;
    r.beforeEndsNlTab = s.tail.EndsNlTab();
    if (canDrop) {
      r.startSlot = NewSlot(SlotRole::Start, Written::Nothing);
    } else {
      // Written as a short tag, the form it takes as a rule.
      r.startSlot = NewSlot(SlotRole::Start, Written::ShortTag);
      WriteChar('<');
      WriteNameAs(shortName.text, shortName.length, shortName.escapes);
      WriteRaw(r.attributes);
      WriteLiteral("/>");
      SlotWritten(r.startSlot);
    }
    e.record = id;
    e.itemCandidate = !canDrop;
    if (canDrop) {
      e.opensParagraph = true;
      ++s.autoOpen;
    }
  } else if (symbol != 0) {
    long id = NewRecord(RecordKind::Symbol);
    Record& r = s.records[id];
    r.name.assign(name, nameLength);
    r.symbol = static_cast<char>(symbol);
    r.startSegment = s.tail.segmentStart;
    r.before = s.tail.last;
    r.startSlot = NewSlot(SlotRole::Start, Written::Symbol);
    WriteChar(static_cast<char>(symbol));
    SlotWritten(r.startSlot);
    e.record = id;
    e.countsSymbol = true;
    e.symbolChar = symbol;
    ++s.symbolOpen[symbol];
    child = id;
  } else if (code) {
    // Written when its content is known; a backslash before its symbol
    // would make the symbol text.
    e.codeHeld = true;
    e.symbolChar = codeSymbol;
    s.codeStartOk = s.tail.segmentStart || s.tail.last != '\\';
  } else {
    WriteChar('<');
    WriteNameAs(name, nameLength, info.nameEscapes);
    WriteAttributes(attrs, count);
    LeaveStartTagOpen();
  }
  if (info.isCode) {
    e.countsCode = true;
    ++s.codeOpen;
  }

  // The first content of a paragraph whose start waits for it.
  if (parent != nullptr && firstContent) {
    OpenElement& p = s.elements[depth];
    if (LeadInfo* lead = LeadOf(p)) {
      if (lead->lead == Lead::None) {
        if (!inlineLike) {
          lead->lead = Lead::Fail;
        } else {
          lead->lead = p.leadSpaces ? Lead::SpacesChild : Lead::Child;
          lead->child = child;
          lead->childCode = code;
          lead->childInline = info.type == ElementType::Inline;
          e.leadChild = code;
        }
      }
    }
  }
  if (parent != nullptr) {
    OpenElement& p = s.elements[depth];
    p.hasContent = true;
    p.leadSpaces = false;
    if (!info.isP) p.visible = true;
  }
  s.tail.Reset();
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

void OnStartTag(void* conversion, unsigned long* name, long length, pair** attrs, long count) {
  static_cast<ConversionState*>(conversion)->HandleStartTag(name, length, attrs, count);
}
