// SPDX-License-Identifier: MIT
// writePNG: every file decodes with zlib (the test's own reader) to exactly the pixels
// given, whatever the content, width and byte order; each kind of picture gets the
// filters that suit it; pictures made in one batch are compressed only from made rows.
#include "computer/image/png_writer.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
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
using testing_support::PICTURES;
using testing_support::Picture;
using testing_support::Rgb;
using testing_support::text;
using testing_support::texture;

// How many pixels of a PNG file of width x height differ from the picture (all when it
// is missing or does not decode).
int64_t wrongPixels(const std::optional<std::vector<uint8_t>>& bytes, int64_t width,
                    int64_t height, const Colour& colour) {
  if (!bytes) return width * height;
  auto png = testing_support::decodePNG(*bytes);
  if (!png || png->colourType != 2 || png->width != uint32_t(width) ||
      png->height != uint32_t(height))
    return width * height;
  int64_t wrong = 0;
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      Rgb want = colour(x, y);
      auto got = png->at(uint32_t(x), uint32_t(y));
      wrong += got.r != want.r || got.g != want.g || got.b != want.b;
    }
  return wrong;
}

// The same for the file writePNG makes of `image`.
int64_t wrongPixels(const Image& image, const Colour& colour) {
  return wrongPixels(writePNG(image), image.width, image.height, colour);
}

TEST(PNGWriterTest, EveryPictureDecodesToExactlyItsPixelsAtAnyWidthAndByteOrder) {
  // Odd and tiny widths, one row, a tall one-pixel column, and sizes over several bands.
  const std::pair<int64_t, int64_t> sizes[] = {{1, 1},   {1, 1000}, {3, 7},    {7, 3},
                                               {7, 300}, {333, 1},  {301, 257}, {1000, 200}};
  for (const Picture& picture : PICTURES)
    for (auto [width, height] : sizes)
      for (PixelFormat format : {PixelFormat::Bgrx, PixelFormat::Rgbx})
        EXPECT_EQ(wrongPixels(makeImage(width, height, picture.colour, format), picture.colour), 0)
            << picture.name << " " << width << "x" << height
            << (format == PixelFormat::Bgrx ? " Bgrx" : " Rgbx");
}

// Shading with a little grain, changing fast from row to row: a photo whose rows the
// row above predicts badly.
Rgb photo(int64_t x, int64_t y) {
  double shade = 128 + 90 * std::sin(double(y) / 3) + double(x % 512) / 16;
  int grain = int(mix(x, y) % 5) - 2;
  return {uint8_t(shade + grain), uint8_t(shade * 0.8 + grain), uint8_t(255 - shade + grain)};
}

// Fine stripes under slowly changing light, as in a photo of wood: residuals mostly 0
// and 1, whose short probed matches do not pay, so that strips go without probes.
Rgb shadedStripes(int64_t x, int64_t y) {
  double stripe = 80 + 60 * std::sin(double(x) / 5), light = 0.6 + 0.4 * std::cos(double(y - 150) / 200);
  double v = stripe * light;
  return {uint8_t(v), uint8_t(v * 0.7), uint8_t(v * 0.45)};
}

TEST(PNGWriterTest, EachKindOfPictureGetsTheFiltersThatSuitItAndDecodesExactly) {
  // Which filters a picture's rows may take, and one of which must appear: interface-like
  // pictures keep "up" (runs), shading takes the filters of small residuals, a texture
  // repeating at a shift takes Sub, noise any of them. Tiny, odd and huge sizes, rows
  // longer than the coder's strips (12000 pixels) included.
  const uint8_t NONE = 1 << 0, SUB = 1 << 1, UP = 1 << 2, AVERAGE = 1 << 3, PAETH = 1 << 4;
  struct Case {
    const char* name;
    Colour colour;
    uint8_t allowed, wanted;  // filter types as bits: those it may take, one it must
  } cases[] = {
      {"flat", PICTURES[0].colour, UP | SUB, UP},  // Sub for the first row
      {"text", text, UP | SUB | AVERAGE | PAETH, UP},
      {"photo-like", photo, SUB | UP | AVERAGE | PAETH, SUB | AVERAGE | PAETH},
      {"texture", texture, SUB | UP | AVERAGE | PAETH, SUB},
      {"noise", noise, SUB | UP | AVERAGE | PAETH, 0},
      {"shaded stripes", shadedStripes, SUB | UP | AVERAGE | PAETH, 0},
  };
  const std::pair<int64_t, int64_t> sizes[] = {{1, 1}, {3, 5}, {1001, 7}, {1920, 300}, {12000, 40}};
  for (const Case& c : cases)
    for (auto [width, height] : sizes) {
      Image image = makeImage(width, height, c.colour);
      auto bytes = writePNG(image);
      ASSERT_TRUE(bytes) << c.name;
      auto png = testing_support::decodePNG(*bytes);
      ASSERT_TRUE(png) << c.name << " " << width << "x" << height;
      EXPECT_EQ(wrongPixels(bytes, width, height, c.colour), 0) << c.name << " " << width << "x" << height;
      uint8_t used = 0;
      for (uint8_t filter : png->filters) used |= uint8_t(1 << filter);
      EXPECT_EQ(used & ~(c.allowed | NONE), 0) << c.name << " " << width << "x" << height;
      // What must appear is looked for where the rows are wide and many enough to show it
      // (and short enough to be filtered whole).
      if (width == 1920 && c.wanted) {
        EXPECT_NE(used & c.wanted, 0) << c.name << " " << width << "x" << height;
      }
    }
}

