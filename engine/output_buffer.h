// Output primitives of the conversion engine: the handlers write many short
// pieces, and a call into a sink per piece would cost more than the
// conversion itself, so output is gathered in a block and handed to the
// engine's sink in large pieces. The writers that run per event are inline,
// so that short fixed pieces cost a few stores.
#ifndef VOK_ENGINE_OUTPUT_BUFFER_H
#define VOK_ENGINE_OUTPUT_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "char_rules.h"
#include "sinks.h"

#if defined(__SSE2__) && !defined(VOK_SCALAR_SCAN)
#include <emmintrin.h>
#define VOK_ENGINE_SSE2 1
#endif

struct OutputBlock {
  static constexpr std::size_t kSize = std::size_t(1) << 16;
  ByteSink* sink = nullptr;
  std::size_t used = 0;
  // Left uninitialised: only the first used bytes are ever read.
  char bytes[kSize];
};

std::string EscapeText(const std::string& text);
// Whether escaping changes a text.
bool EscapingChanges(const char* text, std::size_t length);

// The one UTF-8 encoder of the converter: one code point of 0x80 or above
// at p; returns the end. The parser hands on valid characters only, so no
// surrogate or value past Unicode reaches it.
inline char* PutUtf8(char* p, unsigned long c) {
  if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
  } else {
    if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
    } else {
      *p++ = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  *p++ = static_cast<char>(0x80 | (c & 0x3F));
  return p;
}

// One code point in its written form at p: UTF-8, with "<", ">" and "&" as
// references, and the double quote too when quote is set. The value 0 (a
// reference the parser refused) writes nothing. There is room for six bytes.
inline char* PutEscaped(char* p, unsigned long c, bool quote) {
  if (c >= 0x80) return PutUtf8(p, c);
  if (c == 0) return p;
  const Entity entity = EntityFor(c);
  if (entity.text != nullptr) {
    std::memcpy(p, entity.text, entity.length);
    return p + entity.length;
  }
  if (quote && c == '"') {
    std::memcpy(p, "&quot;", 6);
    return p + 6;
  }
  *p = static_cast<char>(c);
  return p + 1;
}

// Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), in two moves that
// may overlap.
template <typename Word>
inline void CopyOverlapping(char* to, const char* from, std::size_t n) {
  Word head, tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// Copies n bytes. Text is copied in pieces between the bytes escaping and
// the scans stop at, mostly a few words long: those are moved inline, in two
// overlapping moves, the longer ones by memcpy.
inline void CopyBytes(char* to, const char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    CopyOverlapping<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    CopyOverlapping<std::uint32_t>(to, from, n);
  } else {
    for (std::size_t k = 0; k < n; ++k) to[k] = from[k];
  }
}

#ifdef VOK_ENGINE_SSE2
// The bytes of the 16 at p that are not letters, digits, spaces or bytes
// from 0x80, one bit each: only those can be marked.
inline unsigned FindMarkedCandidates(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed, bytes from 0x80 are below zero; with bit 5 set, capital
  // letters fall among the small ones.
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i word =
      _mm_or_si128(_mm_or_si128(letter, digit), _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                                             _mm_cmplt_epi8(v, _mm_setzero_si128())));
  return ~static_cast<unsigned>(_mm_movemask_epi8(word)) & 0xFFFF;
}
#endif

// The first byte in [p, end) whose entry in marks (256 entries) is not 0, or
// end. marks may mark control bytes and ASCII punctuation only: the bytes
// escaping changes, symbol characters, the newline. Text is mostly long runs
// of letters, digits, spaces and characters from 0x80, which are skipped
// sixteen at a time with SSE2 (the other bytes are looked up one by one;
// a range of 16 bytes or more ends in one more block that overlaps the one
// before), four at a time elsewhere.
inline const char* FindMarked(const char* p, const char* end, const unsigned char* marks) {
#ifdef VOK_ENGINE_SSE2
  if (end - p >= 16) {
    for (; end - p >= 16; p += 16) {
      for (unsigned others = FindMarkedCandidates(p); others != 0; others &= others - 1) {
        const unsigned at = static_cast<unsigned>(__builtin_ctz(others));
        if (marks[static_cast<unsigned char>(p[at])] != 0) return p + at;
      }
    }
    if (p == end) return end;
    // The rest, shorter than 16 bytes, is looked at in the last 16 bytes of
    // the range, which were read already in part: those bits are dropped.
    const char* last = end - 16;
    unsigned others = FindMarkedCandidates(last) >> (p - last) << (p - last);
    for (; others != 0; others &= others - 1) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(others));
      if (marks[static_cast<unsigned char>(last[at])] != 0) return last + at;
    }
    return end;
  }
