// The scaler's row kernels: spans of source pixels behind a target pixel, and weighted
// sums of rows of 4-channel pixels as bytes or floats. Any thread; callers own all buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// A kernel built for AVX2 as well as for the baseline, the one to run chosen when the
// program starts, by what the processor has.
#if defined(__x86_64__) && defined(__GNUC__)
#define KESTROVAN_WIDE_VARIANTS __attribute__((target_clones("avx2", "default")))
#else
#define KESTROVAN_WIDE_VARIANTS
#endif

namespace computer::scale {

// Source rows are mostly fresh from the display server, written by another core, whose
// caches hand lines over more slowly than the processor's own prefetching asks for
// them. Loops over whole rows go PREFETCH_PIECE bytes at a time, asking for the lines
// PREFETCH_AHEAD bytes on.
constexpr size_t PREFETCH_AHEAD = 1024;
constexpr size_t PREFETCH_PIECE = 256;

inline void prefetchPiece(const uint8_t* at) {
  for (size_t k = 0; k < PREFETCH_PIECE; k += 64) __builtin_prefetch(at + PREFETCH_AHEAD + k);
}

// sums[i] = the sum at i of `rows` rows (1 to 257, so that every sum fits) of bytes,
// `stride` bytes apart from `first`, for i < count.
void addUpRows(const uint8_t* first, size_t stride, int64_t rows, size_t count, uint16_t* sums);

// Four channels of one pixel as floats (one SSE register on x86-64).
typedef float Float4 __attribute__((vector_size(16)));

// How one target pixel draws on a run of source pixels along one axis: `count` pixels
// from `first`, weighed `head` for the first, `tail` for the last and `middle` for each
// one between them (a run of one pixel has `head` only). The weights sum to 1.
struct Span {
  int64_t first = 0;
  int64_t count = 1;
  float head = 1;
  float middle = 0;
  float tail = 0;
};

// Target pixel `index` of an axis shrunk from `source` to `target` pixels (target <
// source): the mean of the source interval it covers, partly covered pixels weighed by
// the part covered.
Span areaSpan(int64_t index, int64_t source, int64_t target);

// The same for a growing (or equal) axis: linear interpolation between the two source
// pixels nearest to the target pixel's centre, the outermost ones repeated at the edges.
Span linearSpan(int64_t index, int64_t source, int64_t target);

inline Span spanOf(int64_t index, int64_t source, int64_t target) {
  return target < source ? areaSpan(index, source, target) : linearSpan(index, source, target);
}

// One pass over a span's rows of bytes: values[i] = head * first[i] + tail * last[i] +
// middle * (the sum of middleCount rows, `stride` bytes apart from middleRows, at i),
// for i < count. `first` or `last` may be null (weighing nothing), and middleCount 0.
// The middle rows are summed exactly as integers in `sums` (count of them) before they
// are weighed.
void weighRows(float* values, size_t count, const uint8_t* first, float head,
               const uint8_t* last, float tail, const uint8_t* middleRows, size_t stride,
               int64_t middleCount, float middle, uint16_t* sums);

// One target row of a shrink by whole factors on both axes, each target pixel the
// rounded mean of a factorX x factorY box: `factorY` rows of `sourceWidth` 4-byte
// pixels, `stride` bytes apart from `rows`, summed exactly as integers into `sums`
// (4 * sourceWidth of them), then `targetWidth` pixels written to `out`. The box holds
// at most 257 pixels, so that every sum fits 16 bits.
void boxRow(const uint8_t* rows, size_t stride, int64_t factorY, int64_t sourceWidth,
            int64_t factorX, int64_t targetWidth, uint16_t* sums, uint8_t* out);

// One target row of a shrink by exactly 3:2 on both axes: every two target pixels
// drawn from three source pixels weighed 2, 1 and 1, 2, and likewise down. `top` and
// `bottom` are the two source rows behind the target row, `topHeavy` when the top one
// weighs 2; `targetWidth` (even) pixels are written to `out`, each the mean rounded
// to the nearest level, as the float path rounds it.
void threeHalvesRow(const uint8_t* top, const uint8_t* bottom, bool topHeavy,
                    int64_t targetWidth, uint8_t* out);

// values[i] += weight * bytes[i] for i < count.
void addBytes(float* values, const uint8_t* bytes, size_t count, float weight);

// values[i] += weight * more[i].
void addFloats(float* values, const float* more, size_t count, float weight);

// bytes[i] = values[i] rounded to the nearest integer and held within 0 to 255.
void toBytes(uint8_t* bytes, const float* values, size_t count);

// Target pixels [from, to) of one row resampled from `row` (`source` pixels) to
// `target` pixels, written to out[0 .. to - from). `spans` holds every target pixel's
// span when the axis shrinks; a growing axis has none, its spans are computed here.
void resampleRow(const Float4* row, int64_t source, int64_t target, const Span* spans,
                 int64_t from, int64_t to, Float4* out);

// The same, each pixel rounded to bytes as toBytes does and written to out[0 .. 4 *
// (to - from)).
void resampleRowToBytes(const Float4* row, int64_t source, int64_t target, const Span* spans,
                        int64_t from, int64_t to, uint8_t* out);

}  // namespace computer::scale
