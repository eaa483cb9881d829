#include "output_buffer.h"

#include <cstdlib>
#include <new>

void OutputWriter::FlushOutput() {
  if (Out->used != 0) Out->sink->Write(Out->bytes, Out->used);
  Out->used = 0;
}

void OutputWriter::EmitOverflow(const char* text, std::size_t length) {
  FlushOutput();
  if (length >= OutputBlock::kSize) {
    Out->sink->Write(text, length);
    return;
  }
  std::memcpy(Out->bytes, text, length);
  Out->used = length;
}

namespace {

const char* EntityFor(char c) {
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

}  // namespace

void OutputWriter::WriteEscaped(const char* text, std::size_t length) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char* entity = EntityFor(text[i]);
    if (entity == nullptr) continue;
    WriteRaw(text + run, i - run);
    WriteRaw(entity);
    run = i + 1;
  }
  WriteRaw(text + run, length - run);
}

std::string EscapeText(const std::string& text) {
  if (!EscapingChanges(text.data(), text.size())) return text;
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

bool EscapingChanges(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (EntityFor(text[i]) != nullptr) return true;
  }
  return false;
}

TextBuffer::~TextBuffer() {
  std::free(bytes_);
}

void TextBuffer::Grow(std::size_t extra) {
  std::size_t want = length + extra;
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

void AppendEscaped(TextBuffer& out, const unsigned long* values, long from, long to) {
  // Reserved a slice at a time, so that a long text costs its written size
  // and not five bytes for every character.
  constexpr long kSlice = 1 << 16;
  long i = from;
  while (i < to) {
    long stop = to - i > kSlice ? i + kSlice : to;
    // At most five bytes per code point: "&amp;" or a four-byte character.
    char* p = out.Reserve(static_cast<std::size_t>(stop - i) * 5);
    while (i < stop) {
      // Plain ASCII, the common case: one test per character decides both
      // that it is below 0x80 and that escaping leaves it as it is.
      unsigned long c = values[i];
      while (!((c >= 0x80) | (kPlainText.plain[c & 0x7F] == 0))) {
        *p++ = static_cast<char>(c);
        if (++i == stop) break;
        c = values[i];
      }
      if (i == stop) break;
      ++i;
      p = c >= 0x80 ? PutUtf8(p, c) : PutEscaped(p, c, false);
    }
    out.Commit(p);
  }
}

std::size_t EncodeUtf8(const unsigned long* values, long count, NameText& out) {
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