#endif
  const auto* q = reinterpret_cast<const unsigned char*>(p);
  const auto* last = reinterpret_cast<const unsigned char*>(end);
  while (last - q >= 4 && (marks[q[0]] | marks[q[1]] | marks[q[2]] | marks[q[3]]) == 0) q += 4;
  while (q != last && marks[*q] == 0) ++q;
  return reinterpret_cast<const char*>(q);
}

// The bytes past a range's end that the reads of a padded text may reach:
// one block of the search, one move of WriteRun.
constexpr std::size_t kTextSlack = 16;

// A text whose bytes are read with kTextSlack more after them: its last
// kTextSlack bytes (all of a shorter text) are read from a copy with room
// after it, the bytes before them in place. The copy is of a fixed size but
// for a short text, so it costs no branch on the length.
class PaddedText {
 public:
  PaddedText(const char* text, std::size_t length) : text_(text) {
    if (length >= kTextSlack) {
      start_ = length - kTextSlack;
      std::memcpy(copy_, text + start_, kTextSlack);
    } else {
      CopyBytes(copy_, text, length);
    }
  }
  PaddedText(const PaddedText&) = delete;
  PaddedText& operator=(const PaddedText&) = delete;

  // Byte i of the text, where the kTextSlack bytes after it may be read.
  const char* At(std::size_t i) const { return i >= start_ ? copy_ + (i - start_) : text_ + i; }

 private:
  const char* text_;
  std::size_t start_ = 0;
  // Set in full, so that no byte read past the text is undefined.
  char copy_[2 * kTextSlack] = {};
};

// A short piece of output made once and written often (a symbol's tags):
// kept in a block of kTextSlack bytes as well when it fits, so that it is
// written as a run of a padded text is, with no branch on its length.
struct OutputPiece {
  std::string text;
  char padded[kTextSlack] = {};

  void Assign(std::string value) {
    text = std::move(value);
    std::memset(padded, 0, sizeof padded);
    if (text.size() <= kTextSlack) std::memcpy(padded, text.data(), text.size());
  }
};

// FindMarked in a padded text: a range shorter than a block, as most are, is
// looked at in one block, its bytes past end dropped, rather than one byte
// at a time with a branch per byte that mispredicts at the stop.
inline const char* FindMarkedPadded(const char* p, const char* end, const unsigned char* marks) {
#ifdef VOK_ENGINE_SSE2
  if (end - p < 16) {
    unsigned others = FindMarkedCandidates(p) & ((1u << (end - p)) - 1);
    for (; others != 0; others &= others - 1) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(others));
      if (marks[static_cast<unsigned char>(p[at])] != 0) return p + at;
    }
    return end;
  }
#endif
  return FindMarked(p, end, marks);
}

// The first byte in [p, end) that escaping changes: '&', '<', '>', or a 0
// byte (a refused reference, which is written as nothing); end when none is.
inline const char* FindEscaped(const char* p, const char* end) {
#ifdef VOK_ENGINE_SSE2
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i angle = _mm_set1_epi8('>');  // '<' and '>' differ in bit 1 only
  const __m128i bit1 = _mm_set1_epi8(2);
  const __m128i zero = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(_mm_or_si128(v, bit1), angle)),
        _mm_cmpeq_epi8(v, zero));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return p + __builtin_ctz(mask);
  }
#endif
  return FindMarked(p, end, kEscapedByte.marks);
}

// A reused byte buffer whose storage only grows (geometrically, without
// zero-filling what it adds), so filling it again costs no allocation.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer();

  // Room for extra more bytes after what the buffer holds; returns where
  // they go.
  char* Reserve(std::size_t extra) {
    if (capacity_ - length < extra) Grow(extra);
    return bytes_ + length;
  }
  void Commit(const char* end) { length = static_cast<std::size_t>(end - bytes_); }
  void Append(const char* text, std::size_t size) {
    CopyBytes(Reserve(size), text, size);
    length += size;
  }
  const char* data() const { return bytes_; }
  char* data() { return bytes_; }
  void clear() { length = 0; }

  std::size_t length = 0;

 private:
  void Grow(std::size_t extra);
  char* bytes_ = nullptr;
  std::size_t capacity_ = 0;
};

// Appends UTF-8 text with "<", ">" and "&" escaped and 0 bytes left out.
void AppendEscaped(TextBuffer& out, const char* text, std::size_t length);

