// A PNG row's filter chosen by cheap measures (residual sizes, repeats of the row above) and the
// row filtered with it. Any thread: kernels are pure over the caller's buffers; a chooser is one band's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "computer/image/image.h"

namespace computer {

// PNG filter types.
enum class RowFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// `width` pixels of a row (32-bit pixels in blue-green-red or red-green-blue order) as
// the RGB residuals of `filter`, against the row above (none: a row of zeros). May
// write up to 32 bytes past the end.
void filterRowWith(RowFilter filter, const uint8_t* line, const uint8_t* above, size_t width,
                   bool bgrx, uint8_t* out);

// The sum over a row's residual bytes of their magnitude as signed bytes, for each of
// Sub, Up, Average and Paeth (indexed by type - 1).
struct FilterCosts {
  uint64_t cost[4];
};
// The costs of a row, from every pixel (`sparse` false: exact), or from a quarter of
// them (one run of 8 pixels in 4), which is enough to compare the filters.
using MeasureFilters = FilterCosts (*)(const uint8_t* line, const uint8_t* above, size_t width,
                                       bool sparse);

// A row's "up" residuals written to `out` (as filterRowWith writes them; up to 32 bytes
// past the end), and the sum of their magnitudes, in the same pass.
using FilterUp = uint64_t (*)(const uint8_t* line, const uint8_t* above, size_t width, bool bgrx,
                              uint8_t* out);

// How many of `count` bytes are 0.
using CountZeros = size_t (*)(const uint8_t* bytes, size_t count);

struct FilterChoiceKernels {
  MeasureFilters measure;
  FilterUp filterUp;
  CountZeros countZeros;
};

// The fastest kernels this processor has (AVX2 where present).
FilterChoiceKernels pickFilterChoiceKernels();

// The filter of least cost; ties go to the earlier type.
RowFilter cheapestFilter(const FilterCosts& costs);

// How much of a row a match finder would find in the row above under Sub and under Up:
// the share (0 to 1) of the row's residual pixel pairs that occur among the row
// above's. In textured pictures whose texture repeats from row to row at a shift, most
// of a Sub-filtered row is found in the row before, although other filters leave
// smaller residuals; interface pictures repeat under either filter.
struct RepeatShares {
  double sub = 0, up = 0;
};
// Rows of 32-bit pixels: the row, the one above and the one above that (each may be
// null: no share is measured without the rows it needs).
RepeatShares repeatShares(const uint8_t* line, const uint8_t* above, const uint8_t* aboveAbove,
                          size_t width);

// Chooses each row's filter, row after row of one band, and filters it. "Up" when its
// residuals are small (an interface row, mostly the row above again: runs, coded
// fastest). Else, in a textured row (few "up" residuals 0), Sub when Sub finds far more
// of the row in the row above (a texture repeating from row to row at a shift: its
// matches outweigh the smaller residuals of the other filters; weighed once every few
// textured rows). Else the filter of least residuals, when it halves Up's: "up" keeps
// the repeats of interface rows.
class RowFilterChooser {
 public:
  // Filters row `y` of `image` (the rows above it are read) into `out` (3 * width bytes;
  // up to 32 more may be written) and returns the filter it took.
  RowFilter filterRow(const Image& image, int64_t y, uint8_t* out);

 private:
  FilterChoiceKernels kernels_ = pickFilterChoiceKernels();
  bool subChosen_ = false;
  int64_t texturedUntilCheck_ = 0;
};

}  // namespace computer
