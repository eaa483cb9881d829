// Markup written as the source spelled it or anew: start and end tags,
// attributes, the bytes of the source's tags, and the trimming of pending
// text.
#include <cstring>

#include "conversion.h"

// Writes code points escaped at p; returns the end. In an attribute value
// a line end, tab or carriage return is written as a reference: a parser
// reads those characters, written raw, as spaces.
static char* PutEscapedRun(char* p, const unsigned long* values, long count, bool quote,
                           bool value) {
  for (long k = 0; k < count; ++k) {
    unsigned long c = values[k];
    if (value && (c == '\n' || c == '\t' || c == '\r')) {
      const char* ref = c == '\n' ? "&#xA;" : c == '\t' ? "&#x9;" : "&#xD;";
      std::memcpy(p, ref, 5);
      p += 5;
    } else if (c < 0x80 && kPlainText.plain[c] != 0 && !(quote && c == '"')) {
      *p++ = static_cast<char>(c);
    } else {
      p = PutEscaped(p, c, quote);
    }
  }
  return p;
}

void ConversionState::WriteSourceLineEnds(const char* bytes, std::size_t length) {
  const char* end = bytes + length;
  while (bytes < end) {
    const char* cr = static_cast<const char*>(std::memchr(bytes, '\r', end - bytes));
    if (cr == nullptr || cr + 1 == end || cr[1] != '\n') {
      std::size_t upto = cr == nullptr ? static_cast<std::size_t>(end - bytes)
                                       : static_cast<std::size_t>(cr + 1 - bytes);
      WriteRaw(bytes, upto);
      bytes += upto;
      continue;
    }
    WriteRaw(bytes, static_cast<std::size_t>(cr - bytes));
    bytes = cr + 1;  // the line feed after it is written with what follows
  }
}

// The end tag of the end event being handled as the source spelled it, when
// it is that of name: "</" name, white space, ">"; else null. Null too for
// "</" name ">" with no white space, which reads as the tag written anew: so
// the common tag is told apart by its length alone.
inline const char* ConversionState::EndTagSource(const char* name, std::size_t length, bool escapes,
                                                 std::size_t* size) {
  if (parser == nullptr || !eventClean || escapes) return nullptr;
  const char* src = parser->TagSource(size);
  std::size_t n = *size;
  if (n <= length + 3 || src[0] != '<' || src[1] != '/' || !SameBytes(src + 2, name, length) ||
      src[n - 1] != '>') {
    return nullptr;
  }
  std::size_t k = length + 2;
  while (k + 1 < n && IsTagSpace(src[k])) ++k;
  return k + 1 == n ? src : nullptr;
}

void ConversionState::AppendEndTagSpelled(const NameText& name, std::string& out) {
  std::size_t size = 0;
  const char* src = EndTagSource(name.data(), name.size(), false, &size);
  if (src == nullptr) return;
  if (!crlfRestored) {
    out.append(src, size);
    return;
  }
  for (std::size_t k = 0; k < size; ++k) {
    // As WriteSourceBytes writes it: the sink gives a CR LF its CR back.
    if (src[k] == '\r' && k + 1 < size && src[k + 1] == '\n') continue;
    out.push_back(src[k]);
  }
}

void ConversionState::WriteEndTagSpelled(const char* name, std::size_t length) {
  std::size_t size = 0;
  if (const char* src = EndTagSource(name, length, false, &size)) {
    WriteSourceBytes(src, size);
    return;
  }
  WriteLiteral("</");
  WriteRaw(name, length);
  WriteChar('>');
}

void ConversionState::CloseEmptyElement(const char* name, std::size_t length, bool escapes) {
  StartTagOpen = false;
  if (openTagEmpty) {
    WriteLiteral("/>");
    return;
  }
  WriteChar('>');
  WriteEndTag(name, length, escapes);
}

