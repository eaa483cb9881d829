// One document's conversion from start to end: the sections and tables the
// settings give it, what is still held when the parse has ended, and the
// root element's "switch" attribute, which may suspend a mode for it.
#include "conversion.h"

#include <cstring>
#include <memory>
#include <string>

void ConversionState::ApplySwitchAttribute(pair** attrs, long count) {
  if (attrs == nullptr) return;
  for (long i = 0; i < count; ++i) {
    const pair* a = attrs[i];
    if (a == nullptr) return;
    if (!CodePointsAre(a->name, a->namelen, "switch")) continue;
    // Only the first switch attribute counts; an empty value matches nothing.
    bool none = a->vallen > 0 && CodePointsAre(a->val, a->vallen, "none");
    bool noFull = none || (a->vallen > 0 && CodePointsAre(a->val, a->vallen, "nofull"));
    bool noMin = none || (a->vallen > 0 && CodePointsAre(a->val, a->vallen, "nomin"));
    if (!noFull && !noMin) ReportUnknownSwitch(a->val, a->vallen);
    if (noFull && FullTagging) {
      FullTagging = false;
      SavedFullTagging = true;
    }
    if (noMin && Minimizing) {
      Minimizing = false;
      SavedMinimizing = true;
    }
    return;
  }
}

void ConversionState::RestoreModes() {
  if (SavedFullTagging) {
    SavedFullTagging = false;
    FullTagging = true;
  }
  if (SavedMinimizing) {
    SavedMinimizing = false;
    Minimizing = true;
  }
}

namespace {

// What each symbol character stands for, split once per settings value so
// that the text scan reads a table instead of the settings.
void LoadSymbols(SettingsTables& t) {
  if (t.WikiSymbols == nullptr) return;
  char key[2] = {0, 0};
  std::string lower;
  for (int c = 0x21; c < 0x7F; ++c) {
    // Only punctuation can be a symbol, and the backslash escapes symbols.
    if (!IsAsciiPunct(c) || c == '\\') continue;
    key[0] = static_cast<char>(c);
    const char* value = WordText(t.WikiSymbols->Find(key));
    if (value == nullptr) continue;
    SymbolInfo& s = t.symbols[c];
    s.present = true;
    t.symbolMark[c] = 1;
    t.symbolChars[t.symbolCount++] = static_cast<unsigned char>(c);
    SymbolValue v = SplitSymbolValue(value);
    s.hasTag = v.hasTag;
    s.tag = v.tag;
    s.opening = v.opening;
    s.closing = v.closing;
    if (v.hasTag) {
      // Element names are looked up lower-cased, as classification does.
      lower = v.tag;
      for (char& ch : lower) ch = static_cast<char>(LowerAscii(static_cast<unsigned char>(ch)));
      s.isCode = t.CodeElements != nullptr && t.CodeElements->Find(lower.c_str()) != 0;
      s.startTag = "<" + EscapeText(v.tag) + ">";
      s.endTag = "</" + EscapeText(v.tag) + ">";
    }
    s.spanStart.Assign(s.startTag + s.opening);
    s.spanEnd.Assign(s.closing + s.endTag);
  }
}

void PrepareScanStops(SettingsTables& t) {
  for (int kind = 0; kind < 4; ++kind) {
    unsigned char* stops = t.scanStops[kind];
    for (int c = 0; c < 256; ++c) {
      // The 0 byte, a reference the parser refused, is written as nothing;
      // the bytes of characters from 0x80 are copied.
      stops[c] = kEscapedByte.marks[c] != 0 ? kScanEscape : kScanPlain;
      if (c < 128 && (kind & 1) != 0 && t.symbolMark[c] != 0) stops[c] = kScanStop;
    }
    if ((kind & 2) != 0) stops[static_cast<unsigned char>('\n')] = kScanStop;
  }
}

// Code text in angle brackets has symbols of its own when the "<" and ">"
// symbols are one character whose value is a code element with the
// brackets as its opening and closing text.
void FindAngleSymbol(SettingsTables& t) {
  const char* less = t.WikiLessThan;
  const char* greater = t.WikiGreaterThan;
  if (less != nullptr && greater != nullptr && less[0] != '\0' && less[1] == '\0' &&
      std::strcmp(less, greater) == 0) {
    unsigned char c = static_cast<unsigned char>(less[0]);
    if (c >= 0x80) return;
    const SymbolInfo& symbol = t.symbols[c];
    if (symbol.present && symbol.isCode && symbol.opening == "&lt;" && symbol.closing == "&gt;") {
      t.angleSymbol = c;
    }
  }
}

}  // namespace

std::shared_ptr<const SettingsTables> MakeSettingsTables(const SettingsStore& store) {
  auto t = std::make_shared<SettingsTables>();
  t->WikiSymbols = store.GetSection("WikiSymbolReplacement", nullptr);
  t->WikiTags = store.GetSection("WikiTagReplacement", nullptr);
  t->ElementTypes = store.GetSection("ElementTypes", nullptr);
  t->CodeElements = store.GetSection("CodeElements", nullptr);
  t->ShortTagContainers = store.GetSection("ShortTagContainers", nullptr);
  t->WikiLessThan = store.GetValue("WikiTagReplacement", "<");
  t->WikiGreaterThan = store.GetValue("WikiTagReplacement", ">");
  LoadSymbols(*t);
  PrepareScanStops(*t);
  FindAngleSymbol(*t);
  return t;
}

void ConversionState::PrepareConversion(const SettingsStore& store) {
  settings = &store;
  const SettingsTables& t = store.Tables();
  WikiSymbols = t.WikiSymbols;
  WikiTags = t.WikiTags;
  ElementTypes = t.ElementTypes;
  CodeElements = t.CodeElements;
  ShortTagContainers = t.ShortTagContainers;
  WikiLessThan = t.WikiLessThan;
  WikiGreaterThan = t.WikiGreaterThan;
  for (int k = 0; k < t.symbolCount; ++k) {
    const unsigned char c = t.symbolChars[k];
    symbols[c] = t.symbols[c];
  }
  std::memcpy(symbolMark, t.symbolMark, sizeof symbolMark);
  std::memcpy(scanStops, t.scanStops, sizeof scanStops);
  angleSymbol = t.angleSymbol;
  elements.resize(1);
}

void ConversionState::FinishConversion() {
  // Whatever still waits for an event that will not come is written as the
  // source wrote it.
  FinishMinimizing();
  CloseOpenStartTag();
  WritePendingWhole();
  FlushOutput();
  RemoveGate();
  RestoreModes();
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