TEST(PNGWriterTest, LongRunsAcrossRowsBandsAndTheLongestMatchDecodeExactly) {
  // Rows of 258 bytes of pixels and either side of it, of twice that, and one far longer
  // than the coder's strips; flat areas whose runs cross every row and band edge, and a
  // flat area broken by single changed pixels at and around the longest match.
  Colour flatWithDots = [](int64_t x, int64_t y) {
    bool dot = (x == 85 || x == 86 || x == 172) && y % 5 == 1;
    return dot ? Rgb{1, 2, 3} : Rgb{200, 200, 200};
  };
  Colour stripes = [](int64_t, int64_t y) { return y % 64 < 32 ? Rgb{0, 0, 0} : Rgb{9, 9, 9}; };
  for (int64_t width : {85, 86, 87, 171, 172, 173, 12000})
    for (const Colour& colour : {flatWithDots, stripes})
      EXPECT_EQ(wrongPixels(makeImage(width, 260, colour), colour), 0) << width;
}

// Pictures whose rows are made by jobs of the same batch: each band is compressed only
// once its rows (and the row above it) are made, however the jobs are spread over the
// threads; a picture whose rows could not all be made is left out, the others written.
TEST(PNGWriterTest, PicturesMadeInTheSameBatchAreCompressedOnlyFromMadeRows) {
  struct Made {
    Image finished;
    std::vector<uint8_t> pixels;
    std::unique_ptr<std::atomic<int>[]> state;  // per making job: 0 running, 1 made, 2 failed
  };
  const int64_t jobs = 7;
  // Sizes over several bands, one of a few rows; rows are copied from a finished picture.
  const std::pair<int64_t, int64_t> sizes[] = {{300, 700}, {1000, 300}, {40, 3}};
  for (int64_t failing : {-1, 0, 3, 6}) {
    std::vector<Made> made(std::size(sizes));
    std::vector<Image> images;
    for (size_t p = 0; p < made.size(); ++p) {
      auto [width, height] = sizes[p];
      made[p].finished = makeImage(width, height, p % 2 ? text : noise);
      // Garbage until made: a band compressed too early cannot decode right.
      made[p].pixels.assign(size_t(width * height * 4), 0xA5);
      made[p].state = std::make_unique<std::atomic<int>[]>(size_t(jobs));
      Image image = made[p].finished;
      image.pixels = made[p].pixels.data();
      image.stride = size_t(width) * 4;
      image.owner = nullptr;
      image.waitForRows = [&made, p, height, jobs](int64_t count) {
        for (int64_t k = 0; k < jobs && k * height / jobs < count; ++k) {
          int seen;
          while ((seen = made[p].state[k].load()) == 0) std::this_thread::yield();
          if (seen == 2) return false;
        }
        return true;
      };
      images.push_back(image);
    }
    RowMaking making;
    making.jobs = size_t(jobs);
    making.run = [&](size_t k) {
      // Slow enough that a band not waiting for its rows would read them unmade.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (size_t p = 0; p < made.size(); ++p) {
        const Image& finished = made[p].finished;
        const int64_t first = int64_t(k) * finished.height / jobs;
        const int64_t end = int64_t(k + 1) * finished.height / jobs;
        // Picture 1 fails in job `failing`.
        if (p == 1 && int64_t(k) == failing) {
          made[p].state[k] = 2;
          continue;
        }
        for (int64_t y = first; y < end; ++y)
          std::memcpy(made[p].pixels.data() + size_t(y) * images[p].stride,
                      finished.pixels + size_t(y) * finished.stride, images[p].stride);
        made[p].state[k] = 1;
      }
    };
    making.jobMaking = [&](size_t p, int64_t rows) {
      const int64_t height = made[p].finished.height;
      int64_t k = 0;
      while ((k + 1) * height / jobs < rows) ++k;
      return size_t(k);
    };
    std::vector<PictureToWrite> pictures;
    for (const Image& image : images) pictures.push_back({&image, {}});
    auto files = writePNGs(pictures, making);
    ASSERT_EQ(files.size(), images.size());
    for (size_t p = 0; p < images.size(); ++p) {
      if (p == 1 && failing >= 0) {
        EXPECT_FALSE(files[p]) << "rows that could not be made, job " << failing;
        continue;
      }
      EXPECT_EQ(wrongPixels(files[p], images[p].width, images[p].height, p % 2 ? text : noise), 0)
          << "picture " << p << ", failing job " << failing;
    }
  }
}

}  // namespace
}  // namespace computer