void ConversionState::WriteStartTag(const char* name, std::size_t length, pair** attrs,
                                    long count) {
  WriteChar('<');
  WriteEscaped(name, length);
  WriteAttributes(attrs, count);
}

void ConversionState::WriteAttributes(pair** attrs, long count) {
  if (tagSpelled) {
    WriteSourceBytes(tagRest, tagRestLength);
    return;
  }
  if (attrs == nullptr) return;
  for (long i = 0; i < count; ++i) {
    const pair* a = attrs[i];
    if (a == nullptr) return;
    bool hasQuote = false, hasApostrophe = false;
    for (long k = 0; k < a->vallen; ++k) {
      hasQuote |= a->val[k] == '"';
      hasApostrophe |= a->val[k] == '\'';
    }
    // A value with a double quote and no apostrophe goes between
    // apostrophes; one with both stays between double quotes and spells its
    // double quotes as references, so the tag stays well-formed.
    char quote = (hasQuote && !hasApostrophe) ? '\'' : '"';
    bool escapeQuote = hasQuote && hasApostrophe;
    // Escaped straight into the output block, or through the scratch buffer
    // when the attribute could be larger than the block.
    std::size_t most = static_cast<std::size_t>(a->namelen + a->vallen) * 6 + 4;
    if (most > OutputBlock::kSize - Out->used) FlushOutput();
    bool direct = most <= OutputBlock::kSize - Out->used;
    scratch.clear();
    char* p = direct ? Out->bytes + Out->used : scratch.Reserve(most);
    *p++ = ' ';
    p = PutEscapedRun(p, a->name, a->namelen, false, false);
    *p++ = '=';
    *p++ = quote;
    p = PutEscapedRun(p, a->val, a->vallen, escapeQuote, true);
    *p++ = quote;
    if (direct) {
      Out->used = static_cast<std::size_t>(p - Out->bytes);
    } else {
      scratch.Commit(p);
      WriteRaw(scratch.data(), scratch.length);
    }
  }
}

void ConversionState::AppendAttributesWritten(std::string& out, pair** attrs, long count) {
  // Written through the output writer into a block of its own, so that the
  // attributes come out exactly as WriteAttributes writes them.
  OutputBlock* saved = Out;
  OutputBlock& block = attributeBlock;
  attributeSink.target = &out;
  block.sink = &attributeSink;
  block.used = 0;
  Out = &block;
  WriteAttributes(attrs, count);
  FlushOutput();
  Out = saved;
}

char ConversionState::SymbolFor(const ElementInfo& info, const char* name, std::size_t length) {
  // One character that the text scan of full tagging takes for a symbol,
  // whose value there names this element exactly, in the same letter case,
  // and adds no text of its own.
  if (info.wikiSymbol == nullptr || info.wikiSymbolLength != 1) return 0;
  unsigned char c = static_cast<unsigned char>(info.wikiSymbol[0]);
  if (c >= 0x80 || symbolMark[c] == 0) return 0;
  const SymbolInfo& symbol = symbols[c];
  if (!symbol.hasTag || symbol.tag.size() != length ||
      std::memcmp(symbol.tag.data(), name, length) != 0) {
    return 0;
  }
  if (!symbol.opening.empty() || !symbol.closing.empty()) return 0;
  // A code symbol stands for code only, and code only for a code symbol.
  if (symbol.isCode != info.isCode) return 0;
  return static_cast<char>(c);
}

void ConversionState::TrimPendingText() {
  TextBuffer& text = PendingText;
  std::size_t end = text.length;
  const char* bytes = text.data();
  while (end > 0 && (bytes[end - 1] == '\n' || bytes[end - 1] == '\t')) --end;
  if (end == 0) return;  // only newlines and tabs (or nothing): kept whole
  WriteRaw(bytes, end);
  // The run left is short as a rule: moved by hand, not by a library call.
  char* out = text.data();
  std::size_t left = text.length - end;
  for (std::size_t k = 0; k < left; ++k) out[k] = out[end + k];
  text.length = left;
}
