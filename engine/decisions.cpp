// The minimizer's decisions: the records of tags whose form waits, the
// facts the events give them, and when those facts settle the form each
// takes (full tagging reads back exactly what minimizing writes).
#include <cstring>

#include "char_rules.h"
#include "conversion.h"

inline bool ConversionState::IsSymbolChar(unsigned long c) {
  return c < 0x80 && symbolMark[c] != 0;
}

inline bool ConversionState::ChildIsSymbol(const LeadInfo& l) {
  if (l.childCode) return l.codeSymbol;
  return l.child >= 0 && Rec(l.child).form == Form::Symbol;
}

// Whether full tagging opens the paragraph it adds exactly where the
// dropped <p> stood: before the first character of a text that starts
// with a visible one (a symbol counts), or before an inline tag; the white
// space before either stays in front of the paragraph, so white space that
// stood inside the dropped <p> would move out of it.
inline bool ConversionState::DropStartOk(const Record& r) {
  const LeadInfo& l = r.lead;
  switch (l.lead) {
    case Lead::Text:
      return l.textOk;
    case Lead::Child:
      return ChildIsSymbol(l) || l.childInline;
    default:
      return false;
  }
}

// Whether full tagging splits the text at the blank line before a joined
// paragraph: where text that does not lengthen the run follows it, or an
// inline element (or its symbol).
inline bool ConversionState::JoinOk(const JoinInfo& j) {
  switch (j.lead.lead) {
    case Lead::Text:
      return j.lead.textOk;
    case Lead::Child:
      return ChildIsSymbol(j.lead) || j.lead.childInline;
    default:
      return false;
  }
}

// Whether an end tag written after the paragraph's text, or a block start
// tag, closes the paragraph full tagging opened exactly where </p> stood.
static bool DropEndOk(const Record& g, const MinEvent& ev, bool parentItem) {
  switch (ev.kind) {
    case EventKind::Start:
      // A block start ends the paragraph before the newlines and tabs that
      // end its text: they must be what followed </p>.
      if (!ev.block || ev.mayVanish) return false;
      if (g.afterSeen && (!g.afterNlTab || g.afterSplits)) return false;
      return !g.tailEndsNlTab;
    case EventKind::End:
      // The end of the block writes the text before the paragraph's end, so
      // nothing may stand between </p> and it; a short item's end is
      // written before the trailing newlines and tabs.
      if (ev.depth != g.parentDepth || g.afterSeen) return false;
      return !parentItem || !g.tailEndsNlTab;
    default:
      return false;
  }
}

void ConversionState::MarkFailedJoins(Record& r) {
  // Joins full tagging splits stay joined; the others get their own tags.
  for (JoinInfo& j : r.joins) j.failed = !JoinOk(j);
}

void ConversionState::TailAppend(const char* text, long length) {
  if (text == nullptr || length <= 0) return;
  TextTail& t = tail;
  t.segmentStart = false;
  t.last = LastCodePoint(text, static_cast<std::size_t>(length));
  if (t.allSpace) {
    for (long i = 0; i < length; ++i) {
      if (!IsAsciiSpace(static_cast<unsigned char>(text[i]))) {
        t.allSpace = false;
        break;
      }
    }
  }
  long run = 0;
  while (run < length && text[length - 1 - run] == '\n') ++run;
  std::size_t n = static_cast<std::size_t>(length);
  t.newlines = run == length ? t.newlines + n : static_cast<std::size_t>(run);
  t.length = t.length + n;
}

void ConversionState::ResolveParagraph(long id) {
  Record& r = Rec(id);
  if (r.form != Form::Pending || !r.groupDone) return;
  bool joinsOk = true;
  for (const JoinInfo& j : r.joins) joinsOk = joinsOk && JoinOk(j);
  r.dropOk = r.canDrop && !r.forced && !r.empty && !r.contentFail && r.dropEndOk && joinsOk &&
             DropStartOk(r);
  if (r.dropOk) {
    Decide(id, Form::Drop);
    return;
  }
  if (r.canShort && !r.forced) {
    if (!r.itemDone) return;  // the item side decides
    if (r.itemOk) {
      Decide(id, Form::Short);
      return;
    }
  }
  // Joins full tagging splits stay joined inside the paragraph written as
  // tags; the others get their paragraph's end and start tags.
  for (JoinInfo& j : r.joins) j.failed = !JoinOk(j);
  Decide(id, Form::Tag);
}

// text: the text after the closing symbol (UTF-8), or null when markup
// follows it.
void ConversionState::ResolveSymbol(long id, const char* text) {
  const unsigned long first = text != nullptr ? DecodeUtf8At(text) : 0;
  const unsigned long* next = text != nullptr ? &first : nullptr;
  Record& r = Rec(id);
  if (r.form != Form::Pending) return;
  bool ok = !r.symbolFail && r.startOk && !r.empty && !r.forced;
  if (ok && !r.endSegment) {
    // The closing symbol counts unless a backslash stands before it or it
    // stands between two word characters; a symbol character before it
    // would be read as the closing symbol.
    ok = r.last != '\\' && !IsSymbolChar(r.last) &&
         !(next != nullptr && IsWordCharacter(r.last) && IsWordCharacter(*next));
  }
  // After the closing symbol a new segment starts: a symbol character there
  // would be read as a symbol.
  if (ok && next != nullptr && IsSymbolChar(*next)) ok = false;
  Decide(id, ok ? Form::Symbol : Form::Tag);
}

