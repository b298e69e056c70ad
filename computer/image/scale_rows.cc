// SPDX-License-Identifier: MIT
#include "computer/image/scale_rows.h"
#include "computer/image/cpu_features.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace computer::scale {

// The loops below are written for the compiler to vectorise (this file is built at
// -O3); the busiest ones are also built for AVX2 (KESTROVAN_WIDE_VARIANTS).

Span areaSpan(int64_t index, int64_t source, int64_t target) {
  // In units of 1/target of a source pixel (1/source of a target pixel) every edge is
  // an integer: source pixel x covers [x * target, (x + 1) * target) and target pixel
  // i covers [i * source, (i + 1) * source).
  const int64_t low = index * source, high = low + source;
  Span span;
  span.first = low / target;
  const int64_t last = (high - 1) / target;
  span.count = last - span.first + 1;
  const double whole = double(source);
  span.head = float(double(std::min((span.first + 1) * target, high) - low) / whole);
  span.middle = float(double(target) / whole);
  span.tail = float(double(high - last * target) / whole);
  if (span.count == 1) span.head = 1;
  return span;
}

namespace {

// The span of a target pixel whose centre lies `at` source pixels right of the first
// source pixel's centre.
inline Span linearSpanAt(double at, int64_t source) {
  Span span;
  if (at <= 0) return span;
  if (at >= double(source - 1)) {
    span.first = source - 1;
    return span;
  }
  span.first = int64_t(at);
  const double fraction = at - double(span.first);
  if (fraction < 1e-9) return span;
  span.count = 2;
  span.head = float(1 - fraction);
  span.tail = float(fraction);
  return span;
}

}  // namespace

Span linearSpan(int64_t index, int64_t source, int64_t target) {
  return linearSpanAt((double(index) + 0.5) * double(source) / double(target) - 0.5, source);
}

namespace {

// Middle rows summed as 16-bit integers at a time: 257 x 255 still fits.
constexpr int64_t MIDDLE_GROUP = 257;

// values[i] = head * first[i] + tail * last[i] + middle * sums[i], leaving out a
// missing row and, without sums, the middle.
template <bool FIRST, bool LAST, bool SUMS>
inline void weighInto(float* __restrict values, size_t count, const uint8_t* __restrict first,
                      float head, const uint8_t* __restrict last, float tail,
                      const uint16_t* __restrict sums, float middle) {
  for (size_t from = 0; from < count; from += PREFETCH_PIECE) {
    if constexpr (FIRST) prefetchPiece(first + from);
    if constexpr (LAST) prefetchPiece(last + from);
    const size_t to = std::min(count, from + PREFETCH_PIECE);
    for (size_t i = from; i < to; ++i) {
      float value = 0.0f;
      if constexpr (SUMS) value = middle * float(sums[i]);
      if constexpr (FIRST) value += head * float(first[i]);
      if constexpr (LAST) value += tail * float(last[i]);
      values[i] = value;
    }
  }
}

template <bool SUMS>
inline void weighWith(float* values, size_t count, const uint8_t* first, float head,
                      const uint8_t* last, float tail, const uint16_t* sums, float middle) {
  if (first && last) return weighInto<true, true, SUMS>(values, count, first, head, last, tail, sums, middle);
  if (first) return weighInto<true, false, SUMS>(values, count, first, head, last, tail, sums, middle);
  if (last) return weighInto<false, true, SUMS>(values, count, first, head, last, tail, sums, middle);
  weighInto<false, false, SUMS>(values, count, first, head, last, tail, sums, middle);
}

}  // namespace

KESTROVAN_WIDE_VARIANTS
void addUpRows(const uint8_t* first, size_t stride, int64_t rows, size_t count,
               uint16_t* __restrict sums) {
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* __restrict row = first + size_t(r) * stride;
    for (size_t from = 0; from < count; from += PREFETCH_PIECE) {
      prefetchPiece(row + from);
      const size_t to = std::min(count, from + PREFETCH_PIECE);
      if (r == 0)
        for (size_t i = from; i < to; ++i) sums[i] = row[i];
      else
        for (size_t i = from; i < to; ++i) sums[i] = uint16_t(sums[i] + row[i]);
    }
  }
}

