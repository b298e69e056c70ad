// SPDX-License-Identifier: MIT
// The screen-content coder: bands coded apart join into one deflate stream that zlib
// inflates to exactly the filtered rows, with the right checksums, across the window's
// reach and many blocks; the wide kernels leave no register state behind.
#include "computer/image/screen_deflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/deflate_check.h"
#include "tests/support/png_decode.h"
#include "tests/support/test_image.h"
#include "tests/support/test_pictures.h"

namespace computer {
namespace {

using testing_support::Colour;
using testing_support::makeImage;
using testing_support::noise;
using testing_support::PICTURES;
using testing_support::Picture;
using testing_support::Rgb;
using testing_support::text;
using testing_support::inflated;
using testing_support::pictureRgb;

// Bands coded apart and joined as they are: a failure when zlib cannot inflate them,
// a band's checksum or byte count is wrong, or the scanlines do not undo to exactly the
// picture's pixels.
::testing::AssertionResult bandsJoin(const Image& image, const std::vector<int64_t>& cuts,
                                     const Colour& colour) {
  std::vector<uint8_t> stream;
  std::vector<DeflatedRows> bands;
  const size_t rowBytes = size_t(1 + 3 * image.width);
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    bands.push_back(deflateScreenRows(image, cuts[k], cuts[k + 1], k + 2 == cuts.size()));
    stream.insert(stream.end(), bands.back().bytes.get(), bands.back().bytes.get() + bands.back().size);
  }
  std::string why;
  auto scanlines = inflated(stream, rowBytes * size_t(image.height), &why);
  if (!scanlines) return ::testing::AssertionFailure() << why;
  if (scanlines->size() != rowBytes * size_t(image.height))
    return ::testing::AssertionFailure() << scanlines->size() << " scanline bytes";
  size_t offset = 0;
  for (size_t k = 0; k < bands.size(); ++k) {
    if (bands[k].filteredSize != size_t(cuts[k + 1] - cuts[k]) * rowBytes)
      return ::testing::AssertionFailure() << "band " << k << " byte count";
    if (bands[k].adler != libdeflate_adler32(1, scanlines->data() + offset, bands[k].filteredSize))
      return ::testing::AssertionFailure() << "band " << k << " checksum";
    offset += bands[k].filteredSize;
  }
  auto pixels = testing_support::unfilterRows(*scanlines, size_t(image.width), size_t(image.height), 3);
  if (!pixels) return ::testing::AssertionFailure() << "a row's filter type is not one of PNG's";
  if (*pixels != pictureRgb(image, colour)) return ::testing::AssertionFailure() << "different pixels";
  return ::testing::AssertionSuccess();
}

TEST(ScreenDeflateTest, BandsCutAnywhereJoinIntoOneStream) {
  // One-row bands, a band at the picture's top, bands that start inside runs and inside
  // repeated glyphs; every band but the last ends open on a byte boundary.
  for (const Picture& picture : PICTURES) {
    Image image = makeImage(97, 140, picture.colour);
    for (const std::vector<int64_t>& cuts :
         std::vector<std::vector<int64_t>>{{0, 140}, {0, 1, 140}, {0, 1, 2, 3, 140}, {0, 70, 71, 140}})
      EXPECT_TRUE(bandsJoin(image, cuts, picture.colour)) << picture.name << " cut at " << cuts[1];
  }
}

TEST(ScreenDeflateTest, ReachesBackAsFarAsTheWindowAndNoFurther) {
  // Noise rows that repeat every other row: each filtered row equals the one two rows
  // up, exactly the deflate window away (16384-byte rows) or just beyond it.
  for (int64_t width : {5461, 5462}) {
    Colour alternating = [](int64_t x, int64_t y) { return noise(x, y % 2); };
    Image image = makeImage(width, 8, alternating);
    EXPECT_TRUE(bandsJoin(image, {0, 3, 8}, alternating)) << width;
  }
}

TEST(ScreenDeflateTest, LongBandsOverManyBlocksAndWindowSlides) {
  // Far more literals and matches than one block holds, on a band wider and longer
  // than the coder's window: noise beside text beside flat.
  Colour mixed = [](int64_t x, int64_t y) {
    return x < 400 ? noise(x, y) : x < 900 ? text(x, y) : Rgb{12, 34, 56};
  };
  Image image = makeImage(1200, 400, mixed);
  EXPECT_TRUE(bandsJoin(image, {0, 250, 400}, mixed));
}

TEST(ScreenDeflateTest, InterfacePicturesComeOutSmallerThanZlibsLazyMatching) {
  // Glyphs beside flat panels are where the thorough search pays. The coder's stream is
  // held against zlib's level 4 (the first of its levels that weighs the next byte's
  // match before taking one) on the very same scanlines, in one band and in four.
  Colour panels = [](int64_t x, int64_t y) {
    return x % 600 < 420 ? text(x, y) : Rgb{uint8_t(200 + y / 40), 205, 210};
  };
  Image image = makeImage(1500, 500, panels);
  DeflatedRows whole = deflateScreenRows(image, 0, image.height, true);
  std::vector<uint8_t> stream(whole.bytes.get(), whole.bytes.get() + whole.size);
  std::string why;
  auto scanlines = inflated(stream, whole.filteredSize, &why);
  ASSERT_TRUE(scanlines) << why;
  uLongf zlibSize = compressBound(uLong(scanlines->size()));
  std::vector<uint8_t> zlibStream(zlibSize);
  ASSERT_EQ(Z_OK, compress2(zlibStream.data(), &zlibSize, scanlines->data(),
                            uLong(scanlines->size()), 4));
  // zlib's stream has 6 bytes of header and checksum that raw blocks do not.
  EXPECT_LT(whole.size, zlibSize - 6);
  size_t banded = 0;
  for (int64_t k = 0; k < 4; ++k)
    banded += deflateScreenRows(image, 125 * k, 125 * (k + 1), k == 3).size;
  EXPECT_LT(banded, zlibSize - 6);
}

TEST(ScreenDeflateTest, WhatFollowsAGrainyPhotoIsStillSearched) {
  // Grain where probing for matches finds nothing, so that it stops, above two kinds of
  // content that need matches: a tiled texture (grain repeating every 37 pixels along
  // the row), whose probes start again a few strips on, and text, searched thoroughly
  // from its first strip. Coded whole and in bands, each inflates exactly; the content
  // below the grain costs about what it costs alone (the texture, a few strips of
  // literals more).
  Colour grainy = [](int64_t x, int64_t y) {
    uint32_t grain = testing_support::mix(x, y);
    return Rgb{uint8_t(x / 5 + (grain & 15)), uint8_t(y / 2 + (grain >> 4 & 15)),
               uint8_t(100 + (grain >> 8 & 15))};
  };
  Colour tile = [](int64_t x, int64_t y) {
    uint32_t grain = testing_support::mix(x % 37, y % 5) % 13;
    return Rgb{uint8_t(60 + grain), uint8_t(140 + grain), uint8_t(210 - grain)};
  };
  constexpr int64_t WIDTH = 1200, HALF = 300;
  const size_t halfBytes = size_t(HALF) * (1 + 3 * WIDTH);
  struct Below {
    const char* name;
    Colour colour;
    size_t extra;  // bytes it may cost beyond what it costs alone
  };
  for (const Below& below : {Below{"texture", tile, halfBytes / 8}, Below{"text", text, 0}}) {
    Colour both = [&](int64_t x, int64_t y) { return y < HALF ? grainy(x, y) : below.colour(x, y); };
    Image image = makeImage(WIDTH, 2 * HALF, both);
    for (const std::vector<int64_t>& cuts : std::vector<std::vector<int64_t>>{{0, 600}, {0, 250, 450, 600}})
      EXPECT_TRUE(bandsJoin(image, cuts, both)) << below.name << ", " << cuts.size() - 1 << " bands";
    Image top = makeImage(WIDTH, HALF, grainy), bottom = makeImage(WIDTH, HALF, below.colour);
    const size_t whole = deflateScreenRows(image, 0, 2 * HALF, true).size;
    const size_t topAlone = deflateScreenRows(top, 0, HALF, true).size;
    const size_t bottomAlone = deflateScreenRows(bottom, 0, HALF, true).size;
    ASSERT_GT(whole, topAlone);
    // (Blocks that mix the grain's literals with the content below cost a little.)
    EXPECT_LT(whole - topAlone, bottomAlone + bottomAlone / 8 + below.extra) << below.name;
  }
}

#if defined(__x86_64__)
// Whether the upper halves of the wide registers are in use (XINUSE bit 2); nullopt
// where the processor cannot tell.
std::optional<bool> wideUpperInUse() {
  if (!__builtin_cpu_supports("avx")) return std::nullopt;
  unsigned eax, ebx, ecx, edx;
  __asm__("cpuid" : "=a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx) : "a"(0xD), "c"(1));
  if (!(eax & (1u << 2))) return std::nullopt;  // no XGETBV with ECX = 1
  unsigned low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
  return (low & (1u << 2)) != 0;
}

TEST(ScreenDeflateTest, LeavesNoWideRegisterStateBehind) {
  // Kernels that use the upper halves must clear them: while they stay in use, every
  // SSE instruction that follows on the thread (the scaler, taking the next job) runs
  // several times slower. Widths with and without a tail after the wide loops.
  if (!__builtin_cpu_supports("avx2") || !wideUpperInUse()) GTEST_SKIP() << "no AVX2 or XINUSE";
  for (int64_t width : {64, 67}) {
    Image image = makeImage(width, 24, text);
    DeflatedRows band = deflateScreenRows(image, 0, 24, true);
    EXPECT_FALSE(*wideUpperInUse()) << width;
    EXPECT_GT(band.size, 0u);
  }
}
#endif

}  // namespace
}  // namespace computer
