// The start-tag handler: settles held text, enters containers, replaces short
// tags by long ones (full tagging) or long tags by short ones (minimizing),
// opens and closes the paragraphs the converter adds, drops <p> tags and turns
// inline tags into wiki symbols (minimizing), and writes the tag.
#include <cstring>

#include "state.h"

namespace {

bool HasAttributes(pair** attrs, long count) {
  return attrs != nullptr && count > 0;
}

// A root element, at the top or nested, is written at once and never counted.
void StartRoot(const NameText& name, pair** attrs, long count) {
  if (State->ParagraphEndHeld) ResolveHeldParagraphEnd();
  if (State->ElementDepth > 0) FinishTextAt(State->ElementDepth);
  WritePendingWhole();
  WriteStartTag(name.data(), name.size(), attrs, count);
  WriteChar('>');
  ApplySwitchAttribute(attrs, count);
  State->rootDepths.push_back(State->ElementDepth);
}

// Settles the text and the paragraph end held since the previous event.
// Returns true when the <p> start tag is to be dropped; unwrapped tells
// whether the paragraph's end is to be dropped as well, joined whether the
// paragraph continues the one before it.
bool SettleHeldText(bool isPlainP, bool& unwrapped, bool& joined) {
  unwrapped = false;
  joined = false;
  if (State->ParagraphEndHeld && State->PendingPresent) {
    // Only newlines followed the held </p>.
    bool drop = false;
    if (isPlainP) {
      // The blank line now separates the two paragraphs by itself; the new
      // paragraph ends as the one before it would have.
      State->ParagraphEndHeld = false;
      unwrapped = State->ParagraphUnwrapped;
      State->ParagraphUnwrapped = false;
      joined = true;
      drop = true;
    } else {
      ResolveHeldParagraphEnd();
    }
    WritePendingWhole();
    return drop;
  }
  if (State->ParagraphEndHeld) {
    // Nothing between </p> and this tag: both tags stay.
    ResolveHeldParagraphEnd();
    return false;
  }
  if (Minimizing && isPlainP && AddPTagsInBlocks && !State->PendingPresent) {
    unwrapped = true;
    return true;
  }
  TrimPending();
  return false;
}

// The new element takes over the storage of the converted name.
OpenElement& PushElement(NameText& name, const ElementInfo& info) {
  long depth = ++State->ElementDepth;
  if (static_cast<long>(State->elements.size()) <= depth) State->elements.resize(depth + 1);
  OpenElement& e = State->elements[depth];
  e.name.swap(name);
  e.type = info.type;
  e.isCode = info.isCode;
  e.isContainer = false;
  e.isP = info.isP;
  e.isShort = false;
  e.longName = nullptr;
  e.endsList = nullptr;
  e.endTagSeen = false;
  e.shortened = false;
  e.unwrapped = false;
  e.joined = false;
  e.symbolized = false;
  e.codeCounted = false;
  return e;
}

void EnterContainer(OpenElement& e, const ElementInfo& info) {
  if (info.containerKind == nullptr) return;
  e.isContainer = true;
  ContainerFrame frame;
  frame.depth = State->ElementDepth;
  if (FullTagging) {
    frame.converting = info.fullConverts;
    frame.shortReplacements = info.shortReplacements;
    frame.shortEnds = info.shortEnds;
  } else if (Minimizing) {
    frame.converting = info.minConverts;
    frame.longReplacements = info.longReplacements;
  }
  State->containers.push_back(frame);
}

}  // namespace

void OnStartTag(unsigned long* name, long length, pair** attrs, long count) {
  CloseOpenStartTag();
  FlushHeldSymbols();
  NameText& elementName = State->nameBuf;
  EncodeUtf8(name, length, elementName);
  if (length == 3 && CodePointsAre(name, length, "vok")) {
    StartRoot(elementName, attrs, count);
    return;
  }

  ElementType parentType =
      State->ElementDepth > 0 ? State->elements[State->ElementDepth].type : ElementType::None;
  const ElementInfo* classified = &Classify(elementName.data(), elementName.size());
  // A name classified without caching shares its classification with the
  // next such name, so it is kept apart for this tag.
  if (classified == &State->uncachedInfo) {
    State->uncachedCopy = State->uncachedInfo;
    classified = &State->uncachedCopy;
  }
  const ElementInfo& info = *classified;
  // The root of a document that is not rooted in vok is always written as a
  // tag: dropping it or turning it into a symbol would leave no root.
  bool documentRoot = State->ElementDepth == 0 && State->rootDepths.empty();
  bool plainP = info.isP && !HasAttributes(attrs, count) && !documentRoot;

  bool unwrapped = false;
  bool joined = false;
  bool drop = SettleHeldText(plainP, unwrapped, joined);

  if (FullTagging && AddPTagsInBlocks) {
    if (State->AutoParagraphDepth != 0 && State->AutoParagraphDepth == State->ElementDepth &&
        info.type == ElementType::Block) {
      CloseAutoParagraph();
    }
    if (State->AutoParagraphDepth == 0 && parentType == ElementType::Block &&
        info.type == ElementType::Inline) {
      OpenAutoParagraph();
    }
  }

  // Implicit ends: the element's own name, not its replacement, is tested.
  if (FullTagging && ContainerDepth() != 0) {
    while (State->ElementDepth > ContainerDepth()) {
      const OpenElement& inner = State->elements[State->ElementDepth];
      if (!inner.isShort || inner.endsList == nullptr ||
          !InWordListFor(info, inner.endsList, elementName.c_str())) {
        break;
      }
      CloseShortElement();
    }
  }

  WritePendingWhole();

  OpenElement& e = PushElement(elementName, info);
  e.unwrapped = unwrapped;
  if (joined) {
    e.joined = true;
    e.joinedName.assign(State->HeldEndName);
  }
  EnterContainer(e, info);

  const char* tagName = e.name.c_str();
  std::size_t tagLength = e.name.size();
  bool tagEscapes = info.nameEscapes;
  const ElementInfo* tagInfo = &info;
  bool emptyElement = false;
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
      }
    } else if (Minimizing) {
      FoundName shortName = FindNameFor(info, frame->longReplacements, tagName);
      if (shortName.text != nullptr) {
        e.shortened = true;
        tagName = shortName.text;
        tagLength = shortName.length;
        tagEscapes = shortName.escapes;
        tagInfo = shortName.info;
        emptyElement = true;
      }
    }
  }

  if (Minimizing && WikiSymbolsConvert && !documentRoot && !HasAttributes(attrs, count) &&
      WriteTagSymbolFor(*tagInfo, true)) {
    e.symbolized = true;
    e.symbolInfo = *tagInfo;
    return;
  }
  if (drop) return;

  bool tagIsCode = tagInfo->isCode;
  WriteChar('<');
  WriteNameAs(tagName, tagLength, tagEscapes);
  WriteAttributes(attrs, count);
  if (emptyElement) {
    WriteLiteral("/>");
    return;
  }
  if (tagIsCode) {
    ++State->CodeDepth;
    e.codeCounted = true;
  }
  State->StartTagOpen = true;
}
