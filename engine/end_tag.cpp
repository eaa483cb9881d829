// The end-tag handler and the closing of short elements: ignores the own end
// tags of short elements (full tagging), drops the end tags of long tags that
// became short tags (minimizing), closes short elements at their ends and at
// their container's end, holds or drops </p> (minimizing), turns inline end
// tags into wiki symbols, and keeps the output balanced when the parser
// abandons elements while recovering from a mismatched end tag.
#include <cstring>

#include "conversion.h"

void ConversionState::PopElement() {
  long depth = ElementDepth;
  if (depth <= 0) return;
  while (!containers.empty() && containers.back().depth >= depth) {
    containers.pop_back();
  }
  while (!openSymbols.empty() && openSymbols.back().depth >= depth) {
    openSymbols.pop_back();
  }
  if (AutoParagraphDepth >= depth) AutoParagraphDepth = 0;
  ElementDepth = depth - 1;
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
inline void ConversionState::EndElement() {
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

// Minimizing: the end of the innermost element. The records that wait are
// told of it; a tag whose form waits gets a slot for its end and starts
// waiting for what follows.
inline void ConversionState::MinimizeEndElement() {
  ConversionState& s = *this;
  long depth = s.ElementDepth;
  OpenElement& e = s.elements[depth];
  long id = e.record;
  bool chained = id >= 0 && s.records[id].canShort;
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
    if (StartTagOpen) {
      CloseEmptyElement(e.name.data(), e.name.size(), false);
    } else if (flags[kBlankLinesInTextConvert] && e.isP && e.hasContent) {
      // A paragraph written as tags, which the next one may join: its end
      // tag waits for what follows.
      long g = NewRecord(RecordKind::Paragraph);
      Record& r = s.records[g];
      r.name.assign(e.name.data(), e.name.size());
      r.parentDepth = depth - 1;
      r.lead.lead = Lead::Fail;
      r.tailEmpty = !e.visible;
      r.tailLast = s.tail.last;
      r.tailEndsNlTab = s.tail.EndsNlTab();
      r.endSlot = NewSlot(SlotRole::End, Written::EndTag);
      WriteEndTag(e.name);
      SlotWritten(r.endSlot);
      s.awaitGroup = g;
    } else {
      WriteEndTag(e.name);
    }
  } else {
    Record& r = s.records[id];
    switch (r.kind) {
      case RecordKind::Symbol:
        r.empty = !e.hasContent;
        r.endSegment = s.tail.segmentStart;
        r.last = s.tail.last;
        // A blank line before the closing symbol would be split there.
        if (s.tail.SplittableRun()) r.symbolFail = true;
        r.endTag.clear();
        AppendEndTagSource(e.name, r.endTag);
        r.endSlot = NewSlot(SlotRole::End, Written::Symbol);
        WriteChar(r.symbol);
        SlotWritten(r.endSlot);
        if (r.empty) {
          Decide(id, Form::Tag);
        } else {
          s.awaitSymbol = id;
        }
        break;
      case RecordKind::Item:
        if (e.join == 0) r.empty = !e.hasContent;
        r.tailEndsNlTab = s.tail.EndsNlTab();
        r.endSlot = NewSlot(SlotRole::End, Written::Nothing);
        r.endTag.clear();
        AppendEndTagSource(e.name, r.endTag);
        if (e.isP && flags[kBlankLinesInTextConvert] && !r.empty) {
          // A paragraph that may be a short element, which the next one
          // may join.
          r.tailEmpty = !e.visible;
          r.tailLast = s.tail.last;
          r.afterSeen = false;
          s.awaitGroup = id;
        }
        AddToChain(id);
        break;
      case RecordKind::Paragraph: {
        if (e.join == 0) r.empty = !e.hasContent;
        LeadInfo* lead = LeadOf(e);
        if (lead != nullptr && lead->lead == Lead::None) lead->lead = Lead::Fail;
        r.tailEmpty = !e.visible;
        r.tailLast = s.tail.last;
        r.tailEndsNlTab = s.tail.EndsNlTab();
        r.endSlot = NewSlot(SlotRole::End, Written::Nothing);
        r.endTag.clear();
        AppendEndTagSource(e.name, r.endTag);
        r.afterSeen = false;
        s.awaitGroup = id;
        if (chained) AddToChain(id);
        break;
      }
    }
  }
  LeaveMinimizing(e);
  PopElement();
  s.tail.Reset();
}

// Closes the innermost element whatever it is: a short element, or one the
// parser abandoned, which gets the end tag its source never gave.
inline void ConversionState::CloseInnermost() {
  if (Minimizing) {
    MinimizeEndElement();
  } else if (elements[ElementDepth].isShort) {
    CloseShortElement();
  } else {
    EndElement();
  }
}

inline void ConversionState::EndRoot(const NameText& name) {
  long rootDepth = 0;
  if (!rootDepths.empty()) {
    rootDepth = rootDepths.back();
    rootDepths.pop_back();
  }
  while (ElementDepth > rootDepth) CloseInnermost();
  if (Minimizing) {
    // The root's end tag is written as it stands; nothing that waits may
    // reach across it.
    MinEvent end;
    end.kind = EventKind::End;
    end.depth = rootDepth;
    end.endWritten = true;
    Deliver(end);
    ForceAll();
  }
  if (rootDepth > 0) FinishTextAt(rootDepth);
  WritePendingWhole();
  if (StartTagOpen)
    CloseEmptyElement(name.data(), name.size(), false);
  else
    WriteEndTag(name);
  RestoreModes();
}

void ConversionState::HandleEndTag(unsigned long* name, long length) {
  NoteEvent();
  // A blank line that ends a paragraph's text stays in it.
  blankSplitDepth = 0;
  if (Minimizing) CheckHeldSize();
  if (length == 3 && name != nullptr && (name[0] | 0x20) == 'v' && (name[1] | 0x20) == 'o' &&
      (name[2] | 0x20) == 'k') {
    EncodeUtf8(name, length, nameBuf);
    EndRoot(nameBuf);
    return;
  }

  // The element this end tag belongs to: the innermost one of that name whose
  // end tag has not come yet.
  long target = ElementDepth;
  while (target > 0 &&
         (elements[target].endTagSeen || !CodePointsEqual(elements[target].name, name, length))) {
    --target;
  }
  if (target == 0) {
    // Its element was closed already (a short element that an ends list
    // closed before its explicit end tag came).
    return;
  }

  OpenElement& e = elements[target];
  if (e.isShort && target == ElementDepth) {
    // The own end tag of the innermost short element: the element stays open,
    // and the content that follows belongs to it.
    TrimPending();
    e.endTagSeen = true;
    return;
  }
  while (ElementDepth > target) CloseInnermost();
  CloseInnermost();
}

void OnEndTag(void* conversion, unsigned long* name, long length) {
  static_cast<ConversionState*>(conversion)->HandleEndTag(name, length);
}
