// The parser's four events as the engine receives them: the work both
// directions share (the spellings of the source, the root elements, the
// stack of open elements and containers), then full tagging or minimizing.
#include <cstring>

#include "conversion.h"
#include "spelled_text.h"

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

// Run at every start tag: inline in its handler.
inline void ConversionState::NoteStartSpelling(const NameText& name) {
  ClearStartSpelling();
  if (parser == nullptr || !eventClean) return;
  std::size_t size = 0;
  const char* src = parser->TagSource(&size);
  std::size_t n = name.size();
  // "<" name, then white space, "/" or ">", and a closing ">".
  if (size < n + 2 || src[0] != '<' || !SameBytes(src + 1, name.data(), n)) return;
  char after = src[n + 1];
  if (!IsTagSpace(after) && after != '/' && after != '>') return;
  if (src[size - 1] != '>') return;
  bool empty = size >= n + 3 && src[size - 2] == '/';
  tagSpelled = true;
  tagEmpty = empty;
  tagRest = src + n + 1;
  tagRestLength = size - (n + 1) - (empty ? 2 : 1);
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
  const std::size_t hash = EncodeHashedName(name, length, elementName);
  SpelledTag spelled(*this, elementName);
  if (length == 3 && CodePointsAre(name, length, "vok")) {
    StartRoot(elementName, attrs, count);
    return;
  }

  ElementType parentType = ElementDepth > 0 ? elements[ElementDepth].type : ElementType::None;
  const ElementInfo* classified = &ClassifyHashed(hash, elementName.data(), elementName.size());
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

namespace {

// Makes the references the parser kept for a text run the ones the writers
// spell, for as long as the run is handled.
class SpelledRun {
 public:
  SpelledRun(ConversionState& s, const char* text) : s_(s) {
    if (s.parser == nullptr) return;
    s.refs = s.parser->TextReferences(&s.refCount);
    // Most runs hold no reference: their spellings are not asked for.
    if (s.refCount == 0) return;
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

void ConversionState::HandleText(const char* text, std::size_t size) {
  NoteEvent();
  blankSplitDepth = 0;
  SpelledRun spelled(*this, text);
  const long length = static_cast<long>(size);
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

void OnText(void* conversion, const char* text, std::size_t length) {
  static_cast<ConversionState*>(conversion)->HandleText(text, length);
}

void ConversionState::HandleComment(char* text) {
  NoteEvent();
  if (Minimizing) {
    // A comment is markup between two texts to full tagging: what waits for
    // the next event is told of it, and it is content of its element.
    CheckHeldSize();
    Deliver(MinEvent());
    if (ElementDepth > 0) {
      OpenElement& e = elements[ElementDepth];
      if (e.codeHeld) ReleaseCode(e);
      if (e.record >= 0) {
        Record& r = records[e.record];
        if (LeadInfo* lead = LeadOf(e)) {
          // Full tagging splits at a blank line before a comment: a joined
          // paragraph may start with one.
          if (lead->lead == Lead::None) {
            lead->lead = e.join > 0 ? Lead::Text : Lead::Fail;
            lead->textOk = e.join > 0;
          }
        } else if (r.kind == RecordKind::Symbol && !e.hasContent) {
          r.startOk = r.startSegment || r.before != '\\';
        }
      }
      e.hasContent = true;
      e.leadSpaces = false;
    }
    tail.Reset();
  }
  // A blank line before a comment separates it from the paragraph's text
  // before.
  if (blankSplitDepth != 0) {
    if (FullTagging) SplitAtPendingBlank();
    blankSplitDepth = 0;
  }
  WritePendingWhole();
  CloseOpenStartTag();
  // A comment comes back exactly as it stands: its text is not markup
  // (references in it are never read, so nothing is escaped), and nothing
  // is added around it, so converting a file again leaves it as it is. Line
  // ends are written as line feeds, like those of the text around it.
  WriteLiteral("<!--");
  if (text != nullptr) {
    const char* p = text;
    while (const char* cr = std::strchr(p, '\r')) {
      WriteRaw(p, static_cast<std::size_t>(cr - p));
      WriteChar('\n');
      p = cr[1] == '\n' ? cr + 2 : cr + 1;
    }
    WriteRaw(p);
  }
  WriteLiteral("-->");
}

void OnComment(void* conversion, char* text) {
  static_cast<ConversionState*>(conversion)->HandleComment(text);
}
