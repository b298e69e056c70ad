// scaleImage against a reference computed here in doubles: exact area averages when
// shrinking (sharp edges, non-integral ratios, down to one pixel), linear interpolation
// between pixel centres when enlarging, and both at once.
#include "computer/image/scale_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace computer {
namespace {


// A picture with sharp edges in both directions: one-pixel lines, blocks of odd sizes,
// a diagonal and noise, different in each channel. Rows padded past their pixels.
Image sharpPicture(int64_t width, int64_t height, PixelFormat format) {
  size_t stride = size_t(width) * 4 + 20;
  auto buffer = std::make_shared<std::vector<uint8_t>>(stride * size_t(height), 0xAB);
  uint32_t noise = 12345;
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      uint8_t r = (x % 7 == 0 || y % 5 == 0) ? 255 : 0;
      uint8_t g = ((x / 13 + y / 11) % 2) ? 230 : 20;
      uint8_t b = std::abs(x - 3 * y) < 4 ? 0 : uint8_t(noise >> 24);
      uint8_t* p = buffer->data() + size_t(y) * stride + size_t(x) * 4;
      bool bgrx = format == PixelFormat::Bgrx;
      p[0] = bgrx ? b : r, p[1] = g, p[2] = bgrx ? r : b, p[3] = 0x11;
    }
  Image image;
  image.width = width, image.height = height, image.stride = stride, image.format = format;
  image.pixels = buffer->data();
  image.owner = buffer;
  return image;
}

// Weights of the source pixels behind target pixel i of an axis from `source` to
// `target` pixels: the covered share of each source pixel when shrinking, linear
// interpolation between the nearest source centres (edges repeated) when enlarging.
std::vector<std::pair<int64_t, double>> weights(int64_t i, int64_t source, int64_t target) {
  std::vector<std::pair<int64_t, double>> out;
  if (target < source) {
    double scale = double(source) / double(target);
    double low = double(i) * scale, high = double(i + 1) * scale;
    for (int64_t x = int64_t(std::floor(low)); double(x) < high && x < source; ++x) {
      double covered = std::min(high, double(x + 1)) - std::max(low, double(x));
      if (covered > 1e-12) out.push_back({x, covered / scale});
    }
    return out;
  }
  double centre = (double(i) + 0.5) * double(source) / double(target) - 0.5;
  centre = std::clamp(centre, 0.0, double(source - 1));
  int64_t left = int64_t(std::floor(centre));
  int64_t right = std::min(left + 1, source - 1);
  double t = centre - double(left);
  out.push_back({left, 1 - t});
  out.push_back({right, t});
  return out;
}

uint8_t channel(const Image& image, int64_t x, int64_t y, int c) {
  const uint8_t* p = image.pixels + size_t(y) * image.stride + size_t(x) * 4;
  int index = image.format == PixelFormat::Bgrx && c != 1 ? 2 - c : c;  // c: 0 red, 1 green, 2 blue
  return p[index];
}

// The largest difference, over every pixel and channel, between `scaled` and the
// reference scaling of `source`.
int worstDifference(const Image& source, const Image& scaled) {
  int worst = 0;
  std::vector<std::vector<std::pair<int64_t, double>>> across(size_t(scaled.width));
  for (int64_t i = 0; i < scaled.width; ++i) across[size_t(i)] = weights(i, source.width, scaled.width);
  for (int64_t j = 0; j < scaled.height; ++j) {
    auto down = weights(j, source.height, scaled.height);
    for (int64_t i = 0; i < scaled.width; ++i)
      for (int c = 0; c < 3; ++c) {
        double want = 0;
        for (auto [y, wy] : down)
          for (auto [x, wx] : across[size_t(i)]) want += wy * wx * channel(source, x, y, c);
        // A mean exactly half way between two levels may be rounded either way: the
        // reference's own rounding (below 1e-9) is not taken for a difference.
        worst = std::max(worst, int(std::ceil(std::abs(channel(scaled, i, j, c) - want) - 0.5 - 1e-9)));
      }
  }
  return worst;
}

