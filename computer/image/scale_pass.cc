// SPDX-License-Identifier: MIT
// Several sizes made in one pass over the source: bands of source rows, in each of which
// every target makes the rows whose spans start there.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "common/spin_window.h"
#include "computer/image/parallel.h"
#include "computer/image/scale_image.h"
#include "computer/image/scale_plan.h"

namespace computer {

namespace {

using scale::Made;
using scale::Plan;

// A band's state, as the jobs that wait for its rows read it.
enum BandState : int { RUNNING = 0, MADE = 1, FAILED = 2 };

// How long a wait for a band yields before it sleeps between looks. The band is being
// made on another core and ends within a millisecond or two; a sleeping thread of a
// virtual machine can take milliseconds to run again once its sleep is over.
constexpr std::chrono::milliseconds YIELD_FOR{5};
constexpr std::chrono::microseconds SLEEP_BETWEEN_LOOKS{50};

// Source rows a job of the pass goes through, about.
constexpr size_t BAND_BYTES = size_t(1) << 20;

// What the jobs of a pass share; kept alive by the images they make.
struct Pass {
  std::vector<Made> made;
  int64_t bands = 0;
  // endRow[t][k]: target t's rows [0, endRow[t][k]) are made once bands 0 .. k are.
  std::vector<std::vector<int64_t>> endRow;
  std::unique_ptr<std::atomic<int>[]> state;

  // Band k: every target makes the rows whose spans start in its source rows, the
  // targets taking turns every few source rows.
  void makeBand(int64_t k) {
    const Image& source = made[0].plan->source;
    const int64_t low = source.height * k / bands, high = source.height * (k + 1) / bands;
    auto values = scale::fresh<scale::Float4>(size_t(source.width));
    auto sums = scale::fresh<uint16_t>(size_t(source.width) * 4);
    std::vector<int64_t> next(made.size());
    for (size_t t = 0; t < made.size(); ++t) next[t] = k ? endRow[t][size_t(k - 1)] : 0;
    for (int64_t step = low; step < high; step += scale::FUSED_STEP_ROWS) {
      const int64_t stepEnd = std::min(high, step + scale::FUSED_STEP_ROWS);
      for (size_t t = 0; t < made.size(); ++t) {
        const Plan& plan = *made[t].plan;
        const int64_t end = endRow[t][size_t(k)];
        for (; next[t] < end; ++next[t]) {
          if (step + scale::FUSED_STEP_ROWS < high &&
              scale::spanOf(next[t], source.height, plan.height).first >= stepEnd)
            break;
          scale::columnRow(plan, next[t], values.get(), sums.get());
        }
      }
    }
  }

  void run(size_t k) {
    try {
      makeBand(int64_t(k));
      state[k].store(MADE, std::memory_order_release);
    } catch (...) {
      state[k].store(FAILED, std::memory_order_release);
    }
  }

  // Waits until rows [0, count) of target t are made; false when a band making them failed.
  bool waitForRows(size_t t, int64_t count) const {
    for (int64_t k = 0; k < bands; ++k) {
      const int64_t first = k ? endRow[t][size_t(k - 1)] : 0;
      if (first >= count) break;
      if (endRow[t][size_t(k)] == first) continue;  // the band makes none of this target's rows
      int seen;
      kestrovan::SpinWindow look(YIELD_FOR);
      while ((seen = state[k].load(std::memory_order_acquire)) == RUNNING)
        if (!look.yieldWithin()) std::this_thread::sleep_for(SLEEP_BETWEEN_LOOKS);
      if (seen == FAILED) return false;
    }
    return true;
  }
};

}  // namespace

std::optional<ScalingPass> scalingPass(const Image& source,
                                       const std::vector<TargetSize>& sizes) {
  if (sizes.empty()) return std::nullopt;
  for (const TargetSize& size : sizes)
    if (!scale::scalable(source, size.width, size.height) ||
        !scale::summedByColumns(source, size.width, size.height))
      return std::nullopt;

  auto pass = std::make_shared<Pass>();
  pass->made.resize(sizes.size());
  for (size_t t = 0; t < sizes.size(); ++t)
    scale::prepare(pass->made[t], source, sizes[t].width, sizes[t].height);
  // Bands of about BAND_BYTES of source rows, at least a few per thread: a thread that
  // is put aside (the display server needs a core while the rows arrive) then holds up
  // only a short stretch of rows that the others wait for.
  const int64_t bandRows = std::max<int64_t>(
      scale::FUSED_STEP_ROWS, int64_t(BAND_BYTES / std::max<size_t>(source.stride, 1)));
  pass->bands = std::clamp<int64_t>((source.height + bandRows - 1) / bandRows,
                                    std::min<int64_t>(int64_t(parallelJobs() * scale::BANDS_PER_THREAD),
                                                      source.height),
                                    source.height);
  pass->state = std::make_unique<std::atomic<int>[]>(size_t(pass->bands));
  pass->endRow.resize(sizes.size());
  for (size_t t = 0; t < sizes.size(); ++t)
    for (int64_t k = 0; k < pass->bands; ++k)
      pass->endRow[t].push_back(
          scale::firstRowFrom(*pass->made[t].plan, source.height * (k + 1) / pass->bands));

  ScalingPass result;
  for (size_t t = 0; t < sizes.size(); ++t) {
    // The pass keeps every target's pixels; each image keeps the whole pass alive.
    std::shared_ptr<uint8_t[]> pixels = pass->made[t].pixels;
    Image image = scale::finished(pass->made[t]);
    pass->made[t].pixels = std::move(pixels);
    image.owner = std::shared_ptr<const void>(pass, image.pixels);
    image.waitForRows = [pass, t](int64_t count) { return pass->waitForRows(t, count); };
    result.images.push_back(std::move(image));
  }
  result.jobs = size_t(pass->bands);
  result.run = [pass](size_t k) { pass->run(k); };
  result.jobMaking = [pass](size_t t, int64_t rows) {
    size_t k = 0;
    while (k + 1 < size_t(pass->bands) && pass->endRow[t][k] < rows) ++k;
    return k;
  };
  return result;
}

std::vector<std::optional<Image>> scaleImages(const Image& source,
                                                        const std::vector<TargetSize>& sizes) {
  std::vector<std::optional<Image>> scaled(sizes.size());
  std::optional<ScalingPass> pass;
  if (sizes.size() > 1) pass = scalingPass(source, sizes);
  if (!pass) {
    for (size_t k = 0; k < sizes.size(); ++k)
      scaled[k] = scaleImage(source, sizes[k].width, sizes[k].height);
    return scaled;
  }
  runJobs(pass->jobs, pass->run);
  for (size_t k = 0; k < sizes.size(); ++k) {
    if (!rowsIn(pass->images[k], pass->images[k].height)) throw std::bad_alloc();
    pass->images[k].waitForRows = nullptr;  // every row is in
    scaled[k] = std::move(pass->images[k]);
  }
  return scaled;
}

}  // namespace computer
