// SPDX-License-Identifier: MIT
#include "computer/image/filter_choice.h"
#include "computer/image/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace computer {

namespace {

// Rows whose "up" residuals sum to at most this much a pixel keep "up" unmeasured.
constexpr uint64_t PLAIN_ROW_COST = 4;
// A row whose "up" residuals are less than one in this many 0 is textured.
constexpr uint64_t TEXTURED_ZEROS = 2;
// Every this many textured rows, whether Sub's repeats outweigh the other filters' smaller
// residuals: when at least this share of the row is found in the row above under Sub,
// and this many times the share under Up.
constexpr int64_t REPEAT_CHECK_ROWS = 16;
constexpr double MIN_SUB_REPEATS = 0.1;
constexpr double SUB_OVER_UP_REPEATS = 1.3;

// The channels of a 32-bit pixel in red, green, blue order.
inline void channelsOf(const uint8_t* pixel, bool bgrx, int out[3]) {
  if (bgrx)
    out[0] = pixel[2], out[1] = pixel[1], out[2] = pixel[0];
  else
    out[0] = pixel[0], out[1] = pixel[1], out[2] = pixel[2];
}

inline int paethPredictor(int a, int b, int c) {
  int pa = b - c, pb = a - c, pc = pa + pb;
  pa = pa < 0 ? -pa : pa;
  pb = pb < 0 ? -pb : pb;
  pc = pc < 0 ? -pc : pc;
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Pixels [from, width) of the row; pixel from - 1 is the left neighbour when from > 0.
void filterPixelsPlain(RowFilter filter, const uint8_t* line, const uint8_t* above, size_t from,
                       size_t width, bool bgrx, uint8_t* out) {
  int left[3] = {0, 0, 0}, upLeft[3] = {0, 0, 0};
  if (from > 0) {
    channelsOf(line + 4 * from - 4, bgrx, left);
    if (above) channelsOf(above + 4 * from - 4, bgrx, upLeft);
  }
  for (size_t x = from; x < width; ++x) {
    int now[3], up[3] = {0, 0, 0};
    channelsOf(line + 4 * x, bgrx, now);
    if (above) channelsOf(above + 4 * x, bgrx, up);
    for (int c = 0; c < 3; ++c) {
      int predicted = 0;
      switch (filter) {
        case RowFilter::None: predicted = 0; break;
        case RowFilter::Sub: predicted = left[c]; break;
        case RowFilter::Up: predicted = up[c]; break;
        case RowFilter::Average: predicted = (left[c] + up[c]) >> 1; break;
        case RowFilter::Paeth: predicted = paethPredictor(left[c], up[c], upLeft[c]); break;
      }
      out[3 * x + c] = uint8_t(now[c] - predicted);
      left[c] = now[c];
      upLeft[c] = up[c];
    }
  }
}

inline unsigned magnitude(uint8_t residual) { return residual < 128 ? residual : 256u - residual; }

FilterCosts measurePlain(const uint8_t* line, const uint8_t* above, size_t width, bool = false) {
  FilterCosts costs{};
  for (size_t x = 0; x < width; ++x)
    for (int c = 0; c < 3; ++c) {
      int now = line[4 * x + c];
      int a = x ? line[4 * x - 4 + c] : 0;
      int b = above ? above[4 * x + c] : 0;
      int ul = above && x ? above[4 * x - 4 + c] : 0;
      costs.cost[0] += magnitude(uint8_t(now - a));
      costs.cost[1] += magnitude(uint8_t(now - b));
      costs.cost[2] += magnitude(uint8_t(now - ((a + b) >> 1)));
      costs.cost[3] += magnitude(uint8_t(now - paethPredictor(a, b, ul)));
    }
  return costs;
}

uint64_t magnitudes(const uint8_t* residuals, size_t count) {
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += magnitude(residuals[i]);
  return sum;
}

uint64_t filterUpPlain(const uint8_t* line, const uint8_t* above, size_t width, bool bgrx,
                       uint8_t* out) {
  filterPixelsPlain(RowFilter::Up, line, above, 0, width, bgrx, out);
  return magnitudes(out, 3 * width);
}

size_t countZerosPlain(const uint8_t* bytes, size_t count) {
  size_t zeros = 0;
  for (size_t i = 0; i < count; ++i) zeros += bytes[i] == 0;
  return zeros;
}

#if defined(__x86_64__)
#define AVX2 __attribute__((target("avx2")))

// The magnitudes of the colour bytes of 8 pixels' residuals, summed in 64-bit lanes.
AVX2 inline __m256i colourMagnitudes(__m256i residuals) {
  return _mm256_sad_epu8(_mm256_and_si256(_mm256_abs_epi8(residuals), _mm256_set1_epi32(0x00FFFFFF)),
                         _mm256_setzero_si256());
}

// The Paeth prediction of 16 channels in 16-bit lanes.
AVX2 inline __m256i paeth16(__m256i a, __m256i b, __m256i c) {
  __m256i pa = _mm256_sub_epi16(b, c), pb = _mm256_sub_epi16(a, c);
  __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(pa, pb));
  pa = _mm256_abs_epi16(pa);
  pb = _mm256_abs_epi16(pb);
  // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
  __m256i notA = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
  __m256i bc = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
  return _mm256_blendv_epi8(a, bc, notA);
}

// The Paeth prediction of 32 bytes.
AVX2 inline __m256i paeth8(__m256i a, __m256i b, __m256i c) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i low = paeth16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                        _mm256_unpacklo_epi8(c, zero));
  __m256i high = paeth16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
                         _mm256_unpackhi_epi8(c, zero));
  return _mm256_packus_epi16(low, high);
}

