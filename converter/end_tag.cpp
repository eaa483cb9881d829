// The end-tag handler and the closing of short elements: ignores the own end
// tags of short elements (full tagging), drops the end tags of long tags that
// became short tags (minimizing), closes short elements at their ends and at
// their container's end, holds or drops </p> (minimizing), turns inline end
// tags into wiki symbols, and keeps the output balanced when the parser
// abandons elements while recovering from a mismatched end tag.
#include <cstring>

#include "state.h"

void PopElement() {
  long depth = State->ElementDepth;
  if (depth <= 0) return;
  while (!State->containers.empty() && State->containers.back().depth >= depth) {
    State->containers.pop_back();
  }
  while (!State->openSymbols.empty() && State->openSymbols.back().depth >= depth) {
    State->openSymbols.pop_back();
  }
  if (State->AutoParagraphDepth >= depth) State->AutoParagraphDepth = 0;
  State->ElementDepth = depth - 1;
}

void CloseShortElement() {
  long depth = State->ElementDepth;
  if (depth <= 0) return;
  OpenElement& e = State->elements[depth];
  if (!e.isShort) return;
  TrimPending();
  CloseSymbolsAt(depth);
  if (State->AutoParagraphDepth == depth) CloseAutoParagraph();
  if (State->StartTagOpen) {
    // An item without content, right before whatever ends it.
    WriteLiteral("/>");
    State->StartTagOpen = false;
  } else {
    WriteLiteral("</");
    WriteNameAs(e.longName, e.longNameLength, e.longNameEscapes);
    WriteChar('>');
  }
  if (e.codeCounted && State->CodeDepth > 0) --State->CodeDepth;
  PopElement();
}

namespace {

// The end of the innermost element, which is not a short element, as its end
// tag asks.
void EndElement() {
  long depth = State->ElementDepth;
  OpenElement& e = State->elements[depth];
  if (State->ParagraphEndHeld) ResolveHeldParagraphEnd();
  FlushHeldSymbols();
  TrimPending();

  if (e.shortened) {
    // The short tag was written as an empty-element tag; what the pending
    // text still holds waits for the next event.
    PopElement();
    return;
  }
  if (State->StartTagOpen) {
    WriteLiteral("/>");
    State->StartTagOpen = false;
    if (e.codeCounted && State->CodeDepth > 0) --State->CodeDepth;
    PopElement();
    return;
  }

  CloseSymbolsAt(depth);
  WritePendingWhole();

  bool drop = false;
  if (e.symbolized) {
    WriteTagSymbolFor(e.symbolInfo, false);
    drop = true;
  }
  bool isP = e.isP;
  if (Minimizing && BlankLinesInTextConvert && isP && !drop) {
    // Held until the next event decides between </p>, nothing and a blank
    // line; it remembers whether its <p> was dropped.
    State->ParagraphEndHeld = true;
    State->ParagraphUnwrapped = e.unwrapped;
    if (e.joined) {
      State->HeldEndName.assign(e.joinedName);
    } else {
      State->HeldEndName.assign(e.name.data(), e.name.size());
    }
    drop = true;
  }
  if (Minimizing && AddPTagsInBlocks && e.unwrapped && isP) drop = true;
  if (State->AutoParagraphDepth == depth) CloseAutoParagraph();
  if (!drop) {
    WriteLiteral("</");
    WriteName(e.name);
    WriteChar('>');
    if (e.codeCounted && State->CodeDepth > 0) --State->CodeDepth;
  }
  PopElement();
}

// Closes the innermost element whatever it is: a short element, or one the
// parser abandoned, which gets the end tag its source never gave.
void CloseInnermost() {
  if (State->elements[State->ElementDepth].isShort) {
    CloseShortElement();
  } else {
    EndElement();
  }
}

void EndRoot(const NameText& name) {
  long rootDepth = 0;
  if (!State->rootDepths.empty()) {
    rootDepth = State->rootDepths.back();
    State->rootDepths.pop_back();
  }
  while (State->ElementDepth > rootDepth) CloseInnermost();
  if (State->ParagraphEndHeld) ResolveHeldParagraphEnd();
  FlushHeldSymbols();
  if (rootDepth > 0) FinishTextAt(rootDepth);
  WritePendingWhole();
  CloseOpenStartTag();
  WriteLiteral("</");
  WriteName(name);
  WriteChar('>');
  RestoreModes();
}

}  // namespace

void OnEndTag(unsigned long* name, long length) {
  if (length == 3 && name != nullptr && (name[0] | 0x20) == 'v' && (name[1] | 0x20) == 'o' &&
      (name[2] | 0x20) == 'k') {
    EncodeUtf8(name, length, State->nameBuf);
    EndRoot(State->nameBuf);
    return;
  }

  // The element this end tag belongs to: the innermost one of that name whose
  // end tag has not come yet.
  long target = State->ElementDepth;
  while (target > 0 && (State->elements[target].endTagSeen ||
                        !CodePointsEqual(State->elements[target].name, name, length))) {
    --target;
  }
  if (target == 0) {
    // Its element was closed already (a short element that an ends list
    // closed before its explicit end tag came).
    return;
  }

  OpenElement& e = State->elements[target];
  if (e.isShort && target == State->ElementDepth) {
    // The own end tag of the innermost short element: the element stays open,
    // and the content that follows belongs to it.
    if (State->ParagraphEndHeld) ResolveHeldParagraphEnd();
    TrimPending();
    e.endTagSeen = true;
    return;
  }
  while (State->ElementDepth > target) CloseInnermost();
  CloseInnermost();
}
