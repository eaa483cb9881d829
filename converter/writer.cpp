// The output writer: every byte of the converted document goes through here.
// Markup is written raw; names, text and attribute values escaped.
#include <cstring>

#include "state.h"

void WriteRaw(const char* text) {
  if (OutputStream == nullptr || text == nullptr) return;
  std::fputs(text, OutputStream);
}

void WriteRaw(const char* text, std::size_t length) {
  if (OutputStream == nullptr || length == 0) return;
  std::fwrite(text, 1, length, OutputStream);
}

void WriteChar(char c) {
  if (OutputStream == nullptr) return;
  std::putc(c, OutputStream);
}

namespace {

// The entity for a byte that must be escaped in text, or null.
inline const char* EntityFor(char c) {
  switch (c) {
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '&':
      return "&amp;";
    default:
      return nullptr;
  }
}

// Text and attribute values share one escaping loop; an attribute value
// written between double quotes also escapes the double quote.
void WriteEscapedImpl(const char* text, std::size_t length, bool escapeQuote) {
  if (OutputStream == nullptr) return;
  std::size_t run = 0;
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    const char* entity = EntityFor(c);
    if (entity == nullptr && escapeQuote && c == '"') entity = "&quot;";
    if (entity == nullptr) continue;
    if (i > run) std::fwrite(text + run, 1, i - run, OutputStream);
    std::fputs(entity, OutputStream);
    run = i + 1;
  }
  if (length > run) std::fwrite(text + run, 1, length - run, OutputStream);
}

}  // namespace

std::string EscapeText(const std::string& text) {
  if (text.find_first_of("<>&") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    const char* entity = EntityFor(c);
    if (entity != nullptr) {
      out += entity;
    } else {
      out += c;
    }
  }
  return out;
}

void WriteEscaped(const char* text, std::size_t length) {
  WriteEscapedImpl(text, length, false);
}

void WriteAttribute(const char* name, std::size_t nameLength, const char* value,
                    std::size_t valueLength) {
  WriteChar(' ');
  WriteEscaped(name, nameLength);
  WriteChar('=');
  bool hasQuote = std::memchr(value, '"', valueLength) != nullptr;
  bool hasApostrophe = std::memchr(value, '\'', valueLength) != nullptr;
  // A value with both quote characters stays between double quotes and
  // spells its double quotes as references, so the tag stays well-formed.
  char quote = (hasQuote && !hasApostrophe) ? '\'' : '"';
  WriteChar(quote);
  WriteEscapedImpl(value, valueLength, hasQuote && hasApostrophe);
  WriteChar(quote);
}

void WriteStartTag(const char* name, std::size_t length, pair** attrs, long count) {
  WriteChar('<');
  WriteEscaped(name, length);
  if (attrs == nullptr) return;
  for (long i = 0; i < count; ++i) {
    const pair* a = attrs[i];
    if (a == nullptr) return;
    std::size_t n = EncodeUtf8(a->name, a->namelen, State.attrName);
    std::size_t v = EncodeUtf8(a->val, a->vallen, State.attrValue);
    WriteAttribute(State.attrName.data(), n, State.attrValue.data(), v);
  }
}

void TrimPendingText(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\t')) --end;
  if (end == 0) return;  // only newlines and tabs (or nothing): kept whole
  WriteEscaped(text.data(), end);
  text.erase(0, end);
}

void HoldSymbol(const char* text) {
  if (!State.HeldPresent) {
    State.HeldSymbols.assign(text);
    State.HeldPresent = true;
  } else {
    State.HeldSymbols.append(text);
  }
}

bool WriteTagSymbol(const char* name, bool isStart) {
  const ElementInfo& info = Classify(name, std::strlen(name));
  const char* symbol = info.wikiSymbol;
  if (symbol == nullptr) return false;
  if (info.isCode) {
    // Only inline code becomes a symbol; pre and code blocks stay tags.
    if (!info.isInlineCode) return false;
    if (isStart && State.WikiLessThan != nullptr) {
      // The first text decides between this symbol and the angle form.
      HoldSymbol(symbol);
      return true;
    }
    if (!isStart && State.WikiGreaterThan != nullptr && State.AngleCodeOpen) {
      State.AngleCodeOpen = false;
      WriteRaw(State.WikiGreaterThan);
      return true;
    }
  }
  WriteEscaped(symbol, std::strlen(symbol));
  return true;
}

void WritePendingWhole() {
  if (!State.PendingPresent) return;
  WriteEscaped(State.PendingText);
  State.PendingText.clear();
  State.PendingPresent = false;
}

void TrimPending() {
  if (State.PendingPresent) TrimPendingText(State.PendingText);
}

void CloseOpenStartTag() {
  if (!State.StartTagOpen) return;
  WriteChar('>');
  State.StartTagOpen = false;
}

void FlushHeldSymbols() {
  // The held symbol stands for a start tag that came before whatever is
  // written now, so it goes first.
  if (!State.HeldPresent) return;
  WriteRaw(State.HeldSymbols.data(), State.HeldSymbols.size());
  State.HeldSymbols.clear();
  State.HeldPresent = false;
}

void OnComment(char* text) {
  if (State.ParagraphEndHeld) ResolveHeldParagraphEnd();
  WritePendingWhole();
  CloseOpenStartTag();
  FlushHeldSymbols();
  WriteRaw("<!-- ");
  if (text != nullptr) WriteEscaped(text, std::strlen(text));
  WriteRaw(" -->");
}