TEST(ScaleImageTest, ShrinkingIsTheExactAreaAverageWithinOneLevel) {
  // Widths 1.5x, 3x, 4.8x, 9.6x, 30x and 1920x smaller, with heights to match or not.
  struct Case {
    int64_t width, height;
  } cases[] = {{1280, 320}, {640, 160}, {400, 100}, {200, 50}, {64, 16}, {1, 1},
               {64, 3},  // a target a few rows high: the source rows are shared out
               {1, 480}, {1919, 479},
               // whole factors on both axes, summed as integers: 2x2, 8x3, 16x16 (the
               // largest box whose sums fit 16 bits here), and whole on one axis only
               {960, 240}, {240, 160}, {120, 30}, {640, 320}, {960, 7}};
  for (PixelFormat format : {PixelFormat::Bgrx, PixelFormat::Rgbx}) {
    Image source = sharpPicture(1920, 480, format);
    for (const Case& c : cases) {
      std::optional<Image> scaled = scaleImage(source, c.width, c.height);
      ASSERT_TRUE(scaled);
      ASSERT_EQ(scaled->width, c.width);
      ASSERT_EQ(scaled->height, c.height);
      EXPECT_EQ(scaled->format, format);
      EXPECT_LE(worstDifference(source, *scaled), 1) << c.width << "x" << c.height;
    }
  }
}

TEST(ScaleImageTest, ThreeHalvesShrinksAreTheExactAreaAverageRounded) {
  // Exactly 3:2 on both axes is made with integer weights: every level is the rounded
  // mean, with no slack. Widths of one pair, of pairs left over after the wide steps,
  // and the usual 1920 to 1280.
  struct Case {
    int64_t sourceWidth, sourceHeight;
  } cases[] = {{3, 3}, {6, 9}, {9, 3}, {15, 6}, {21, 9}, {27, 12}, {1920, 96}};
  for (PixelFormat format : {PixelFormat::Bgrx, PixelFormat::Rgbx})
    for (const Case& c : cases) {
      Image source = sharpPicture(c.sourceWidth, c.sourceHeight, format);
      std::optional<Image> scaled = scaleImage(source, c.sourceWidth / 3 * 2, c.sourceHeight / 3 * 2);
      ASSERT_TRUE(scaled);
      EXPECT_EQ(worstDifference(source, *scaled), 0) << c.sourceWidth << "x" << c.sourceHeight;
    }
}

TEST(ScaleImageTest, ShrinksBySmallWholeRatiosAreTheExactAreaAverageRounded) {
  // Both axes shrinking by ratios of whole numbers no larger than 257 are made with
  // integer weights: every level is the rounded mean, with no slack. 4.8x (the usual
  // preview), 3.2x, 30x, 48:25 across with 1.5x down, 7:3, targets narrower than the
  // wide steps, and the largest span of units (257), whose column sums fill 16 bits.
  struct Case {
    int64_t sourceWidth, sourceHeight, width, height;
  } cases[] = {{1920, 480, 400, 100}, {1280, 320, 400, 100}, {1920, 480, 64, 16},
               {1920, 96, 1000, 64},  {7, 14, 3, 6},          {21, 10, 9, 2},
               {257, 257, 1, 1},      {257, 257, 2, 1},       {514, 20, 2, 3}};
  for (PixelFormat format : {PixelFormat::Bgrx, PixelFormat::Rgbx})
    for (const Case& c : cases) {
      Image source = sharpPicture(c.sourceWidth, c.sourceHeight, format);
      for (bool oneThread : {false, true}) {
        std::optional<Image> scaled = oneThread ? scaleImageOnThisThread(source, c.width, c.height)
                                                : scaleImage(source, c.width, c.height);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(worstDifference(source, *scaled), 0)
            << c.sourceWidth << "x" << c.sourceHeight << " to " << c.width << "x" << c.height;
      }
    }
}

