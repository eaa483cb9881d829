/*
 * Out-of-line output helpers: emptying the output block into its sink, taking pieces that do not
 * fit in the block's remaining room, escaping into the block, a string or a TextBuffer, growing a
 * TextBuffer, and encoding code points into a NameText.
 */
#include "output_buffer.h"

#include <cstdlib>
#include <new>

void OutputWriter::FlushOutput() {
  if (Out->used != 0) Out->sink->Write(Out->bytes, Out->used);
  Out->used = 0;
}

void OutputWriter::EmitOverflow(const char* text, std::size_t length) {
  FlushOutput();
  // A piece at least a whole block long skips the block. A shorter one starts the emptied block:
  // for example, with 65530 used and 10 bytes to write, the block is flushed and then holds 10.
  if (length >= OutputBlock::kSize) {
    Out->sink->Write(text, length);
    return;
  }
  std::memcpy(Out->bytes, text, length);
  Out->used = length;
}

// run is where the not yet written plain bytes start; "a<b" writes "a", the entity, then "b".
void OutputWriter::WriteEscaped(const char* text, std::size_t length) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const Entity entity = EntityFor(static_cast<unsigned char>(text[i]));
    if (entity.text == nullptr) continue;
    WriteRaw(text + run, i - run);
    WriteRaw(entity.text, entity.length);
    run = i + 1;
  }
  WriteRaw(text + run, length - run);
}

std::string EscapeText(const std::string& text) {
  // Text with nothing to escape is returned unchanged, without building a new string.
  if (!EscapingChanges(text.data(), text.size())) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    const Entity entity = EntityFor(static_cast<unsigned char>(c));
    if (entity.text != nullptr) {
      out.append(entity.text, entity.length);
    } else {
      out += c;
    }
  }
  return out;
}

bool EscapingChanges(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (EntityFor(static_cast<unsigned char>(text[i])).text != nullptr) return true;
  }
  return false;
}

TextBuffer::~TextBuffer() {
  std::free(bytes_);
}

void TextBuffer::Grow(std::size_t extra) {
  std::size_t want = length + extra;
  // Grows by half or to what is needed, whichever is more: capacity 1000, length 990, extra 20
  // gives 1500.
  std::size_t grown = capacity_ + capacity_ / 2;
  std::size_t capacity = grown > want ? grown : want;
  if (capacity < 256) capacity = 256;
  // realloc neither zero-fills nor, for large blocks, copies: the system
  // can move the pages instead.
  void* bytes = std::realloc(bytes_, capacity);
  if (bytes == nullptr) throw std::bad_alloc();
  bytes_ = static_cast<char*>(bytes);
  capacity_ = capacity;
}

void AppendEscaped(TextBuffer& out, const char* text, std::size_t length) {
  const char* end = text + length;
  for (;;) {
    const char* at = FindEscaped(text, end);
    out.Append(text, static_cast<std::size_t>(at - text));
    // A stop byte with no entity, the 0 byte, is dropped.
    if (at == end) return;
    const Entity entity = EntityFor(static_cast<unsigned char>(*at));
    if (entity.text != nullptr) out.Append(entity.text, entity.length);
    text = at + 1;
  }
}

std::size_t EncodeUtf8(const unsigned long* values, long count, NameText& out) {
  // At most 4 bytes per code point, plus the terminator; 0 values are skipped.
  std::size_t most = values == nullptr || count <= 0 ? 0 : static_cast<std::size_t>(count) * 4;
  if (out.bytes.size() < most + 1) out.bytes.resize(most + 1);
  char* begin = out.bytes.data();
  char* p = begin;
  for (long i = 0; i < count && values != nullptr; ++i) {
    unsigned long c = values[i];
    if (c >= 0x80) {
      p = PutUtf8(p, c);
    } else if (c != 0) {
      *p++ = static_cast<char>(c);
    }
  }
  *p = '\0';
  out.length = static_cast<std::size_t>(p - begin);
  return out.length;
}