// An element name in UTF-8, NUL-terminated, in storage that only grows: the
// name of each open element and the name being converted trade their storage
// instead of copying it.
struct NameText {
  std::vector<char> bytes = std::vector<char>(1, '\0');
  std::size_t length = 0;

  const char* data() const { return bytes.data(); }
  const char* c_str() const { return bytes.data(); }
  std::size_t size() const { return length; }
  bool empty() const { return length == 0; }
  void swap(NameText& other) {
    bytes.swap(other.bytes);
    std::swap(length, other.length);
  }
};

// Code points to UTF-8, into a reused buffer; returns the byte count.
std::size_t EncodeUtf8(const unsigned long* values, long count, NameText& out);

// The writers of one conversion, into the block it writes to (a second
// block gathers a tag's attributes while its form waits).
class OutputWriter {
 public:
  OutputBlock* Out = nullptr;

  // Hands the block to the sink.
  void FlushOutput();
  // A piece that does not fit in what is left of the block.
  void EmitOverflow(const char* text, std::size_t length);

  void WriteRaw(const char* text, std::size_t length) {
    if (length > OutputBlock::kSize - Out->used) {
      EmitOverflow(text, length);
      return;
    }
    CopyBytes(Out->bytes + Out->used, text, length);
    Out->used += length;
  }
  void WriteRaw(const char* text) {
    if (text != nullptr) WriteRaw(text, std::strlen(text));
  }
  void WriteRaw(const std::string& text) { WriteRaw(text.data(), text.size()); }
  // A string literal, whose length is known when compiling.
  template <std::size_t N>
  void WriteLiteral(const char (&text)[N]) {
    WriteRaw(text, N - 1);
  }
  void WriteChar(char c) {
    if (Out->used == OutputBlock::kSize) FlushOutput();
    Out->bytes[Out->used++] = c;
  }

  // "</" name ">" for a name escaping leaves as it is: the block's room is
  // looked at once for the whole tag.
  void WritePlainEndTag(const char* name, std::size_t length) {
    if (length + 3 > OutputBlock::kSize - Out->used) {
      WriteLiteral("</");
      WriteRaw(name, length);
      WriteChar('>');
      return;
    }
    char* p = Out->bytes + Out->used;
    p[0] = '<';
    p[1] = '/';
    CopyBytes(p + 2, name, length);
    p[length + 2] = '>';
    Out->used += length + 3;
  }

  // Copies length bytes of a padded text (read from PaddedText::At): a run
  // of at most kTextSlack bytes, as most runs between stops are, is moved
  // in one piece of that size, with no branch on its length; the output's
  // end moves by length alone.
  void WriteRun(const char* text, std::size_t length) {
    if (length <= kTextSlack && OutputBlock::kSize - Out->used >= kTextSlack) {
      std::memcpy(Out->bytes + Out->used, text, kTextSlack);
      Out->used += length;
    } else {
      WriteRaw(text, length);
    }
  }

  // A piece made once: from its block when it fits in one.
  void WritePiece(const OutputPiece& piece) {
    if (piece.text.size() <= kTextSlack) {
      WriteRun(piece.padded, piece.text.size());
    } else {
      WriteRaw(piece.text);
    }
  }

  // Text with "<", ">" and "&" written as references.
  void WriteEscaped(const char* text, std::size_t length);
  // The same for document text, whose 0 bytes (refused references) are
  // written as nothing; plain runs are copied whole.
  void WriteTextEscaped(const char* text, std::size_t length) {
    const char* end = text + length;
    for (;;) {
      const char* at = FindEscaped(text, end);
      WriteRaw(text, static_cast<std::size_t>(at - text));
      if (at == end) return;
      const Entity entity = EntityFor(static_cast<unsigned char>(*at));
      if (entity.text != nullptr) WriteRaw(entity.text, entity.length);
      text = at + 1;
    }
  }
  void WriteEscaped(const std::string& text) { WriteEscaped(text.data(), text.size()); }
  // Writes a name as it is, or escaped when escaping changes it.
  void WriteNameAs(const char* text, std::size_t length, bool escapes) {
    if (escapes) {
      WriteEscaped(text, length);
    } else {
      WriteRaw(text, length);
    }
  }
  // Writes an element name from the parser; names hold no character that
  // escaping would change.
  void WriteName(const NameText& name) { WriteRaw(name.data(), name.size()); }
};

#endif  // VOK_ENGINE_OUTPUT_BUFFER_H
