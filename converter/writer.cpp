// The output writer: every byte of the converted document goes through here.
// Markup is written raw; names, text and attribute values escaped.
#include <cstring>

#include "state.h"

namespace {

// Output is gathered here and handed to OutputStream in large blocks: the
// handlers write many short pieces, and a stdio call per piece costs more
// than the conversion itself.
constexpr std::size_t kOutputBlock = 1 << 16;
char outputBuffer[kOutputBlock];
std::size_t outputUsed = 0;

inline void Emit(const char* text, std::size_t length) {
  if (length > kOutputBlock - outputUsed) {
    FlushOutput();
    if (length >= kOutputBlock) {
      std::fwrite(text, 1, length, OutputStream);
      return;
    }
  }
  std::memcpy(outputBuffer + outputUsed, text, length);
  outputUsed += length;
}

inline void EmitChar(char c) {
  if (outputUsed == kOutputBlock) FlushOutput();
  outputBuffer[outputUsed++] = c;
}

}  // namespace

void FlushOutput() {
  if (outputUsed != 0 && OutputStream != nullptr) {
    std::fwrite(outputBuffer, 1, outputUsed, OutputStream);
  }
  outputUsed = 0;
}

void DiscardOutput() {
  outputUsed = 0;
}

void WriteRaw(const char* text) {
  if (OutputStream == nullptr || text == nullptr) return;
  Emit(text, std::strlen(text));
}

void WriteRaw(const char* text, std::size_t length) {
  if (OutputStream == nullptr || length == 0) return;
  Emit(text, length);
}

void WriteChar(char c) {
  if (OutputStream == nullptr) return;
  EmitChar(c);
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

// Bytes that escaping replaces: 1 in text, 2 only in attribute values that
// spell their double quotes as references.
constexpr unsigned char kEscapeNone = 0, kEscapeText = 1, kEscapeQuote = 2;
struct EscapeTable {
  unsigned char kind[256] = {};
  constexpr EscapeTable() {
    kind[static_cast<unsigned char>('<')] = kEscapeText;
    kind[static_cast<unsigned char>('>')] = kEscapeText;
    kind[static_cast<unsigned char>('&')] = kEscapeText;
    kind[static_cast<unsigned char>('"')] = kEscapeQuote;
  }
};
constexpr EscapeTable kEscape;

// Text and attribute values share one escaping loop; an attribute value
// written between double quotes also escapes the double quote.
void WriteEscapedImpl(const char* text, std::size_t length, bool escapeQuote) {
  if (OutputStream == nullptr) return;
  const unsigned char limit = escapeQuote ? kEscapeQuote : kEscapeText;
  std::size_t run = 0;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char kind = kEscape.kind[static_cast<unsigned char>(text[i])];
    if (kind == kEscapeNone || kind > limit) continue;
    Emit(text + run, i - run);
    const char* entity = text[i] == '"' ? "&quot;" : EntityFor(text[i]);
    Emit(entity, std::strlen(entity));
    run = i + 1;
  }
  Emit(text + run, length - run);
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

void WriteName(const std::string& name) {
  WriteRaw(name.data(), name.size());
}

void WriteStartTag(const char* name, std::size_t length, pair** attrs, long count) {
  WriteChar('<');
  WriteEscaped(name, length);
  if (attrs == nullptr || OutputStream == nullptr) return;
  TextBuffer& out = State.scratch;
  for (long i = 0; i < count; ++i) {
    const pair* a = attrs[i];
    if (a == nullptr) return;
    bool hasQuote = false, hasApostrophe = false;
    for (long k = 0; k < a->vallen; ++k) {
      hasQuote |= a->val[k] == '"';
      hasApostrophe |= a->val[k] == '\'';
    }
    // Same quoting as WriteAttribute, with the code points escaped straight
    // into the output.
    char quote = (hasQuote && !hasApostrophe) ? '\'' : '"';
    bool escapeQuote = hasQuote && hasApostrophe;
    out.clear();
    char* p = out.Reserve(static_cast<std::size_t>(a->namelen + a->vallen) * 6 + 4);
    *p++ = ' ';
    for (long k = 0; k < a->namelen; ++k) p = PutEscaped(p, a->name[k], false);
    *p++ = '=';
    *p++ = quote;
    for (long k = 0; k < a->vallen; ++k) p = PutEscaped(p, a->val[k], escapeQuote);
    *p++ = quote;
    out.Commit(p);
    WriteRaw(out.data(), out.length);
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
  return WriteTagSymbolFor(Classify(name, std::strlen(name)), isStart);
}

bool WriteTagSymbolFor(const ElementInfo& info, bool isStart) {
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
  WriteRaw(State.PendingText.data(), State.PendingText.length);
  State.PendingText.clear();
  State.PendingPresent = false;
}

void TrimPending() {
  if (!State.PendingPresent) return;
  TextBuffer& text = State.PendingText;
  std::size_t end = text.length;
  while (end > 0 && (text.bytes[end - 1] == '\n' || text.bytes[end - 1] == '\t')) --end;
  if (end == 0) return;  // only newlines and tabs (or nothing): kept whole
  WriteRaw(text.data(), end);
  std::memmove(text.bytes.data(), text.bytes.data() + end, text.length - end);
  text.length -= end;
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
  // A comment's text is not markup: references in it are never read, so
  // escaping would change the comment on every conversion.
  if (text != nullptr) WriteRaw(text, std::strlen(text));
  WriteRaw(" -->");
}