// The floor of the mean of 32 bytes: the rounded-up mean less the odd bit.
AVX2 inline __m256i floorMean(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                         _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

// Eight pixels at a time, the four filters' residuals in 16-bit lanes (the channels'
// order does not matter to a sum; the fourth byte of each pixel is masked out).
// The shuffle that puts each 32-bit pixel's colours in R, G, B order in its first 12 bytes
// of each 128-bit lane, and the permute that joins the two lanes' 12 bytes into 24.
AVX2 inline __m256i rgbOrder(bool bgrx) {
  return bgrx ? _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
              : _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
}
AVX2 inline __m256i rgbJoin() { return _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7); }

AVX2 FilterCosts measureAvx2(const uint8_t* line, const uint8_t* above, size_t width,
                             bool sparse) {
  FilterCosts costs{};
  if (width < 2) return measurePlain(line, above, width);
  // The first pixel has no left neighbour: measured alone, the rest from pixel 1 on.
  costs = measurePlain(line, above, 1);
  const __m256i zero = _mm256_setzero_si256();
  __m256i sums[4] = {zero, zero, zero, zero};
  size_t x = 1;
  const size_t step = sparse ? 32 : 8;
  for (; x + step <= width; x += step) {
    __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 4 * x));
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 4 * x - 4));
    __m256i b = above ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + 4 * x)) : zero;
    __m256i c = above ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + 4 * x - 4)) : zero;
    sums[0] = _mm256_add_epi64(sums[0], colourMagnitudes(_mm256_sub_epi8(now, a)));
    sums[1] = _mm256_add_epi64(sums[1], colourMagnitudes(_mm256_sub_epi8(now, b)));
    sums[2] = _mm256_add_epi64(sums[2], colourMagnitudes(_mm256_sub_epi8(now, floorMean(a, b))));
    sums[3] = _mm256_add_epi64(sums[3], colourMagnitudes(_mm256_sub_epi8(now, paeth8(a, b, c))));
  }
  for (int k = 0; k < 4; ++k) {
    __m128i both = _mm_add_epi64(_mm256_castsi256_si128(sums[k]), _mm256_extracti128_si256(sums[k], 1));
    costs.cost[k] += uint64_t(_mm_cvtsi128_si64(both)) + uint64_t(_mm_extract_epi64(both, 1));
  }
  _mm256_zeroupper();  // nothing after this uses the upper halves
  if (x < width && !sparse) {
    // The last pixels, with their left neighbours.
    FilterCosts rest{};
    for (size_t i = x; i < width; ++i)
      for (int c = 0; c < 3; ++c) {
        int now = line[4 * i + c], a = line[4 * i - 4 + c];
        int b = above ? above[4 * i + c] : 0, ul = above ? above[4 * i - 4 + c] : 0;
        rest.cost[0] += magnitude(uint8_t(now - a));
        rest.cost[1] += magnitude(uint8_t(now - b));
        rest.cost[2] += magnitude(uint8_t(now - ((a + b) >> 1)));
        rest.cost[3] += magnitude(uint8_t(now - paethPredictor(a, b, ul)));
      }
    for (int k = 0; k < 4; ++k) costs.cost[k] += rest.cost[k];
  }
  return costs;
}

