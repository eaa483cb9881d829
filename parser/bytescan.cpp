// The search for the end of a run of plain text bytes: tab, line feed and
// printable ASCII other than '&', '<' and '>'. Text is mostly such runs, so
// they are found sixteen bytes at a time with SSE2 where the processor has it
// (every x86-64), eight at a time elsewhere; VOK_SCALAR_SCAN forces the
// portable path so that it is built and tested on x86-64 too.
#include <cstdint>
#include <cstring>

#include "internal.h"

#if defined(__SSE2__) && defined(__LP64__) && !defined(VOK_SCALAR_SCAN)
#include <emmintrin.h>
#define VOK_SSE2_SCAN 1
#endif

namespace mxl {

namespace {
const unsigned char* ScalarRunEnd(const unsigned char* p, const unsigned char* end) {
  while (p < end && kByteClass[*p] == kPlain) ++p;
  return p;
}
}  // namespace

#ifdef VOK_SSE2_SCAN

const unsigned char* PlainRunEnd(const unsigned char* p, const unsigned char* end) {
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, bytes of 0x80 and above are below 0x20 too.
    __m128i low = _mm_cmplt_epi8(v, space);
    low = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)), low);
    __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt));
    marks = _mm_or_si128(marks, _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, del)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, marks)));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
  return ScalarRunEnd(p, end);
}

void WidenBytes(unsigned long* out, const unsigned char* in, size_t n) {
  static_assert(sizeof(unsigned long) == 8, "code points are widened to 64 bits");
  const __m128i zero = _mm_setzero_si128();
  for (; n >= 16; n -= 16, in += 16, out += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i halves[2] = {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
    for (int h = 0; h < 2; ++h) {
      __m128i lo = _mm_unpacklo_epi16(halves[h], zero);
      __m128i hi = _mm_unpackhi_epi16(halves[h], zero);
      __m128i* o = reinterpret_cast<__m128i*>(out + 8 * h);
      _mm_storeu_si128(o, _mm_unpacklo_epi32(lo, zero));
      _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(lo, zero));
      _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(hi, zero));
      _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(hi, zero));
    }
  }
  for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

#else

namespace {
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Nonzero when some byte of x is zero (exact as a yes or no).
inline uint64_t HasZero(uint64_t x) { return (x - kOnes) & ~x & kHighs; }
}  // namespace

// Eight bytes at a time: a word in which no byte can be special is passed
// whole; a word that may hold one is settled byte by byte with the table.
const unsigned char* PlainRunEnd(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    uint64_t maybe = x & kHighs;                         // 0x80 and above
    maybe |= (x - 0x20 * kOnes) & ~x & kHighs;           // below 0x20 (tab and line feed too)
    maybe |= HasZero(x ^ ('&' * kOnes)) | HasZero(x ^ ('<' * kOnes));
    maybe |= HasZero(x ^ ('>' * kOnes)) | HasZero(x ^ (0x7F * kOnes));
    if (maybe != 0) {
      const unsigned char* stop = ScalarRunEnd(p, p + 8);
      if (stop < p + 8) return stop;
    }
    p += 8;
  }
  return ScalarRunEnd(p, end);
}

void WidenBytes(unsigned long* out, const unsigned char* in, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

#endif

}  // namespace mxl
