// The search for the end of a run of plain text bytes: tab, line feed and
// printable ASCII other than '&', '<' and '>'. Text is mostly such runs, so
// they are found sixteen bytes at a time with SSE2 where the processor has it
// (every x86-64), eight at a time elsewhere; VOK_SCALAR_SCAN forces the
// portable path so that it is built and tested on x86-64 too. Most runs are
// a few words long: the functions are inline, the call cost more than a
// block. Included by internal.h, after the byte classes.
#ifndef VOK_PARSER_BYTESCAN_H
#define VOK_PARSER_BYTESCAN_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__LP64__) && !defined(VOK_SCALAR_SCAN)
#include <emmintrin.h>
#define VOK_SSE2_SCAN 1
#endif

namespace mxl {

namespace scan {
inline const unsigned char* ScalarRunEnd(const unsigned char* p, const unsigned char* end) {
  while (p < end && kByteClass[*p] == kPlain) ++p;
  return p;
}

// The length of the UTF-8 sequence at p when it is well formed and spells a
// character that text takes without a check (U+00A0 to U+FDCF, surrogates
// aside): the usual 2- and 3-byte letters. 0 for anything else (a 4-byte
// sequence too), which the caller's general path settles. Reads up to p[2]:
// a NUL ends every sequence, and a padded line has bytes readable after it.
inline unsigned OrdinaryUtf8Length(const unsigned char* p) {
  unsigned b = p[0];
  unsigned c1 = p[1] ^ 0x80u;  // a continuation byte becomes 0 to 0x3F
  if (b - 0xC2u < 0x1Eu) return c1 < 0x40u && ((b & 0x1Fu) << 6 | c1) >= 0xA0u ? 2 : 0;
  if (b - 0xE0u >= 0x10u) return 0;
  unsigned c2 = p[2] ^ 0x80u;
  unsigned cp = (b & 0x0Fu) << 12 | c1 << 6 | c2;
  bool ordinary = cp - 0x800u < 0xD800u - 0x800u || cp - 0xE000u < 0xFDD0u - 0xE000u;
  return (c1 | c2) < 0x40u && ordinary ? 3 : 0;
}
}  // namespace scan

#ifdef VOK_SSE2_SCAN

namespace scan {
// Sixteen bits, one per byte of v, set where the byte is not plain.
inline unsigned SpecialMask(__m128i v) {
  const __m128i space = _mm_set1_epi8(0x20);
  // Signed, bytes of 0x80 and above are below 0x20 too.
  __m128i low = _mm_cmplt_epi8(v, space);
  __m128i white = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                               _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  low = _mm_andnot_si128(white, low);
  __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                               _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  marks = _mm_or_si128(marks, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                           _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, marks)));
}

// As SpecialMask, but with tab and line feed among the bytes it marks: in
// eight operations instead of fourteen, for a caller that passes those two
// itself.
inline unsigned MarkMask(__m128i v) {
  // Plus one, signed: controls, DEL and bytes of 0x80 and above fall below 0x21.
  __m128i low = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x21));
  __m128i amp = _mm_cmpeq_epi8(v, _mm_set1_epi8('&'));
  // '<' (3C) and '>' (3E) alone become 3E with bit 1 set.
  __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8(0x3E));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(amp, angle))));
}

inline __m128i Load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// out[0..8) = in[0..8): eight bytes in the low half of v, widened.
inline void Widen8(unsigned long* out, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = _mm_unpacklo_epi16(v, zero);
  __m128i hi = _mm_unpackhi_epi16(v, zero);
  __m128i* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o, _mm_unpacklo_epi32(lo, zero));
  _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(lo, zero));
  _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(hi, zero));
  _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(hi, zero));
}

inline void Widen16(unsigned long* out, const unsigned char* in) {
  __m128i v = Load16(in);
  const __m128i zero = _mm_setzero_si128();
  Widen8(out, _mm_unpacklo_epi8(v, zero));
  Widen8(out + 8, _mm_unpackhi_epi8(v, zero));
}
}  // namespace scan

inline const unsigned char* PlainRunEnd(const unsigned char* p, const unsigned char* end) {
  const unsigned char* const start = p;
  for (; end - p >= 16; p += 16) {
    unsigned mask = scan::SpecialMask(scan::Load16(p));
    if (mask != 0) return p + __builtin_ctz(mask);
  }
  if (p == end) return end;
  if (end - start >= 16) {
    // The last sixteen bytes of the range: those before p are plain already.
    unsigned mask = scan::SpecialMask(scan::Load16(end - 16));
    return mask != 0 ? end - 16 + __builtin_ctz(mask) : end;
  }
  return scan::ScalarRunEnd(p, end);
}