void ConversionState::ResolveChain(const MinEvent& ev) {
  ConversionState& s = *this;
  auto closes = [&ev](const Record& r) {
    // An end tag written as it stands closes every short element inside its
    // element; a start tag those whose ends list names every form it may
    // be written in.
    if (ev.kind == EventKind::End) return ev.endWritten;
    if (ev.kind != EventKind::Start || ev.mayVanish || r.ends == nullptr) return false;
    if (!InWordListFor(*ev.info, r.ends, ev.name)) return false;
    return ev.shortName == nullptr || InWordListFor(*ev.shortInfo, r.ends, ev.shortName);
  };
  // Full tagging writes the short elements' end tags together, in front of
  // the newlines and tabs that end the pending text.
  bool afterOk = !s.chainText || (s.chainNlTab && !s.chainSplits);
  bool outerKept = false;
  for (std::size_t k = s.chain.size(); k-- > 0;) {
    long id = s.chain[k];
    Record& r = Rec(id);
    r.itemDone = true;
    if (r.kind == RecordKind::Paragraph && r.dropOk) continue;  // no short element to full tagging
    bool ok = !r.itemFail && !r.forced && !r.tailEndsNlTab;
    // Inside an item kept as tags, the short elements close at its end tag.
    if (!outerKept) ok = ok && afterOk && closes(r);
    r.itemOk = ok;
    if (!ok) outerKept = true;
    if (r.kind == RecordKind::Item) {
      Decide(id, ok ? Form::Short : Form::Tag);
    } else {
      ResolveParagraph(id);
    }
  }
  s.chain.clear();
  s.chainText = false;
  s.chainNlTab = false;
  s.chainSplits = false;
}

void ConversionState::DeliverToWaiting(const MinEvent& ev) {
  ConversionState& s = *this;
  bool text = ev.kind == EventKind::Text && ev.text != nullptr && ev.length > 0;
  if (s.awaitSymbol >= 0) {
    long id = s.awaitSymbol;
    s.awaitSymbol = -1;
    ResolveSymbol(id, text ? ev.text : nullptr);
  }
  // What a text after an end tag is made of: newlines only, newlines and
  // tabs, and a blank line inside that full tagging would split.
  bool newlinesOnly = false, nlTab = false, splits = false;
  if (text && (s.awaitGroup >= 0 || !s.chain.empty())) {
    newlinesOnly = true;
    nlTab = true;
    long run = 0;
    bool afterRun = false;
    for (long i = 0; i < ev.length; ++i) {
      char c = ev.text[i];
      if (c != '\n') newlinesOnly = false;
      if (c != '\n' && c != '\t') nlTab = false;
      if (c == '\n') {
        ++run;
      } else {
        if (run >= 2) afterRun = true;
        run = 0;
      }
    }
    splits = afterRun;
    newlinesOnly = newlinesOnly && ev.length >= 2;
  }
  if (s.awaitGroup >= 0) {
    Record& g = Rec(s.awaitGroup);
    if (text && !g.afterSeen) {
      g.afterSeen = true;
      g.afterNewlinesOnly = newlinesOnly;
      g.afterNlTab = nlTab;
      g.afterSplits = splits;
    } else {
      long id = s.awaitGroup;
      s.awaitGroup = -1;
      bool parentItem = g.parentDepth > 0 && g.parentDepth <= s.ElementDepth &&
                        s.elements[g.parentDepth].itemCandidate;
      g.dropEndOk = g.canDrop && DropEndOk(g, ev, parentItem);
      g.groupDone = true;
      ResolveParagraph(id);
    }
  }
  if (!s.chain.empty() && !ev.joinsChain) {
    if (text) {
      s.chainText = true;
      s.chainNlTab = nlTab;
      s.chainSplits = splits;
    } else {
      ResolveChain(ev);
    }
  }
}

void ConversionState::ForceAll() {
  ConversionState& s = *this;
  for (long d = 1; d <= s.ElementDepth; ++d) {
    OpenElement& e = s.elements[d];
    if (e.codeHeld) ReleaseCode(e);
    if (e.record >= 0) {
      // The element's end tag is written as it stands.
      e.record = -1;
      if (e.opensParagraph) {
        e.opensParagraph = false;
        --s.autoOpen;
      }
    }
  }
  for (long id = s.records.First(); id < s.records.Next(); ++id) {
    Record& r = Rec(id);
    if (r.form != Form::Pending) continue;
    r.forced = true;
    for (JoinInfo& j : r.joins) j.failed = !JoinOk(j);
    Decide(id, Form::Tag);
  }
  s.awaitSymbol = -1;
  s.awaitGroup = -1;
  s.chain.clear();
  s.chainText = false;
  s.overLimit = false;
  ReleaseRetained();
}

void ConversionState::FinishMinimizing() {
  ConversionState& s = *this;
  if (s.slots.Empty() && s.awaitSymbol < 0 && s.awaitGroup < 0 && s.chain.empty() &&
      s.codeOpen == 0) {
    return;
  }
  Deliver(MinEvent());
  ForceAll();
}
