// Shrinks by small whole ratios in integers: spans of whole units and the row kernels that
// weigh by them, each pixel the exactly rounded area mean. Any thread; callers own buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace computer::scale {

// The most units a target pixel may span along an axis: a column sum of that many
// units of 255 still fits 16 bits.
constexpr int64_t MAX_WHOLE_UNITS = 257;

// An axis shrunk from `source` to `target` pixels cut into the coarsest units that
// both kinds of pixel are whole numbers of: `perSource` to a source pixel, `perTarget`
// to a target pixel (source * perSource == target * perTarget).
struct WholeAxis {
  int64_t perSource = 1;
  int64_t perTarget = 1;
};

// The axis's units; none when it does not shrink or a target pixel spans more than
// MAX_WHOLE_UNITS of them (ratios such as 1080 to 563).
bool wholeAxis(int64_t source, int64_t target, WholeAxis* axis);

// How target pixel `index` draws on the source along such an axis: `count` pixels (at
// least 2, as a target pixel is wider than a source one) from `first`, weighed by the
// units each shares with it: `head` for the first, `tail` for the last and perSource
// for each one between them. The weights sum to perTarget.
struct WholeSpan {
  int64_t first = 0;
  int64_t count = 1;
  uint32_t head = 1;
  uint32_t tail = 0;
};

WholeSpan wholeSpan(int64_t index, const WholeAxis& axis);

// sums[i] = head * first[i] + tail * last[i] + middle * (the sum of middleCount rows,
// `stride` bytes apart from middleRows, at i), for i < count; middleCount may be 0. The
// weights sum to at most MAX_WHOLE_UNITS, so that every sum fits.
void weighRowsWhole(const uint8_t* first, uint16_t head, const uint8_t* last, uint16_t tail,
                    const uint8_t* middleRows, size_t stride, int64_t middleCount,
                    uint16_t middle, size_t count, uint16_t* sums);

// A target row of `targetWidth` 4-byte pixels from a row of column sums (4 per source
// pixel): pixel x the sum of its span's weights times the sums, divided by `divisor`
// (the weights down times the weights across, at most MAX_WHOLE_UNITS squared) and
// rounded half up.
void resampleWholeRow(const uint16_t* sums, const WholeSpan* spans, uint32_t perSource,
                      int64_t targetWidth, uint32_t divisor, uint8_t* out);

}  // namespace computer::scale
