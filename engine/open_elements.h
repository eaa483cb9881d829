// The stack of open elements and containers, as both directions push onto
// it at every start tag; inline, as it runs once per tag.
#ifndef VOK_ENGINE_OPEN_ELEMENTS_H
#define VOK_ENGINE_OPEN_ELEMENTS_H

#include "conversion.h"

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
  e.outerAutoParagraph = AutoParagraphDepth;
  AutoParagraphDepth = 0;
  e.endTagSeen = false;
  e.codeCounted = false;
  if (depth > 1) {
    e.rawSymbols = elements[depth - 1].rawSymbols;
  } else {
    e.rawSymbols.reset();
  }
  e.rawCodeOpen = false;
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

inline void ConversionState::PopElement() {
  long depth = ElementDepth;
  if (depth <= 0) return;
  while (!containers.empty() && containers.back().depth >= depth) {
    containers.pop_back();
  }
  while (!openSymbols.empty() && openSymbols.back().depth >= depth) {
    openSymbols.pop_back();
  }
  AutoParagraphDepth = elements[depth].outerAutoParagraph;
  ElementDepth = depth - 1;
}

#endif  // VOK_ENGINE_OPEN_ELEMENTS_H
