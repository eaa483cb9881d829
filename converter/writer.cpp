// The output writer: every byte of the converted document goes through here.
// Markup is written raw; names, text and attribute values escaped.
#include <cstring>

#include "state.h"

OutputBlock Output;

void FlushOutput() {
  if (Output.used != 0 && OutputStream != nullptr) {
    std::fwrite(Output.bytes, 1, Output.used, OutputStream);
  }
  Output.used = 0;
}

void DiscardOutput() {
  Output.used = 0;
}

void EmitOverflow(const char* text, std::size_t length) {
  FlushOutput();
  if (length >= OutputBlock::kSize) {
    std::fwrite(text, 1, length, OutputStream);
    return;
  }
  std::memcpy(Output.bytes, text, length);
  Output.used = length;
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
    WriteRaw(text + run, i - run);
    WriteRaw(text[i] == '"' ? "&quot;" : EntityFor(text[i]));
    run = i + 1;
  }
  WriteRaw(text + run, length - run);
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
  WriteAttributes(attrs, count);
}

void WriteAttributes(pair** attrs, long count) {
  if (attrs == nullptr || OutputStream == nullptr) return;
  for (long i = 0; i < count; ++i) {
    const pair* a = attrs[i];
    if (a == nullptr) return;
    bool hasQuote = false, hasApostrophe = false;
    for (long k = 0; k < a->vallen; ++k) {
      hasQuote |= a->val[k] == '"';
      hasApostrophe |= a->val[k] == '\'';
    }
    // Same quoting as WriteAttribute, with the code points escaped straight
    // into the output block, or through the scratch buffer when the
    // attribute could be larger than the block.
    char quote = (hasQuote && !hasApostrophe) ? '\'' : '"';
    bool escapeQuote = hasQuote && hasApostrophe;
    std::size_t most = static_cast<std::size_t>(a->namelen + a->vallen) * 6 + 4;
    if (most > OutputBlock::kSize - Output.used) FlushOutput();
    bool direct = most <= OutputBlock::kSize - Output.used;
    TextBuffer& scratch = State.scratch;
    scratch.clear();
    char* p = direct ? Output.bytes + Output.used : scratch.Reserve(most);
    *p++ = ' ';
    for (long k = 0; k < a->namelen; ++k) {
      unsigned long c = a->name[k];
      if (c < 0x80 && kEscape.kind[c] == kEscapeNone) {
        *p++ = static_cast<char>(c);
      } else {
        p = PutEscaped(p, c, false);
      }
    }
    *p++ = '=';
    *p++ = quote;
    for (long k = 0; k < a->vallen; ++k) {
      unsigned long c = a->val[k];
      if (c < 0x80 && kEscape.kind[c] == kEscapeNone) {
        *p++ = static_cast<char>(c);
      } else {
        p = PutEscaped(p, c, escapeQuote);
      }
    }
    *p++ = quote;
    if (direct) {
      Output.used = static_cast<std::size_t>(p - Output.bytes);
    } else {
      scratch.Commit(p);
      WriteRaw(scratch.data(), scratch.length);
    }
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
  WriteNameAs(symbol, info.wikiSymbolLength, info.wikiSymbolEscapes);
  return true;
}

void TrimPending() {
  if (!State.PendingPresent) return;
  TextBuffer& text = State.PendingText;
  std::size_t end = text.length;
  while (end > 0 && (text.bytes[end - 1] == '\n' || text.bytes[end - 1] == '\t')) --end;
  if (end == 0) return;  // only newlines and tabs (or nothing): kept whole
  WriteRaw(text.data(), end);
  // The run left is short as a rule: moved by hand, not by a library call.
  char* bytes = text.bytes.data();
  std::size_t left = text.length - end;
  for (std::size_t k = 0; k < left; ++k) bytes[k] = bytes[end + k];
  text.length = left;
}

void OnComment(char* text) {
  if (State.ParagraphEndHeld) ResolveHeldParagraphEnd();
  WritePendingWhole();
  CloseOpenStartTag();
  FlushHeldSymbols();
  WriteLiteral("<!-- ");
  // A comment's text is not markup: references in it are never read, so
  // escaping would change the comment on every conversion.
  if (text != nullptr) WriteRaw(text, std::strlen(text));
  WriteLiteral(" -->");
}
