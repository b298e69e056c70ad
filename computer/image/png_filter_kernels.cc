// SPDX-License-Identifier: MIT
#include "computer/image/png_filter_kernels.h"
#include "computer/image/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstring>

namespace computer {

namespace {

// ------------------------------------------------------------------ filtering

inline void rgbOf(uint32_t pixel, bool bgrx, uint8_t* out) {
  if (bgrx)
    out[0] = uint8_t(pixel >> 16), out[1] = uint8_t(pixel >> 8), out[2] = uint8_t(pixel);
  else
    out[0] = uint8_t(pixel), out[1] = uint8_t(pixel >> 8), out[2] = uint8_t(pixel >> 16);
}

void filterPixels(const uint8_t* line, const uint8_t* above, size_t from, size_t width, bool bgrx,
                  uint8_t* out) {
  for (size_t x = from; x < width; ++x) {
    uint32_t pixel, up = 0;
    std::memcpy(&pixel, line + 4 * x, 4);
    if (above) std::memcpy(&up, above + 4 * x, 4);
    uint8_t now[3], before[3];
    rgbOf(pixel, bgrx, now);
    rgbOf(up, bgrx, before);
    for (int c = 0; c < 3; ++c) out[3 * x + c] = uint8_t(now[c] - before[c]);
  }
}

void filterRowPlain(const uint8_t* line, const uint8_t* above, size_t width, bool bgrx,
                    uint8_t* out) {
  filterPixels(line, above, 0, width, bgrx, out);
}

#if defined(__x86_64__)
// Four pixels at a time from pixel `from`: byte differences, then a shuffle that drops
// the fourth byte and puts red, green and blue in order; each store writes 16 bytes for 12.
__attribute__((target("ssse3"))) void filterPixelsSsse3(const uint8_t* line, const uint8_t* above,
                                                        size_t from, size_t width, bool bgrx,
                                                        uint8_t* out) {
  const __m128i order = bgrx ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                             : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  size_t x = from;
  for (; x + 4 <= width; x += 4) {
    __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 4 * x));
    __m128i up = above ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + 4 * x))
                       : _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x),
                     _mm_shuffle_epi8(_mm_sub_epi8(now, up), order));
  }
  filterPixels(line, above, x, width, bgrx, out);
}

__attribute__((target("ssse3"))) void filterRowSsse3(const uint8_t* line, const uint8_t* above,
                                                     size_t width, bool bgrx, uint8_t* out) {
  filterPixelsSsse3(line, above, 0, width, bgrx, out);
}

// Eight pixels at a time: each half ordered as above, then the two halves' 12 bytes
// joined. Each store writes 32 bytes for 24, so it stops where that would pass the
// row's end by more than 4, and the last pixels go four at a time.
__attribute__((target("avx2"))) void filterRowAvx2(const uint8_t* line, const uint8_t* above,
                                                   size_t width, bool bgrx, uint8_t* out) {
  const __m256i order =
      bgrx ? _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                              2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
           : _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                              0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t x = 0;
  for (; x + 10 <= width; x += 8) {
    // The row is fresh from the display server, likely in another core's caches: its
    // lines are asked for well ahead (the row above was read just before).
    if (x % 16 == 0) _mm_prefetch(reinterpret_cast<const char*>(line + 4 * x) + 1024, _MM_HINT_T0);
    __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 4 * x));
    __m256i up = above ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + 4 * x))
                       : _mm256_setzero_si256();
    __m256i rgb = _mm256_shuffle_epi8(_mm256_sub_epi8(now, up), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x),
                        _mm256_permutevar8x32_epi32(rgb, join));
  }
  // The compiler leaves the upper halves in use before a tail call; every SSE
  // instruction after it (the rest of the coder, the scaler on this thread) would then
  // run several times slower.
  _mm256_zeroupper();
  filterPixelsSsse3(line, above, x, width, bgrx, out);
}
#endif

// ------------------------------------------------------------------ repeats

void finishMarks(size_t count, uint64_t* bits) {
  size_t words = (count + 63) / 64;
  if (count % 64) bits[words - 1] &= (uint64_t(1) << (count % 64)) - 1;
  bits[words] = bits[words + 1] = 0;
}

void markRepeatsPlain(const uint8_t* data, size_t count, uint64_t* bits) {
  size_t words = (count + 63) / 64;
  for (size_t w = 0; w < words; ++w) {
    uint64_t word = 0;
    for (size_t i = 0; i < 64; ++i) word |= uint64_t(data[64 * w + i] == data[64 * w + i - 3]) << i;
    bits[w] = word;
  }
  finishMarks(count, bits);
}

#if defined(__x86_64__)
void markRepeatsSse2(const uint8_t* data, size_t count, uint64_t* bits) {
  size_t words = (count + 63) / 64;
  for (size_t w = 0; w < words; ++w) {
    uint64_t word = 0;
    for (int k = 0; k < 4; ++k) {
      const uint8_t* at = data + 64 * w + 16 * k;
      __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 3));
      word |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(now, back)))) << (16 * k);
    }
    bits[w] = word;
  }
  finishMarks(count, bits);
}

__attribute__((target("avx2"))) void markRepeatsAvx2(const uint8_t* data, size_t count,
                                                     uint64_t* bits) {
  size_t words = (count + 63) / 64;
  for (size_t w = 0; w < words; ++w) {
    const uint8_t* at = data + 64 * w;
    __m256i low = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 3)));
    __m256i high = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)),
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 29)));
    bits[w] = uint64_t(uint32_t(_mm256_movemask_epi8(low))) |
              uint64_t(uint32_t(_mm256_movemask_epi8(high))) << 32;
  }
  _mm256_zeroupper();  // as above: nothing after this uses the upper halves
  finishMarks(count, bits);
}
#endif

}  // namespace

RowKernels pickRowKernels() {
  RowKernels kernels{filterRowPlain, markRepeatsPlain};
#if defined(__x86_64__)
  kernels.markRepeats = markRepeatsSse2;
  if (cpuFeatures().ssse3) kernels.filterRow = filterRowSsse3;
  if (cpuFeatures().avx2) kernels.filterRow = filterRowAvx2;
  if (cpuFeatures().avx2) kernels.markRepeats = markRepeatsAvx2;
#endif
  return kernels;
}

}  // namespace computer