namespace scan {
// The bytes of v that begin what the text handed on as it is cannot take,
// for a block with bytes of 0x80 and above (high): a byte that starts no
// 2- or 3-byte letter the text takes without a check (U+00A0 to U+EFFF,
// surrogates aside; the rare rest goes to the general path), a continuation
// byte that belongs to no such letter, and the lead byte of one that is cut
// or malformed. A letter that runs past the block's end is marked at its
// lead byte too, which lies in the block's last two bytes. Worked out for
// the whole block at once: text that mixes letters with ASCII, as most text
// beyond English does, would mispredict a branch per letter.
inline unsigned LetterErrors(__m128i v, unsigned high, unsigned* leads) {
  auto bits = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
  // Signed: 80 to BF lie below C0, 80 to 9F below A0; C2 to DF and E0 to EE
  // are ranges of negative bytes.
  const unsigned cont = bits(_mm_cmplt_epi8(v, _mm_set1_epi8(-64)));
  const unsigned low = bits(_mm_cmplt_epi8(v, _mm_set1_epi8(-96)));
  const unsigned lead2 = bits(
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32))));
  const unsigned lead3 = bits(
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-33)), _mm_cmplt_epi8(v, _mm_set1_epi8(-17))));
  // C2 80 to C2 9F are the C1 controls, E0 80 to E0 9F overlong; ED A0 and
  // above are surrogates.
  const unsigned c2e0 = bits(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(-62)), _mm_cmpeq_epi8(v, _mm_set1_epi8(-32))));
  const unsigned ed = bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(-19)));
  const unsigned expected = (lead2 << 1) | (lead3 << 1) | (lead3 << 2);
  *leads = lead2 | lead3;
  return (high & ~(cont | lead2 | lead3)) | (cont & ~expected) | (lead2 & ~(cont >> 1)) |
         (lead3 & ~((cont >> 1) & (cont >> 2))) | (c2e0 & (low >> 1)) | (ed & ((cont & ~low) >> 1));
}
}  // namespace scan

// The end of the text at p that is handed on as it is, for a line padded
// after its terminator at end: plain bytes and the ordinary multi-byte
// characters among them. A block of plain bytes is passed at once, and a
// block with letters in it after one test of all its bytes.
inline const unsigned char* Utf8RunEnd(const unsigned char* p, const unsigned char* /*end*/) {
  for (;;) {
    const __m128i v = scan::Load16(p);
    const unsigned mark = scan::MarkMask(v);
    if (mark == 0) {
      p += 16;
      continue;
    }
    const unsigned white = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')))));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    unsigned stop = mark & ~high & ~white;
    if (high != 0) {
      unsigned leads;
      stop |= scan::LetterErrors(v, high, &leads);
      const unsigned k = static_cast<unsigned>(__builtin_ctz(stop | 0x10000u));
      // A letter cut by the block's end starts the next block.
      if (k >= 14 && k < 16 && ((leads >> k) & 1u) != 0) {
        p += k;
        continue;
      }
    }
    if (stop != 0) return p + __builtin_ctz(stop);
    p += 16;
  }
}

// Blocks of sixteen, then one more block that ends with the range and may
// overlap the one before (it rewrites the same values); short runs take two
// overlapping blocks of eight.
inline void WidenBytes(unsigned long* out, const unsigned char* in, size_t n) {
  static_assert(sizeof(unsigned long) == 8, "code points are widened to 64 bits");
  const __m128i zero = _mm_setzero_si128();
  if (n >= 16) {
    for (size_t i = 0; i + 16 <= n; i += 16) scan::Widen16(out + i, in + i);
    if (n % 16 != 0) scan::Widen16(out + n - 16, in + n - 16);
    return;
  }
  if (n >= 8) {
    __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + n - 8));
    scan::Widen8(out, _mm_unpacklo_epi8(first, zero));
    scan::Widen8(out + n - 8, _mm_unpacklo_epi8(last, zero));
    return;
  }
  for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