KESTROVAN_WIDE_VARIANTS
void weighRows(float* values, size_t count, const uint8_t* first, float head,
               const uint8_t* last, float tail, const uint8_t* middleRows, size_t stride,
               int64_t middleCount, float middle, uint16_t* sums) {
  if (middleCount == 0) return weighWith<false>(values, count, first, head, last, tail, nullptr, 0);
  for (int64_t done = 0; done < middleCount;) {
    const int64_t group = std::min(middleCount - done, MIDDLE_GROUP);
    addUpRows(middleRows + size_t(done) * stride, stride, group, count, sums);
    if (done == 0)
      weighWith<true>(values, count, first, head, last, tail, sums, middle);
    else
      for (size_t i = 0; i < count; ++i) values[i] += middle * float(sums[i]);
    done += group;
  }
}

KESTROVAN_WIDE_VARIANTS
void boxRow(const uint8_t* rows, size_t stride, int64_t factorY, int64_t sourceWidth,
            int64_t factorX, int64_t targetWidth, uint16_t* __restrict sums, uint8_t* out) {
  const size_t count = size_t(sourceWidth) * 4;
  addUpRows(rows, stride, factorY, count, sums);
  const float scale = 1.0f / float(factorX * factorY);
  const uint16_t* box = sums;
#if defined(__x86_64__)
  // A pixel's four sums are one 64-bit lane; adding the box's pixels never carries
  // from one sum into the next, as none passes 16 bits.
  const __m128 scales = _mm_set1_ps(scale), half = _mm_set1_ps(0.5f);
  const __m128i zero = _mm_setzero_si128();
  for (int64_t x = 0; x < targetWidth; ++x, out += 4) {
    __m128i total = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(box));
    box += 4;
    for (int64_t k = 1; k < factorX; ++k, box += 4)
      total = _mm_add_epi16(total, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(box)));
    // Rounded as toBytes rounds: one half added, then truncated (within 0 to 255).
    __m128 value = _mm_cvtepi32_ps(_mm_unpacklo_epi16(total, zero));
    __m128i whole = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(value, scales), half));
    whole = _mm_packs_epi32(whole, whole);
    whole = _mm_packus_epi16(whole, whole);
    const int32_t bytes = _mm_cvtsi128_si32(whole);
    std::memcpy(out, &bytes, 4);
  }
#else
  for (int64_t x = 0; x < targetWidth; ++x, out += 4) {
    uint32_t total[4] = {0, 0, 0, 0};
    for (int64_t k = 0; k < factorX; ++k, box += 4)
      for (int c = 0; c < 4; ++c) total[c] += box[c];
    for (int c = 0; c < 4; ++c)
      out[c] = uint8_t(int(std::min(float(total[c]) * scale + 0.5f, 255.0f)));
  }
#endif
}

