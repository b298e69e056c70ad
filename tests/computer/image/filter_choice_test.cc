// SPDX-License-Identifier: MIT
// The row filters and their measure: every filter undoes (by the test's own reading of
// PNG's rules) to exactly the row, at any width and byte order; the measured costs are
// the magnitudes of the residuals the filters write; the repeat shares tell a texture
// repeating at a shift (Sub finds it) from interface rows (any filter finds them) and noise.
#include "computer/image/filter_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/png_decode.h"
#include "tests/support/test_image.h"
#include "tests/support/test_pictures.h"

namespace computer {
namespace {

using testing_support::Colour;
using testing_support::makeImage;
using testing_support::mix;
using testing_support::noise;
using testing_support::Rgb;
using testing_support::texture;

// Smooth shading with a little grain: what a photo's rows look like.
Rgb photo(int64_t x, int64_t y) {
  double shade = 128 + 60 * std::sin(double(x) / 37) * std::cos(double(y) / 23);
  int grain = int(mix(x, y) % 5) - 2;
  return {uint8_t(shade + grain), uint8_t(shade * 0.8 + grain), uint8_t(255 - shade + grain)};
}

// Flat panels with text-like marks, the same from row to row within a panel.
Rgb panels(int64_t x, int64_t y) {
  if ((x / 7) % 3 == 0 && y % 16 < 10 && (mix(x / 7, y / 16) & 1)) return {20, 20, 30};
  return y < 40 ? Rgb{230, 230, 230} : Rgb{250, 250, 245};
}

const RowFilter FILTERS[] = {RowFilter::None, RowFilter::Sub, RowFilter::Up, RowFilter::Average,
                             RowFilter::Paeth};

const size_t WIDTHS[] = {1, 2, 3, 8, 9, 10, 16, 17, 33, 1001};

// Row y of the image filtered with `filter` (the row above it read when y > 0).
std::vector<uint8_t> filtered(RowFilter filter, const Image& image, int64_t y) {
  std::vector<uint8_t> out(3 * size_t(image.width) + 32, 0xEE);
  const uint8_t* line = image.pixels + size_t(y) * image.stride;
  filterRowWith(filter, line, y ? line - image.stride : nullptr, size_t(image.width),
                image.format == PixelFormat::Bgrx, out.data());
  out.resize(3 * size_t(image.width));
  return out;
}

TEST(FilterChoiceTest, EveryFilterUndoesToExactlyTheRowAtAnyWidthAndByteOrder) {
  for (RowFilter filter : FILTERS)
    for (size_t width : WIDTHS)
      for (PixelFormat format : {PixelFormat::Bgrx, PixelFormat::Rgbx}) {
        Image image = makeImage(int64_t(width), 3, noise, format);
        // Row 0 (no row above) and row 2, each after the row above it as the decoder has it.
        for (int64_t y : {0, 2}) {
          std::vector<uint8_t> scanlines;
          if (y) {
            scanlines.push_back(0);
            for (size_t x = 0; x < width; ++x) {
              Rgb c = noise(int64_t(x), y - 1);
              scanlines.insert(scanlines.end(), {c.r, c.g, c.b});
            }
          }
          scanlines.push_back(uint8_t(filter));
          std::vector<uint8_t> row = filtered(filter, image, y);
          scanlines.insert(scanlines.end(), row.begin(), row.end());
          auto pixels = testing_support::unfilterRows(scanlines, width, y ? 2 : 1, 3);
          ASSERT_TRUE(pixels);
          size_t wrong = 0;
          for (size_t x = 0; x < width; ++x) {
            Rgb c = noise(int64_t(x), y);
            const uint8_t* got = pixels->data() + (y ? 3 * width : 0) + 3 * x;
            wrong += got[0] != c.r || got[1] != c.g || got[2] != c.b;
          }
          EXPECT_EQ(wrong, 0u) << "filter " << int(filter) << ", width " << width << ", row " << y
                               << (format == PixelFormat::Bgrx ? " Bgrx" : " Rgbx");
        }
      }
}

uint64_t magnitudes(const std::vector<uint8_t>& residuals) {
  uint64_t sum = 0;
  for (uint8_t r : residuals) sum += r < 128 ? r : 256 - r;
  return sum;
}

TEST(FilterChoiceTest, MeasuredCostsAndSumsAreThoseOfTheResidualsWritten) {
  const FilterChoiceKernels kernels = pickFilterChoiceKernels();
  const Colour pictures[] = {noise, photo, panels};
  for (const Colour& colour : pictures)
    for (size_t width : WIDTHS)
      for (int64_t y : {0, 1}) {
        Image image = makeImage(int64_t(width), 2, colour);
        const uint8_t* line = image.pixels + size_t(y) * image.stride;
        FilterCosts costs = kernels.measure(line, y ? line - image.stride : nullptr, width, false);
        // Measured from part of the pixels: at most the whole row's.
        FilterCosts sparse = kernels.measure(line, y ? line - image.stride : nullptr, width, true);
        for (RowFilter filter : {RowFilter::Sub, RowFilter::Up, RowFilter::Average, RowFilter::Paeth}) {
          std::vector<uint8_t> row = filtered(filter, image, y);
          EXPECT_EQ(costs.cost[int(filter) - 1], magnitudes(row))
              << "filter " << int(filter) << ", width " << width << ", row " << y;
          EXPECT_LE(sparse.cost[int(filter) - 1], costs.cost[int(filter) - 1]);
          EXPECT_EQ(kernels.countZeros(row.data(), row.size()),
                    size_t(std::count(row.begin(), row.end(), 0)));
          if (filter != RowFilter::Up) continue;
          // The "up" kernel writes the same residuals and sums them on the way.
          std::vector<uint8_t> up(row.size() + 32);
          uint64_t sum = kernels.filterUp(line, y ? line - image.stride : nullptr, width, true,
                                          up.data());
          up.resize(row.size());
          EXPECT_EQ(up, row) << "width " << width << ", row " << y;
          EXPECT_EQ(sum, magnitudes(row)) << "width " << width << ", row " << y;
        }
      }
}

TEST(FilterChoiceTest, RepeatSharesTellATextureRepeatingAtAShiftFromInterfaceRowsAndNoise) {
  struct Case {
    const char* name;
    Colour colour;
    double minSub, maxSub, minUp, maxUp;
  } cases[] = {
      {"texture repeating at a shift", texture, 0.5, 1.0, 0.0, 0.2},
      {"interface panels", panels, 0.5, 1.0, 0.5, 1.0},
      {"noise", noise, 0.0, 0.05, 0.0, 0.05},
  };
  for (const Case& c : cases) {
    Image image = makeImage(1920, 40, c.colour);
    const uint8_t* line = image.pixels + 30 * image.stride;
    RepeatShares shares = repeatShares(line, line - image.stride, line - 2 * image.stride, 1920);
    EXPECT_GE(shares.sub, c.minSub) << c.name;
    EXPECT_LE(shares.sub, c.maxSub) << c.name;
    EXPECT_GE(shares.up, c.minUp) << c.name;
    EXPECT_LE(shares.up, c.maxUp) << c.name;
  }
  // Without the rows a share needs, none is claimed.
  Image image = makeImage(64, 3, texture);
  RepeatShares none = repeatShares(image.pixels, nullptr, nullptr, 64);
  EXPECT_EQ(none.sub, 0);
  EXPECT_EQ(none.up, 0);
}

}  // namespace
}  // namespace computer
