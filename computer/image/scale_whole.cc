#include "computer/image/scale_whole.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "computer/image/scale_rows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace computer::scale {

namespace {

typedef uint16_t Words4 __attribute__((vector_size(8)));
typedef int32_t Ints4 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));

// Added to every mean before it is cut to a whole level. A mean total / divisor that is
// not half way between two levels lies at least 1 / (2 * divisor) (above 7e-6) from
// that half; the double arithmetic is within 1e-13 of it. The nudge keeps a mean that
// is exactly half way from falling below it, and moves no other across.
constexpr double NUDGE = 1e-9;

// A source pixel's four column sums, widened.
inline Ints4 sumsAt(const uint16_t* sums, int64_t pixel) {
#if defined(__x86_64__)
  const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sums + 4 * pixel));
  return Ints4(_mm_unpacklo_epi16(words, _mm_setzero_si128()));
#else
  Words4 words;
  std::memcpy(&words, sums + 4 * pixel, sizeof words);
  return __builtin_convertvector(words, Ints4);
#endif
}

}  // namespace

bool wholeAxis(int64_t source, int64_t target, WholeAxis* axis) {
  if (target < 1 || target >= source) return false;
  const int64_t common = std::gcd(source, target);
  if (source / common > MAX_WHOLE_UNITS) return false;
  axis->perSource = target / common;
  axis->perTarget = source / common;
  return true;
}

WholeSpan wholeSpan(int64_t index, const WholeAxis& axis) {
  // Source pixel x covers units [x * perSource, (x + 1) * perSource); target pixel i
  // covers [i * perTarget, (i + 1) * perTarget).
  const int64_t low = index * axis.perTarget, high = low + axis.perTarget;
  WholeSpan span;
  span.first = low / axis.perSource;
  const int64_t last = (high - 1) / axis.perSource;
  span.count = last - span.first + 1;  // at least 2: perTarget > perSource
  span.head = uint32_t((span.first + 1) * axis.perSource - low);
  span.tail = uint32_t(high - last * axis.perSource);
  return span;
}

KESTROVAN_WIDE_VARIANTS
void weighRowsWhole(const uint8_t* __restrict first, uint16_t head, const uint8_t* __restrict last,
                    uint16_t tail, const uint8_t* middleRows, size_t stride, int64_t middleCount,
                    uint16_t middle, size_t count, uint16_t* __restrict sums) {
  // The middle rows weigh the same: added up first, then weighed once with the others.
  if (middleCount > 0) addUpRows(middleRows, stride, middleCount, count, sums);
  for (size_t from = 0; from < count; from += PREFETCH_PIECE) {
    prefetchPiece(first + from);
    prefetchPiece(last + from);
    const size_t to = std::min(count, from + PREFETCH_PIECE);
    if (middleCount == 0)
      for (size_t i = from; i < to; ++i) sums[i] = uint16_t(first[i] * head + last[i] * tail);
    else
      for (size_t i = from; i < to; ++i)
        sums[i] = uint16_t(sums[i] * middle + first[i] * head + last[i] * tail);
  }
}

KESTROVAN_WIDE_VARIANTS
void resampleWholeRow(const uint16_t* sums, const WholeSpan* spans, uint32_t perSource,
                      int64_t targetWidth, uint32_t divisor, uint8_t* out) {
  const double scale = 1.0 / double(divisor);
  for (int64_t x = 0; x < targetWidth; ++x, out += 4) {
    const WholeSpan& span = spans[x];
    Ints4 middle = {};
    for (int64_t k = 1; k + 1 < span.count; ++k) middle += sumsAt(sums, span.first + k);
    const Ints4 total = sumsAt(sums, span.first) * int32_t(span.head) +
                        middle * int32_t(perSource) +
                        sumsAt(sums, span.first + span.count - 1) * int32_t(span.tail);
    // Every total is at most 255 * divisor (below 2^25): exact as a double.
    const Doubles4 mean = __builtin_convertvector(total, Doubles4) * scale + (0.5 + NUDGE);
    const Ints4 levels = __builtin_convertvector(mean, Ints4);
#if defined(__x86_64__)
    // Every level is within 0 to 255: packed without saturating anything.
    const __m128i words = _mm_packs_epi32(__m128i(levels), __m128i(levels));
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(out, &bytes, sizeof bytes);
#else
    for (int c = 0; c < 4; ++c) out[c] = uint8_t(levels[c]);
#endif
  }
}

}  // namespace computer::scale