// Widens the plain bytes from p on into out, up to the first byte that is
// not plain, and returns that byte's position, out advanced past the run.
// Sixteen bytes are read and widened at a time, so the caller guarantees a
// byte that is not plain (the line's terminator) and fifteen readable bytes
// after it, and room in out for the run and sixteen entries more. A run
// that goes on past limit is cut within sixteen bytes after it.
inline const unsigned char* WidenPlainRun(unsigned long*& out, const unsigned char* p,
                                          const unsigned char* limit) {
  // Most runs are a few bytes long, and end at a place no branch predicts:
  // every block is widened whole, and only whether the run goes on is asked.
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    __m128i v = scan::Load16(p);
    unsigned mask = scan::SpecialMask(v);
    scan::Widen8(out, _mm_unpacklo_epi8(v, zero));
    scan::Widen8(out + 8, _mm_unpackhi_epi8(v, zero));
    if (mask != 0) {
      unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      out += k;
      return p + k;
    }
    // The next block's address does not wait for this one's search.
    out += 16;
    p += 16;
    if (p >= limit) return p;
  }
}

#else

namespace scan {
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Nonzero when some byte of x is zero (exact as a yes or no).
inline uint64_t HasZero(uint64_t x) { return (x - kOnes) & ~x & kHighs; }
}  // namespace scan

// Eight bytes at a time: a word in which no byte can be special is passed
// whole; a word that may hold one is settled byte by byte with the table.
inline const unsigned char* PlainRunEnd(const unsigned char* p, const unsigned char* end) {
  using scan::HasZero;
  using scan::kHighs;
  using scan::kOnes;
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    uint64_t maybe = x & kHighs;                         // 0x80 and above
    maybe |= (x - 0x20 * kOnes) & ~x & kHighs;           // below 0x20 (tab and line feed too)
    maybe |= HasZero(x ^ ('&' * kOnes)) | HasZero(x ^ ('<' * kOnes));
    maybe |= HasZero(x ^ ('>' * kOnes)) | HasZero(x ^ (0x7F * kOnes));
    if (maybe != 0) {
      const unsigned char* stop = scan::ScalarRunEnd(p, p + 8);
      if (stop < p + 8) return stop;
    }
    p += 8;
  }
  return scan::ScalarRunEnd(p, end);
}

inline void WidenBytes(unsigned long* out, const unsigned char* in, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

// As the SIMD form; the terminator at end stops it.
inline const unsigned char* Utf8RunEnd(const unsigned char* p, const unsigned char* end) {
  for (;;) {
    p = PlainRunEnd(p, end);
    unsigned n = scan::OrdinaryUtf8Length(p);
    if (n == 0) return p;
    p += n;
  }
}

// As the SIMD form: stops at the first byte that is not plain, or at limit.
inline const unsigned char* WidenPlainRun(unsigned long*& out, const unsigned char* p,
                                          const unsigned char* limit) {
  while (p < limit && kByteClass[*p] == kPlain) *out++ = *p++;
  return p;
}

#endif

// The line feeds of a block, in order. Most lines are short, and a memchr
// call per line cost more than finding the line feed: with SSE2 the feeds
// of 64 bytes are found at once, and that mask serves every line ending in
// them. The bytes from base up to the next multiple of 64 past the end of
// the block must be readable, and defined.
class LineFeeds {
 public:
  static constexpr size_t kChunk = 64;

  explicit LineFeeds(const unsigned char* base) : base_(base) {}

  // The first line feed in [p, end), or nullptr; p never goes back.
  const unsigned char* Next(const unsigned char* p, const unsigned char* end) {
#ifdef VOK_SSE2_SCAN
    const size_t at = static_cast<size_t>(p - base_);
    size_t chunk = at & ~(kChunk - 1);
    if (chunk != chunk_) Load(chunk);
    uint64_t feeds = mask_ & (~uint64_t{0} << (at & (kChunk - 1)));
    while (feeds == 0) {
      chunk += kChunk;
      if (base_ + chunk >= end) return nullptr;
      Load(chunk);
      feeds = mask_;
    }
    const unsigned char* nl = base_ + chunk + __builtin_ctzll(feeds);
    return nl < end ? nl : nullptr;
#else
    return static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
#endif
  }

 private:
#ifdef VOK_SSE2_SCAN
  void Load(size_t chunk) {
    const __m128i feed = _mm_set1_epi8('\n');
    const unsigned char* c = base_ + chunk;
    uint64_t m = 0;
    for (unsigned k = 0; k < 4; ++k) {
      __m128i v = _mm_cmpeq_epi8(scan::Load16(c + 16 * k), feed);
      m |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * k);
    }
    chunk_ = chunk;
    mask_ = m;
  }

  size_t chunk_ = ~size_t{0};
  uint64_t mask_ = 0;
#endif
  const unsigned char* base_;
};

}  // namespace mxl

#endif  // VOK_PARSER_BYTESCAN_H
