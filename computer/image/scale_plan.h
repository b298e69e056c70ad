// What the scalers of one size and of several sizes in one pass share: a target's plan
// and its rows made one at a time. Any thread; a plan is only read, each target row written by one job.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "computer/image/image.h"
#include "computer/image/scale_rows.h"
#include "computer/image/scale_whole.h"

namespace computer::scale {

// Bands of target (or source) rows per thread: a thread that starts late holds nobody up.
constexpr size_t BANDS_PER_THREAD = 4;

// Source rows a pass over several targets goes through at a time: few enough that each
// target reads them from the nearest caches while the others have just read them.
constexpr int64_t FUSED_STEP_ROWS = 16;

template <typename T>
std::unique_ptr<T[]> fresh(size_t count) {
  return std::unique_ptr<T[]>(new T[std::max<size_t>(count, 1)]);
}

// What every job reads: the source, the target's size, the horizontal spans when the
// width shrinks (null when it grows) and the target's pixels.
struct Plan {
  const Image& source;
  int64_t width, height;
  const Span* spans;
  uint8_t* pixels;
  // Whole shrinking factors on both axes (a box of source pixels behind each target
  // pixel), or 0 when the sizes have none.
  int64_t boxX = 0, boxY = 0;
  // Exactly 3:2 on both axes (1920x1080 to 1280x720, the usual request), made with
  // integer weights in one step per target row.
  bool threeHalves = false;
  // Both axes shrink by ratios of small whole numbers: integer weights, the spans
  // across in `wholeSpans` (null otherwise).
  const WholeSpan* wholeSpans = nullptr;
  WholeAxis wholeX{}, wholeY{};

  const uint8_t* sourceRow(int64_t y) const { return source.pixels + size_t(y) * source.stride; }
  uint8_t* targetRow(int64_t y) const { return pixels + size_t(y) * size_t(width) * 4; }
};

// A target's pixels, its horizontal spans and the plan over them.
struct Made {
  std::shared_ptr<uint8_t[]> pixels;
  std::vector<Span> spans;
  std::vector<WholeSpan> wholeSpans;
  std::optional<Plan> plan;
};

// Whether a size can be made: not empty, and every side within the span arithmetic.
bool scalable(const Image& source, int64_t width, int64_t height);

// Whether a target is made one column-summed row at a time (and so can share a pass).
bool summedByColumns(const Image& source, int64_t width, int64_t height);

// The target's pixels (uninitialised) and plan; throws std::bad_alloc without memory.
void prepare(Made& made, const Image& source, int64_t width, int64_t height);

// The made target as an image owning its pixels.
Image finished(Made& made);

// Target row y summed down its column of source rows first and then resampled across,
// waiting for the source rows it reads; `values` and `sums` hold a source row's worth each.
void columnRow(const Plan& plan, int64_t y, Float4* values, uint16_t* sums);

// The first target row whose span starts at source row `row` or further down (the
// target's height when none does); spans start further down as target rows do.
int64_t firstRowFrom(const Plan& plan, int64_t row);

}  // namespace computer::scale