namespace {

// The 3:2 box's sum of weights is 9, so its mean rounds as (sum + 4) / 9: no mean lies
// half way between two levels. (x * 7282) >> 16 is x / 9 rounded down for every x up
// to 9 * 255 + 4, which lets 16-bit lanes divide by a multiplication.
constexpr uint32_t NINTH = 7282;

// Target pixels [2 * from, 2 * pairs) of a 3:2 row, one pair at a time.
void threeHalvesPairs(const uint8_t* top, const uint8_t* bottom, bool topHeavy, int64_t from,
                      int64_t pairs, uint8_t* out) {
  for (int64_t m = from; m < pairs; ++m) {
    const uint8_t* t = top + 12 * m;
    const uint8_t* b = bottom + 12 * m;
    for (int c = 0; c < 4; ++c) {
      uint32_t column[3];
      for (int k = 0; k < 3; ++k) {
        const uint32_t up = t[4 * k + c], down = b[4 * k + c];
        column[k] = up + down + (topHeavy ? up : down);
      }
      out[8 * m + c] = uint8_t(((2 * column[0] + column[1] + 4) * NINTH) >> 16);
      out[8 * m + 4 + c] = uint8_t(((column[1] + 2 * column[2] + 4) * NINTH) >> 16);
    }
  }
}

#if defined(__x86_64__)
// Byte shuffles and weights for four pairs at a time (12 source pixels, 8 target ones):
// each target channel becomes two source bytes side by side, the two source pixels it
// draws on across, and a multiply-add of bytes by their weights sums them into a 16-bit
// lane. A heavy row weighs 2 down, a light one 1; across, the nearer pixel weighs 2.
struct ThreeHalvesTables {
  alignas(64) uint8_t pick[64];
  alignas(64) int8_t heavy[64];
  alignas(64) int8_t light[64];
};

constexpr ThreeHalvesTables makeThreeHalvesTables() {
  ThreeHalvesTables tables{};
  for (int j = 0; j < 8; ++j) {
    const int odd = j % 2, left = 3 * (j / 2) + odd;  // the left of the two source pixels
    for (int c = 0; c < 4; ++c) {
      const int at = 8 * j + 2 * c;
      tables.pick[at] = uint8_t(4 * left + c);
      tables.pick[at + 1] = uint8_t(4 * left + 4 + c);
      tables.heavy[at] = int8_t(odd ? 2 : 4);
      tables.heavy[at + 1] = int8_t(odd ? 4 : 2);
      tables.light[at] = int8_t(odd ? 1 : 2);
      tables.light[at + 1] = int8_t(odd ? 2 : 1);
    }
  }
  return tables;
}

constexpr ThreeHalvesTables THREE_HALVES = makeThreeHalvesTables();

// Pairs [0, m) of a 3:2 row, four at a time, with one byte shuffle across a 512-bit
// register per row; returns m. Reads exactly the 48 source bytes of each step. (The
// zero-masked forms do what the plain ones do, without the plain ones' undefined
// starting register, which GCC 12 warns about.)
__attribute__((target("avx512bw,avx512vbmi"))) int64_t threeHalvesQuads(
    const uint8_t* top, const uint8_t* bottom, bool topHeavy, int64_t pairs, uint8_t* out) {
  const __m512i pick = _mm512_load_si512(THREE_HALVES.pick);
  const __m512i upWeights = _mm512_load_si512(topHeavy ? THREE_HALVES.heavy : THREE_HALVES.light);
  const __m512i downWeights =
      _mm512_load_si512(topHeavy ? THREE_HALVES.light : THREE_HALVES.heavy);
  const __m512i four = _mm512_set1_epi16(4), ninth = _mm512_set1_epi16(int16_t(NINTH));
  const __mmask64 stepBytes = (uint64_t(1) << 48) - 1, all = ~__mmask64(0);
  int64_t m = 0;
  for (; m + 4 <= pairs; m += 4) {
    const __m512i up = _mm512_maskz_permutexvar_epi8(
        all, pick, _mm512_maskz_loadu_epi8(stepBytes, top + 12 * m));
    const __m512i down = _mm512_maskz_permutexvar_epi8(
        all, pick, _mm512_maskz_loadu_epi8(stepBytes, bottom + 12 * m));
    const __m512i sums = _mm512_add_epi16(_mm512_maddubs_epi16(up, upWeights),
                                          _mm512_maddubs_epi16(down, downWeights));
    const __m512i means = _mm512_mulhi_epu16(_mm512_add_epi16(sums, four), ninth);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * m),
                        _mm512_maskz_cvtepi16_epi8(__mmask32(all), means));
  }
  return m;
}
#endif

}  // namespace

void threeHalvesRow(const uint8_t* top, const uint8_t* bottom, bool topHeavy,
                    int64_t targetWidth, uint8_t* out) {
  const int64_t pairs = targetWidth / 2;
  int64_t m = 0;
#if defined(__x86_64__)
  // Measured on the 1920x1080 to 1280x720 shrink: 0.32 ms a frame with the wide steps,
  // against 0.75 with the 128-bit ones alone.
  if (cpuFeatures().avx512vbmi)
    m = threeHalvesQuads(top, bottom, topHeavy, pairs, out);
  // Two pairs (six source pixels, four target pixels) at a time, in 16-bit lanes: a
  // register holds two pixels' sums down the column, and each target pixel is two of
  // the one weighing 2 and one of the middle one.
  const __m128i zero = _mm_setzero_si128();
  const __m128i four = _mm_set1_epi16(4), ninth = _mm_set1_epi16(int16_t(NINTH));
  auto columns = [&](const __m128i& up, const __m128i& down, bool low) {
    __m128i u = low ? _mm_unpacklo_epi8(up, zero) : _mm_unpackhi_epi8(up, zero);
    __m128i d = low ? _mm_unpacklo_epi8(down, zero) : _mm_unpackhi_epi8(down, zero);
    return _mm_add_epi16(_mm_add_epi16(u, d), topHeavy ? u : d);
  };
  // The pairs left, two at a time.
  for (; m + 2 <= pairs; m += 2) {
    const uint8_t* t = top + 12 * m;
    const uint8_t* b = bottom + 12 * m;
    if (m % 4 == 0) {  // every 48 source bytes, so that no line of 64 is missed
      _mm_prefetch(reinterpret_cast<const char*>(t) + PREFETCH_AHEAD, _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(b) + PREFETCH_AHEAD, _MM_HINT_T0);
    }
    const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i upLast = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + 16));
    const __m128i downLast = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 16));
    const __m128i ab = columns(up, down, true);            // source pixels 0, 1
    const __m128i cd = columns(up, down, false);           // 2, 3
    const __m128i ef = columns(upLast, downLast, true);    // 4, 5
    const __m128i ac = _mm_unpacklo_epi64(ab, cd), bb = _mm_unpackhi_epi64(ab, ab);
    const __m128i df = _mm_unpackhi_epi64(cd, ef), ee = _mm_unpacklo_epi64(ef, ef);
    __m128i first = _mm_add_epi16(_mm_add_epi16(ac, ac), _mm_add_epi16(bb, four));
    __m128i second = _mm_add_epi16(_mm_add_epi16(df, df), _mm_add_epi16(ee, four));
    first = _mm_mulhi_epu16(first, ninth);
    second = _mm_mulhi_epu16(second, ninth);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * m), _mm_packus_epi16(first, second));
  }