// The "up" kernel of row_kernels.cc with the residuals' sums beside it: the row is read
// from memory anyway, the sums cost next to nothing.
AVX2 uint64_t filterUpAvx2(const uint8_t* line, const uint8_t* above, size_t width, bool bgrx,
                               uint8_t* out) {
  const __m256i order = rgbOrder(bgrx);
  const __m256i join = rgbJoin();
  const __m256i zero = _mm256_setzero_si256();
  __m256i sum = zero;
  size_t x = 0;
  for (; x + 8 <= width; x += 8) {
    // The row is fresh from the display server, likely in another core's caches: its
    // lines are asked for well ahead (the row above was read just before).
    if (x % 16 == 0) _mm_prefetch(reinterpret_cast<const char*>(line + 4 * x) + 1024, _MM_HINT_T0);
    __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 4 * x));
    __m256i b = above ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + 4 * x)) : zero;
    __m256i up = _mm256_sub_epi8(now, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(up, order), join));
    sum = _mm256_add_epi64(sum, colourMagnitudes(up));
  }
  __m128i both = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  uint64_t sum64 = uint64_t(_mm_cvtsi128_si64(both)) + uint64_t(_mm_extract_epi64(both, 1));
  _mm256_zeroupper();  // nothing after this uses the upper halves
  filterPixelsPlain(RowFilter::Up, line, above, x, width, bgrx, out);
  return sum64 + magnitudes(out + 3 * x, 3 * (width - x));
}

__attribute__((target("avx2,popcnt"))) size_t countZerosAvx2(const uint8_t* bytes, size_t count) {
  size_t zeros = 0, i = 0;
  const __m256i zero = _mm256_setzero_si256();
  for (; i + 32 <= count; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    zeros += unsigned(__builtin_popcount(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero)))));
  }
  _mm256_zeroupper();
  return zeros + countZerosPlain(bytes + i, count - i);
}

// Eight pixels at a time from pixel 1: the residuals in 32-bit pixels, then ordered and
// joined to 24 RGB bytes as the "up" kernel does (each store writes 32 bytes).
AVX2 void filterRowAvx2(RowFilter filter, const uint8_t* line, const uint8_t* above, size_t width,
                        bool bgrx, uint8_t* out) {
  filterPixelsPlain(filter, line, above, 0, std::min<size_t>(width, 1), bgrx, out);
  const __m256i order = rgbOrder(bgrx);
  const __m256i join = rgbJoin();
  const __m256i zero = _mm256_setzero_si256();
  size_t x = 1;
  for (; x + 8 <= width; x += 8) {
    __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 4 * x));
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 4 * x - 4));
    __m256i b = above ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + 4 * x)) : zero;
    __m256i predicted;
    switch (filter) {
      case RowFilter::Sub: predicted = a; break;
      case RowFilter::Up: predicted = b; break;
      case RowFilter::Average: predicted = floorMean(a, b); break;
      case RowFilter::Paeth: {
        __m256i c = above ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + 4 * x - 4)) : zero;
        predicted = paeth8(a, b, c);
        break;
      }
      default: predicted = zero;
    }
    __m256i rgb = _mm256_shuffle_epi8(_mm256_sub_epi8(now, predicted), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x), _mm256_permutevar8x32_epi32(rgb, join));
  }
  _mm256_zeroupper();  // nothing after this uses the upper halves
  filterPixelsPlain(filter, line, above, x, width, bgrx, out);
}
#endif

}  // namespace

void filterRowWith(RowFilter filter, const uint8_t* line, const uint8_t* above, size_t width,
                   bool bgrx, uint8_t* out) {
#if defined(__x86_64__)
  if (cpuFeatures().avx2) return filterRowAvx2(filter, line, above, width, bgrx, out);
#endif
  filterPixelsPlain(filter, line, above, 0, width, bgrx, out);
}

FilterChoiceKernels pickFilterChoiceKernels() {
  FilterChoiceKernels kernels{measurePlain, filterUpPlain, countZerosPlain};
#if defined(__x86_64__)
  if (cpuFeatures().avx2) kernels = {measureAvx2, filterUpAvx2, countZerosAvx2};
#endif
  return kernels;
}

