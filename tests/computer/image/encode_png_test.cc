// SPDX-License-Identifier: MIT
// encodePNG and encodePNGs: pixels survive either byte order and any stride, every kind
// of picture decodes exactly at any width, scaling averages and interpolates, and rows
// still arriving from another thread are waited for by every band and size.
#include "computer/image/encode_png.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "computer/image/png_writer.h"
#include "computer/image/scale_image.h"
#include "tests/support/arriving_image.h"
#include "tests/support/computer_standin.h"
#include "tests/support/png_decode.h"
#include "tests/support/test_image.h"

namespace computer {
namespace {

using testing_support::ArrivingImage;
using testing_support::DecodedPNG;
using testing_support::makeImage;
using testing_support::Rgb;

DecodedPNG decodedBytes(const std::optional<std::vector<uint8_t>>& bytes) {
  EXPECT_TRUE(bytes);
  auto png = bytes ? testing_support::decodePNG(*bytes) : std::nullopt;
  EXPECT_TRUE(png) << "not a PNG";
  return png.value_or(DecodedPNG{});
}

TEST(EncodePNGTest, RowsStillArrivingAreWaitedForByEveryBandAndSize) {
  // Tall and wide enough for several compressed bands and scaling bands per thread.
  const Image finished = makeImage(700, 900, [](int64_t x, int64_t y) {
    return Rgb{uint8_t(x ^ y), uint8_t(y * 7), uint8_t((x * y) >> 4)};
  });
  const std::vector<std::vector<TargetSize>> requests = {
      {{700, 900}},                 // compressed as it is
      {{700, 900}, {64, 48}},       // with a preview
      {{350, 450}, {100, 75}},      // both scaled, in one pass
      {{7, 2}},                     // a few rows: every thread sums a share of the source
      {{1400, 1800}},               // enlarged
  };
  for (const auto& sizes : requests) {
    // Each size scaled on its own and then compressed, nothing made while compressing.
    std::vector<std::optional<std::vector<uint8_t>>> expected;
    for (const TargetSize& size : sizes) {
      std::optional<Image> scaled = scaleImage(finished, size.width, size.height);
      ASSERT_TRUE(scaled);
      expected.push_back(writePNG(*scaled));
    }
    for (int64_t strip : {1, 37, 900}) {
      ArrivingImage arriving(finished, strip);
      auto made = encodePNGs(arriving.image, sizes);
      ASSERT_EQ(made.size(), expected.size());
      for (size_t k = 0; k < made.size(); ++k)
        EXPECT_EQ(decodedBytes(made[k]).rgb, decodedBytes(expected[k]).rgb)
            << sizes[k].width << "x" << sizes[k].height << " from strips of " << strip;
    }
  }
}

TEST(EncodePNGTest, PixelsSurviveInBothByteOrdersAndAnyStride) {
  // A picture tall enough to be compressed in several bands, with detail in every row.
  auto colour = [](int64_t x, int64_t y) {
    return Rgb{uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t((x ^ y) * 5)};
  };
  for (PixelFormat format : {PixelFormat::Bgrx, PixelFormat::Rgbx}) {
    Image image = makeImage(301, 700, colour, format);
    DecodedPNG png = decodedBytes(encodePNG(image, 301, 700));
    ASSERT_EQ(png.width, 301u);
    ASSERT_EQ(png.height, 700u);
    int wrong = 0;
    for (uint32_t y = 0; y < 700; ++y)
      for (uint32_t x = 0; x < 301; ++x) {
        Rgb want = colour(x, y);
        auto got = png.at(x, y);
        wrong += got.r != want.r || got.g != want.g || got.b != want.b;
      }
    EXPECT_EQ(wrong, 0) << (format == PixelFormat::Bgrx ? "Bgrx" : "Rgbx");
  }
}

TEST(EncodePNGTest, FlatGradientNoiseAndTextDecodeToExactlyTheirPixelsAtAnyWidth) {
  // Decoded with zlib by the test's own reader, independent of the writer. Heights
  // from one row to several bands; widths odd, tiny and not a multiple of the
  // writer's vector width.
  auto noise = [](int64_t x, int64_t y) {
    uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
    return Rgb{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
  };
  auto text = [](int64_t x, int64_t y) {
    // Dark strokes on a light page: short runs in lines, with blank gaps between lines.
    bool ink = (y % 14) < 9 && ((x * 7 + y * 3) % 11 < 3 || (x / 5 + y) % 9 == 0);
    return ink ? Rgb{30, 30, 40} : Rgb{250, 250, 245};
  };
  struct Picture {
    const char* name;
    std::function<Rgb(int64_t, int64_t)> colour;
  } pictures[] = {
      {"flat", [](int64_t, int64_t) { return Rgb{40, 90, 200}; }},
      {"gradient", [](int64_t x, int64_t y) { return Rgb{uint8_t(x), uint8_t(y), uint8_t(x + y)}; }},
      {"noise", noise},
      {"text", text},
  };
  for (const Picture& picture : pictures)
    for (int64_t width : {1, 3, 17, 333})
      for (int64_t height : {1, 129, 515}) {
        Image image = makeImage(width, height, picture.colour);
        DecodedPNG png = decodedBytes(encodePNG(image, width, height));
        ASSERT_EQ(png.width, uint32_t(width)) << picture.name;
        ASSERT_EQ(png.height, uint32_t(height)) << picture.name;
        int wrong = 0;
        for (int64_t y = 0; y < height; ++y)
          for (int64_t x = 0; x < width; ++x) {
            Rgb want = picture.colour(x, y);
            auto got = png.at(uint32_t(x), uint32_t(y));
            wrong += got.r != want.r || got.g != want.g || got.b != want.b;
          }
        EXPECT_EQ(wrong, 0) << picture.name << " " << width << "x" << height;
      }
}

TEST(EncodePNGTest, ShrinkingAveragesAreasAndEnlargingInterpolates) {
  // One-pixel black and white stripes halved: every pixel is grey, none black or white.
  Image stripes = makeImage(64, 64, [](int64_t x, int64_t y) {
    uint8_t v = (x + y) % 2 ? 255 : 0;
    return Rgb{v, v, v};
  });
  DecodedPNG half = decodedBytes(encodePNG(stripes, 32, 32));
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) ASSERT_NEAR(half.at(x, y).g, 128, 3) << x << "," << y;
  DecodedPNG odd = decodedBytes(encodePNG(stripes, 25, 7));  // non-integral factors
  for (uint32_t y = 1; y + 1 < 7; ++y)
    for (uint32_t x = 1; x + 1 < 25; ++x) ASSERT_NEAR(odd.at(x, y).g, 128, 20) << x << "," << y;

  // Black beside white, widened: a ramp with values in between, rising left to right.
  Image pair = makeImage(2, 1, [](int64_t x, int64_t) {
    uint8_t v = x ? 255 : 0;
    return Rgb{v, v, v};
  });
  DecodedPNG wide = decodedBytes(encodePNG(pair, 16, 3));
  EXPECT_EQ(wide.at(0, 1).g, 0);
  EXPECT_EQ(wide.at(15, 1).g, 255);
  int between = 0;
  for (uint32_t x = 1; x < 16; ++x) {
    EXPECT_GE(wide.at(x, 1).g, wide.at(x - 1, 1).g);
    between += wide.at(x, 1).g > 10 && wide.at(x, 1).g < 245;
  }
  EXPECT_GE(between, 4);

  // Solid colours stay exact whatever the scale, down to a single pixel of a big
  // screen (where the weights of one pass would round to nothing).
  Image solid = standin::solidImage(2000, 1500, 12, 200, 99, PixelFormat::Rgbx);
  for (auto [w, h] : {std::pair{2000, 1500}, {7, 5}, {2500, 3}, {1, 1}, {1, 1500}}) {
    DecodedPNG png = decodedBytes(encodePNG(solid, w, h));
    ASSERT_EQ(png.width, uint32_t(w));
    auto p = png.at(uint32_t(w) - 1, uint32_t(h) - 1);
    EXPECT_EQ(p.r, 12);
    EXPECT_EQ(p.g, 200);
    EXPECT_EQ(p.b, 99);
  }
}

}  // namespace
}  // namespace computer
