#include "computer/image/scale_image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "computer/image/parallel.h"
#include "computer/image/scale_plan.h"
#include "computer/image/scale_rows.h"

namespace computer {

namespace {

using scale::Float4;
using scale::fresh;
using scale::Made;
using scale::Plan;
using scale::Span;
using scale::columnRow;
using scale::finished;
using scale::prepare;
using scale::scalable;

// Source sides beyond this are refused: the span arithmetic multiplies two sides.
constexpr int64_t MAX_SIDE = int64_t(1) << 31;

// Horizontal work counts this many times a vertical step: it gathers pixel by pixel.
constexpr double HORIZONTAL_COST = 3;

// A box of source pixels behind each target pixel is summed in 16 bits: 257 x 255 fits.
constexpr int64_t MAX_BOX_PIXELS = 257;

// Resampling rows first keeps three target-wide rows of floats per job: only for
// targets tall enough that these stay well below the target itself.
constexpr int64_t MIN_ROWS_FIRST = 32;

// Splitting the source rows of a target a few rows high keeps a few source-wide rows
// of floats per job: only for sources tall enough that these stay below the source.
constexpr int64_t MIN_SPLIT_SOURCE_ROWS = 128;

// Weighted sum of the source rows of `span` that lie in [low, high) into `values`
// (source width x 4 floats), in one pass. The rows between the first and the last
// weigh the same, so they are summed exactly as integers and weighed once.
void sumRows(const Plan& plan, const Span& span, int64_t low, int64_t high, float* values,
             uint16_t* sums) {
  const size_t count = size_t(plan.source.width) * 4;
  const int64_t last = span.first + span.count - 1;
  const bool hasFirst = span.first >= low && span.first < high;
  const bool hasLast = span.count > 1 && last >= low && last < high;
  const int64_t from = std::max(span.first + 1, low), to = std::min(last, high);
  // The rows may still be arriving; a failed read is the caller's to report.
  rowsIn(plan.source, std::min(last + 1, high));
  scale::weighRows(values, count, hasFirst ? plan.sourceRow(span.first) : nullptr, span.head,
                   hasLast ? plan.sourceRow(last) : nullptr, span.tail,
                   from < to ? plan.sourceRow(from) : nullptr, plan.source.stride,
                   from < to ? to - from : 0, span.middle, sums);
}

// Target pixels [from, to) of row y from a row of source-width floats.
void finishRow(const Plan& plan, const Float4* row, int64_t y, int64_t from, int64_t to) {
  scale::resampleRowToBytes(row, plan.source.width, plan.width, plan.spans, from, to,
                            plan.targetRow(y) + size_t(from) * 4);
}

}  // namespace

namespace scale {

void columnRow(const Plan& plan, int64_t y, Float4* values, uint16_t* sums) {
  if (plan.boxX) {
    // Every weight the same: summed as integers throughout, divided once.
    const int64_t top = y * plan.boxY;
    rowsIn(plan.source, top + plan.boxY);
    scale::boxRow(plan.sourceRow(top), plan.source.stride, plan.boxY, plan.source.width,
                  plan.boxX, plan.width, sums, plan.targetRow(y));
    return;
  }
  if (plan.threeHalves) {
    // Target rows 2k and 2k + 1 draw on source rows 3k, 3k + 1 and 3k + 1, 3k + 2.
    const int64_t top = y / 2 * 3 + y % 2;
    rowsIn(plan.source, top + 2);
    scale::threeHalvesRow(plan.sourceRow(top), plan.sourceRow(top + 1), y % 2 == 0, plan.width,
                          plan.targetRow(y));
    return;
  }
  if (plan.wholeSpans) {
    // Whole units throughout: each source row weighed by the units it shares with the
    // target row, summed exactly, then the same across, divided once.
    const scale::WholeSpan span = scale::wholeSpan(y, plan.wholeY);
    const int64_t last = span.first + span.count - 1;
    rowsIn(plan.source, last + 1);
    scale::weighRowsWhole(plan.sourceRow(span.first), uint16_t(span.head),
                          plan.sourceRow(last), uint16_t(span.tail), plan.sourceRow(span.first + 1),
                          plan.source.stride, span.count - 2, uint16_t(plan.wholeY.perSource),
                          size_t(plan.source.width) * 4, sums);
    scale::resampleWholeRow(sums, plan.wholeSpans, uint32_t(plan.wholeX.perSource), plan.width,
                            uint32_t(plan.wholeX.perTarget * plan.wholeY.perTarget),
                            plan.targetRow(y));
    return;
  }
  Span span = scale::spanOf(y, plan.source.height, plan.height);
  sumRows(plan, span, 0, plan.source.height, reinterpret_cast<float*>(values), sums);
  finishRow(plan, values, y, 0, plan.width);
}

}  // namespace scale

namespace {

// Target rows [firstRow, endRow), each summed down its column of source rows first
// and then resampled across.
void columnsFirst(const Plan& plan, int64_t firstRow, int64_t endRow) {
  auto values = fresh<Float4>(size_t(plan.source.width));
  auto sums = fresh<uint16_t>(size_t(plan.source.width) * 4);
  for (int64_t y = firstRow; y < endRow; ++y) columnRow(plan, y, values.get(), sums.get());
}

// Target rows [firstRow, endRow), each source row resampled across first (once, kept
// while the next target row may use it) and the results summed down. Cheaper when the
// height grows much more than the width.
void rowsFirst(const Plan& plan, int64_t firstRow, int64_t endRow) {
  const size_t sourceCount = size_t(plan.source.width) * 4;
  const size_t count = size_t(plan.width) * 4;
  auto wide = fresh<Float4>(size_t(plan.source.width));
  auto values = fresh<Float4>(size_t(plan.width));
  // Two resampled source rows, by source row number.
  std::unique_ptr<Float4[]> kept[2] = {fresh<Float4>(size_t(plan.width)),
                                       fresh<Float4>(size_t(plan.width))};
  int64_t keptRow[2] = {-1, -1};
  int next = 0;
  auto resampled = [&](int64_t y) -> const float* {
    for (int k = 0; k < 2; ++k)
      if (keptRow[k] == y) return reinterpret_cast<const float*>(kept[k].get());
    rowsIn(plan.source, y + 1);
    float* w = reinterpret_cast<float*>(wide.get());
    std::fill(w, w + sourceCount, 0.0f);
    scale::addBytes(w, plan.sourceRow(y), sourceCount, 1.0f);
    scale::resampleRow(wide.get(), plan.source.width, plan.width, plan.spans, 0, plan.width,
                       kept[next].get());
    keptRow[next] = y;
    const float* row = reinterpret_cast<const float*>(kept[next].get());
    next ^= 1;
    return row;
  };
  for (int64_t y = firstRow; y < endRow; ++y) {
    Span span = scale::spanOf(y, plan.source.height, plan.height);
    float* v = reinterpret_cast<float*>(values.get());
    std::fill(v, v + count, 0.0f);
    for (int64_t k = 0; k < span.count; ++k) {
      float weight = k == 0 ? span.head : k + 1 == span.count ? span.tail : span.middle;
      scale::addFloats(v, resampled(span.first + k), count, weight);
    }
    scale::toBytes(plan.targetRow(y), v, count);
  }
}

// Whether resampling source rows across first does less work than summing columns
// first, and its kept rows stay smaller than the target.
bool rowsFirstIsCheaper(const Image& source, int64_t width, int64_t height) {
  if (height < MIN_ROWS_FIRST) return false;
  const double w = double(width), h = double(height);
  const double sourceW = double(source.width), sourceH = double(source.height);
  const double acrossCost = HORIZONTAL_COST * (width < source.width ? sourceW + w : 2 * w);
  const double downTaps = height < source.height ? sourceH + h : 2 * h;
  const double columns = downTaps * sourceW + h * acrossCost;
  const double rows = std::min(sourceH, downTaps) * acrossCost + downTaps * w;
  return rows < columns;
}

// A target only a few rows high: each job sums its own share of the source rows for
// every target row, the shares are added up, and the rows are resampled across in
// shares of columns, so that every core works however small the target.
void fewRows(const Plan& plan, size_t jobs) {
  const int64_t sourceHeight = plan.source.height;
  const size_t count = size_t(plan.source.width) * 4;
  const size_t rowFloats = count * size_t(plan.height);
  std::vector<std::unique_ptr<Float4[]>> partial(jobs);
  for (auto& p : partial) p = fresh<Float4>(size_t(plan.source.width) * size_t(plan.height));
  if (!runJobs(jobs, [&](size_t k) {
        const int64_t low = sourceHeight * int64_t(k) / int64_t(jobs);
        const int64_t high = sourceHeight * int64_t(k + 1) / int64_t(jobs);
        auto sums = fresh<uint16_t>(count);
        for (int64_t y = 0; y < plan.height; ++y) {
          float* values = reinterpret_cast<float*>(partial[k].get()) + size_t(y) * count;
          sumRows(plan, scale::spanOf(y, sourceHeight, plan.height), low, high, values,
                  sums.get());
        }
      }))
    throw std::bad_alloc();
  float* total = reinterpret_cast<float*>(partial[0].get());
  for (size_t k = 1; k < jobs; ++k)
    scale::addFloats(total, reinterpret_cast<const float*>(partial[k].get()), rowFloats, 1.0f);
  if (!runJobs(jobs, [&](size_t k) {
        const int64_t from = plan.width * int64_t(k) / int64_t(jobs);
        const int64_t to = plan.width * int64_t(k + 1) / int64_t(jobs);
        for (int64_t y = 0; y < plan.height; ++y)
          finishRow(plan, partial[0].get() + size_t(y) * size_t(plan.source.width), y, from, to);
      }))
    throw std::bad_alloc();
}

// Whether both sides shrink by whole factors of at least 2, with a box small enough for
// 16-bit sums.
bool isBoxShrink(const Image& source, int64_t width, int64_t height) {
  const int64_t boxX = source.width / width, boxY = source.height / height;
  return boxX >= 2 && boxY >= 2 && boxX * width == source.width &&
         boxY * height == source.height && boxX * boxY <= MAX_BOX_PIXELS;
}

// Whether both sides shrink by exactly 3:2.
bool isThreeHalves(const Image& source, int64_t width, int64_t height) {
  return source.width * 2 == width * 3 && source.height * 2 == height * 3;
}

// Whether both sides shrink by ratios of small whole numbers.
bool isWholeShrink(const Image& source, int64_t width, int64_t height) {
  scale::WholeAxis x, y;
  return scale::wholeAxis(source.width, width, &x) && scale::wholeAxis(source.height, height, &y);
}

// Whether one of the integer kernels makes the size (a box, 3:2 or small whole
// ratios): each makes a target row from its column of source rows in one step.
bool hasIntegerKernel(const Image& source, int64_t width, int64_t height) {
  return isBoxShrink(source, width, height) || isThreeHalves(source, width, height) ||
         isWholeShrink(source, width, height);
}

}  // namespace

namespace scale {

bool scalable(const Image& source, int64_t width, int64_t height) {
  if (width < 1 || height < 1 || source.width < 1 || source.height < 1 || !source.pixels)
    return false;
  return source.width < MAX_SIDE && source.height < MAX_SIDE && width < MAX_SIDE &&
         height < MAX_SIDE && source.stride >= size_t(source.width) * 4;
}

void prepare(Made& made, const Image& source, int64_t width, int64_t height) {
  made.pixels.reset(new uint8_t[size_t(width) * size_t(height) * 4]);
  // A shrinking width has a table of spans (no longer than the source row); a growing
  // one computes them as it goes, so that nothing grows with the target but the target.
  if (width < source.width) {
    made.spans.resize(size_t(width));
    for (int64_t x = 0; x < width; ++x)
      made.spans[size_t(x)] = scale::areaSpan(x, source.width, width);
  }
  made.plan.emplace(Plan{source, width, height, made.spans.empty() ? nullptr : made.spans.data(),
                         made.pixels.get()});
  if (isBoxShrink(source, width, height)) {
    made.plan->boxX = source.width / width;
    made.plan->boxY = source.height / height;
  }
  made.plan->threeHalves = isThreeHalves(source, width, height);
  scale::WholeAxis alongX, alongY;
  if (!made.plan->boxX && !made.plan->threeHalves &&
      scale::wholeAxis(source.width, width, &alongX) &&
      scale::wholeAxis(source.height, height, &alongY)) {
    Plan& plan = *made.plan;
    plan.wholeX = alongX;
    plan.wholeY = alongY;
    made.wholeSpans.resize(size_t(width));
    for (int64_t x = 0; x < width; ++x)
      made.wholeSpans[size_t(x)] = scale::wholeSpan(x, plan.wholeX);
    plan.wholeSpans = made.wholeSpans.data();
  }
}

Image finished(Made& made) {
  Image scaled;
  scaled.width = made.plan->width;
  scaled.height = made.plan->height;
  scaled.stride = size_t(scaled.width) * 4;
  scaled.format = made.plan->source.format;
  scaled.pixels = made.pixels.get();
  scaled.owner = std::move(made.pixels);
  return scaled;
}

bool summedByColumns(const Image& source, int64_t width, int64_t height) {
  const size_t jobs = parallelJobs();
  if (jobs > 1 && height < int64_t(2 * jobs) && source.height >= MIN_SPLIT_SOURCE_ROWS)
    return false;
  return hasIntegerKernel(source, width, height) || !rowsFirstIsCheaper(source, width, height);
}

int64_t firstRowFrom(const Plan& plan, int64_t row) {
  int64_t low = 0, high = plan.height;
  while (low < high) {
    int64_t middle = low + (high - low) / 2;
    if (scale::spanOf(middle, plan.source.height, plan.height).first >= row)
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

}  // namespace scale

namespace {

// scaleImage on the kept threads, or on the calling thread alone.
std::optional<Image> scaleOn(const Image& source, int64_t width,
                                       int64_t height, bool oneThread) {
  if (!scalable(source, width, height)) return std::nullopt;
  Made made;
  prepare(made, source, width, height);
  const Plan& plan = *made.plan;

  const size_t jobs = oneThread ? 1 : parallelJobs();
  if (jobs > 1 && height < int64_t(2 * jobs) && source.height >= MIN_SPLIT_SOURCE_ROWS) {
    fewRows(plan, jobs);
  } else {
    // Bands of target rows, each drawing on its own band of source rows; several per
    // thread, taken in turn, so that a thread that starts late holds nobody up.
    const bool rows =
        !hasIntegerKernel(source, width, height) && rowsFirstIsCheaper(source, width, height);
    const int64_t bands = std::min<int64_t>(int64_t(jobs * scale::BANDS_PER_THREAD), height);
    auto band = [&](size_t k) {
      int64_t first = height * int64_t(k) / bands, end = height * int64_t(k + 1) / bands;
      rows ? rowsFirst(plan, first, end) : columnsFirst(plan, first, end);
    };
    if (oneThread) {
      for (int64_t k = 0; k < bands; ++k) band(size_t(k));
    } else if (!runJobs(size_t(bands), band)) {
      throw std::bad_alloc();
    }
  }
  return finished(made);
}

}  // namespace

std::optional<Image> scaleImage(const Image& source, int64_t width,
                                          int64_t height) {
  return scaleOn(source, width, height, false);
}

std::optional<Image> scaleImageOnThisThread(const Image& source,
                                                      int64_t width, int64_t height) {
  return scaleOn(source, width, height, true);
}

}  // namespace computer