namespace {

constexpr int SHARE_HASH_BITS = 12;

// Byte by byte, a's colour bytes less b's.
inline uint32_t byteDifference(uint32_t a, uint32_t b) {
  return (((a | 0x80808080u) - (b & 0x7F7F7F7Fu)) ^ ((a ^ ~b) & 0x80808080u)) & 0x00FFFFFFu;
}

inline uint32_t pixelAt(const uint8_t* row, size_t x) {
  uint32_t pixel;
  std::memcpy(&pixel, row + 4 * x, 4);
  return pixel;
}

// The share of the row's residual pairs found among the earlier row's, each residual
// pixel given by residual(row, x).
template <typename Residual>
double shareFound(const uint8_t* line, const uint8_t* earlier, size_t width, Residual residual) {
  // The earlier row's pairs in a small table (the latest of each hash kept), then the
  // row's pairs looked up in it.
  uint64_t table[size_t(1) << SHARE_HASH_BITS];
  std::memset(table, 0, sizeof table);
  auto pair = [&](const uint8_t* row, size_t x) {
    return uint64_t(residual(row, x)) | uint64_t(residual(row, x + 1)) << 24 |
           uint64_t(residual(row, x + 2) & 0xFFFF) << 48;
  };
  auto slot = [](uint64_t key) {
    return size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - SHARE_HASH_BITS));
  };
  // Every position of the earlier row: each residual is worked out once and shifted
  // through the three places of the key.
  uint64_t first = residual(earlier, 0), second = residual(earlier, 1);
  for (size_t x = 0; x + 2 < width; ++x) {
    uint64_t third = residual(earlier, x + 2);
    uint64_t key = first | second << 24 | (third & 0xFFFF) << 48;
    table[slot(key)] = key;
    first = second;
    second = third;
  }
  size_t found = 0, looked = 0;
  for (size_t x = 0; x + 2 < width; x += 4, ++looked) {
    uint64_t key = pair(line, x);
    found += table[slot(key)] == key;
  }
  return looked ? double(found) / double(looked) : 0;
}

}  // namespace

RepeatShares repeatShares(const uint8_t* line, const uint8_t* above, const uint8_t* aboveAbove,
                          size_t width) {
  RepeatShares shares;
  if (!line || !above || width < 4) return shares;
  shares.sub = shareFound(line, above, width, [](const uint8_t* row, size_t x) {
    return byteDifference(pixelAt(row, x), x ? pixelAt(row, x - 1) : 0);
  });
  if (!aboveAbove) return shares;
  // Up residuals of a row need the row above it: the stride between rows.
  const ptrdiff_t stride = above - aboveAbove;
  shares.up = shareFound(line, above, width, [stride](const uint8_t* row, size_t x) {
    return byteDifference(pixelAt(row, x), pixelAt(row - stride, x));
  });
  return shares;
}

RowFilter cheapestFilter(const FilterCosts& costs) {
  int best = 0;
  for (int k = 1; k < 4; ++k)
    if (costs.cost[k] < costs.cost[best]) best = k;
  return RowFilter(best + 1);
}

RowFilter RowFilterChooser::filterRow(const Image& image, int64_t y, uint8_t* out) {
  const size_t width = size_t(image.width);
  const bool bgrx = image.format == PixelFormat::Bgrx;
  const uint8_t* line = image.pixels + size_t(y) * image.stride;
  const uint8_t* above = y > 0 ? line - image.stride : nullptr;
  if (kernels_.filterUp(line, above, width, bgrx, out) <= PLAIN_ROW_COST * width)
    return RowFilter::Up;
  if (kernels_.countZeros(out, 3 * width) * TEXTURED_ZEROS < 3 * width) {
    if (texturedUntilCheck_-- == 0) {
      RepeatShares shares = repeatShares(line, above, y >= 2 ? above - image.stride : nullptr, width);
      subChosen_ = shares.sub >= MIN_SUB_REPEATS && shares.sub >= SUB_OVER_UP_REPEATS * shares.up;
      texturedUntilCheck_ = REPEAT_CHECK_ROWS - 1;
    }
    if (subChosen_) {
      filterRowWith(RowFilter::Sub, line, above, width, bgrx, out);
      return RowFilter::Sub;
    }
  }
  FilterCosts costs = kernels_.measure(line, above, width, true);
  RowFilter filter = cheapestFilter(costs);
  if (2 * costs.cost[int(filter) - 1] > costs.cost[1]) return RowFilter::Up;
  filterRowWith(filter, line, above, width, bgrx, out);
  return filter;
}

}  // namespace computer