TEST(ScaleImageTest, EnlargingInterpolatesBetweenPixelCentres) {
  struct Case {
    int64_t sourceW, sourceH, width, height;
  } cases[] = {
      {2, 1, 16, 3},     // a ramp from black to white, edges held
      {3, 2, 7, 5},      // non-integral factors
      {5, 4, 5, 9},      // one axis unchanged
      {1, 1, 4, 4},      // one pixel fills everything
      {9, 7, 40, 33},
      {40, 30, 20, 90},  // narrower and taller at once
      {1920, 480, 64, 2000},  // much taller than wide: resampled across first
  };
  for (const Case& c : cases) {
    Image source = sharpPicture(c.sourceW, c.sourceH, PixelFormat::Bgrx);
    std::optional<Image> scaled = scaleImage(source, c.width, c.height);
    ASSERT_TRUE(scaled);
    EXPECT_LE(worstDifference(source, *scaled), 1)
        << c.sourceW << "x" << c.sourceH << " to " << c.width << "x" << c.height;
  }
}

// Several sizes made together give each the very pixels it gets alone: sizes that share
// one pass over the source (the target rows of each band of source rows, in turns),
// and sets with a size that cannot (a few rows high, or resampled across first).
TEST(ScaleImageTest, SizesMadeTogetherOrOnOneThreadMatchEachMadeAlone) {
  const std::vector<std::vector<TargetSize>> sets = {
      {{1280, 720}, {400, 225}},            // the usual capture and preview
      {{400, 225}, {1280, 720}, {64, 36}},  // three, the smaller first
      {{1919, 1079}, {1, 1}},               // a span of one row and one of every row
      {{2000, 1300}, {300, 200}},           // one enlarged, one shrunk
      {{640, 360}, {64, 2}},                // a target a few rows high
      {{640, 360}, {64, 3000}},             // a target resampled across first
      {{0, 5}, {320, 180}},                 // an empty size among them
  };
  Image source = sharpPicture(1920, 1080, PixelFormat::Rgbx);
  for (const auto& sizes : sets) {
    std::vector<std::optional<Image>> together = scaleImages(source, sizes);
    ASSERT_EQ(together.size(), sizes.size());
    for (size_t k = 0; k < sizes.size(); ++k) {
      std::optional<Image> alone = scaleImage(source, sizes[k].width, sizes[k].height);
      ASSERT_EQ(bool(together[k]), bool(alone)) << sizes[k].width << "x" << sizes[k].height;
      if (!alone) continue;
      ASSERT_EQ(together[k]->width, alone->width);
      ASSERT_EQ(together[k]->height, alone->height);
      EXPECT_EQ(together[k]->format, alone->format);
      const size_t bytes = size_t(alone->width) * size_t(alone->height) * 4;
      EXPECT_EQ(std::vector<uint8_t>(together[k]->pixels, together[k]->pixels + bytes),
                std::vector<uint8_t>(alone->pixels, alone->pixels + bytes))
          << sizes[k].width << "x" << sizes[k].height;
      std::optional<Image> oneThread =
          scaleImageOnThisThread(source, sizes[k].width, sizes[k].height);
      ASSERT_TRUE(oneThread);
      EXPECT_EQ(std::vector<uint8_t>(oneThread->pixels, oneThread->pixels + bytes),
                std::vector<uint8_t>(alone->pixels, alone->pixels + bytes))
          << sizes[k].width << "x" << sizes[k].height << " on one thread";
    }
  }
}

TEST(ScaleImageTest, EmptySizesAndSourcesGiveNothing) {
  Image source = sharpPicture(8, 8, PixelFormat::Bgrx);
  EXPECT_FALSE(scaleImage(source, 0, 4));
  EXPECT_FALSE(scaleImage(source, 4, -1));
  Image empty;
  EXPECT_FALSE(scaleImage(empty, 4, 4));
}

}  // namespace
}  // namespace computer