#endif
  threeHalvesPairs(top, bottom, topHeavy, m, pairs, out);
}

KESTROVAN_WIDE_VARIANTS
void addBytes(float* __restrict values, const uint8_t* __restrict bytes, size_t count,
              float weight) {
  for (size_t i = 0; i < count; ++i) values[i] += weight * float(bytes[i]);
}

KESTROVAN_WIDE_VARIANTS
void addFloats(float* __restrict values, const float* __restrict more, size_t count,
               float weight) {
  for (size_t i = 0; i < count; ++i) values[i] += weight * more[i];
}

KESTROVAN_WIDE_VARIANTS
void toBytes(uint8_t* __restrict bytes, const float* __restrict values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    float v = std::min(std::max(values[i] + 0.5f, 0.0f), 255.0f);
    bytes[i] = uint8_t(int(v));
  }
}

namespace {

// Target pixels [from, to) of one row resampled from `row`, each handed to put(index
// from `from`, value).
template <typename Put>
inline void resampleWith(const Float4* row, int64_t source, int64_t target, const Span* spans,
                         int64_t from, int64_t to, Put put) {
  if (!spans) {
    const double step = double(source) / double(target);
    for (int64_t x = from; x < to; ++x) {
      Span span = linearSpanAt((double(x) + 0.5) * step - 0.5, source);
      Float4 value = row[span.first] * span.head;
      if (span.count == 2) value += row[span.first + 1] * span.tail;
      put(x - from, value);
    }
    return;
  }
  for (int64_t x = from; x < to; ++x) {
    const Span& span = spans[x];
    const Float4* pixel = row + span.first;
    Float4 value = pixel[0] * span.head;
    if (span.count == 2) {
      value += pixel[1] * span.tail;
    } else if (span.count > 2) {
      Float4 middle = {0, 0, 0, 0};
      for (int64_t k = 1; k + 1 < span.count; ++k) middle += pixel[k];
      value += middle * span.middle + pixel[span.count - 1] * span.tail;
    }
    put(x - from, value);
  }
}

}  // namespace

void resampleRow(const Float4* row, int64_t source, int64_t target, const Span* spans,
                 int64_t from, int64_t to, Float4* out) {
  resampleWith(row, source, target, spans, from, to,
               [out](int64_t k, Float4 value) { out[k] = value; });
}

void resampleRowToBytes(const Float4* row, int64_t source, int64_t target, const Span* spans,
                        int64_t from, int64_t to, uint8_t* out) {
  resampleWith(row, source, target, spans, from, to, [out](int64_t k, Float4 value) {
#if defined(__x86_64__)
    // Rounded by adding one half and truncating, as toBytes does; the two packs hold
    // the result within 0 to 255.
    __m128i whole = _mm_cvttps_epi32(_mm_add_ps(__m128(value), _mm_set1_ps(0.5f)));
    whole = _mm_packs_epi32(whole, whole);
    whole = _mm_packus_epi16(whole, whole);
    const int32_t bytes = _mm_cvtsi128_si32(whole);
    std::memcpy(out + 4 * k, &bytes, 4);
#else
    toBytes(out + 4 * k, reinterpret_cast<const float*>(&value), 4);
#endif
  });
}

}  // namespace computer::scale
