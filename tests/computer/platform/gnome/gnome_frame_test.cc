// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_frame.h"

#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

#include <array>

namespace computer::gnome {
namespace {

// A 3x2 buffer with 4 bytes of padding per row; each pixel's four bytes are
// (10*x + y, 100 + x, 200 + y, 7) in memory.
struct Buffer {
  static constexpr int64_t W = 3, H = 2;
  static constexpr size_t STRIDE = W * 4 + 4;
  std::array<uint8_t, STRIDE * H> bytes{};
  Buffer() {
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) {
        uint8_t* p = bytes.data() + y * STRIDE + x * 4;
        p[0] = uint8_t(10 * x + y);
        p[1] = uint8_t(100 + x);
        p[2] = uint8_t(200 + y);
        p[3] = 7;
      }
  }
  const uint8_t* pixel(int64_t x, int64_t y) const { return bytes.data() + y * STRIDE + x * 4; }
};

TEST(GnomeFrame, FormatsMapOntoCoreByteOrders) {
  struct Case {
    uint32_t spa;
    PixelFormat format;
    bool reverse;
  } cases[] = {
      {SPA_VIDEO_FORMAT_BGRx, PixelFormat::Bgrx, false},
      {SPA_VIDEO_FORMAT_BGRA, PixelFormat::Bgrx, false},
      {SPA_VIDEO_FORMAT_RGBx, PixelFormat::Rgbx, false},
      {SPA_VIDEO_FORMAT_RGBA, PixelFormat::Rgbx, false},
      {SPA_VIDEO_FORMAT_xRGB, PixelFormat::Bgrx, true},
      {SPA_VIDEO_FORMAT_ARGB, PixelFormat::Bgrx, true},
      {SPA_VIDEO_FORMAT_xBGR, PixelFormat::Rgbx, true},
      {SPA_VIDEO_FORMAT_ABGR, PixelFormat::Rgbx, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spa);
    auto plan = planFor(c.spa);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->format, c.format);
    EXPECT_EQ(plan->reverse, c.reverse);
  }
  EXPECT_EQ(castFormats().size(), std::size(cases));
  for (uint32_t f : castFormats()) EXPECT_TRUE(planFor(f).has_value());
  EXPECT_FALSE(planFor(SPA_VIDEO_FORMAT_RGB).has_value());
  EXPECT_FALSE(planFor(SPA_VIDEO_FORMAT_NV12).has_value());
}

TEST(GnomeFrame, CopyDropsRowPaddingAndKeepsBytes) {
  Buffer b;
  Frame f;
  ASSERT_TRUE(copyFrame(b.bytes.data(), b.bytes.size(), Buffer::STRIDE, Buffer::W, Buffer::H,
                        SPA_VIDEO_FORMAT_BGRx, {}, f));
  EXPECT_EQ(f.width, 3);
  EXPECT_EQ(f.height, 2);
  EXPECT_EQ(f.stride, 12u);
  EXPECT_EQ(f.format, PixelFormat::Bgrx);
  for (int64_t y = 0; y < 2; ++y)
    for (int64_t x = 0; x < 3; ++x)
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.pixels[y * 12 + x * 4 + i], b.pixel(x, y)[i]) << x << "," << y << "," << i;
}

TEST(GnomeFrame, ReversedFormatsComeOutInCoreOrder) {
  // xRGB bytes (x, R, G, B) become (B, G, R, x): a Bgrx image of the same colours.
  Buffer b;
  Frame f;
  ASSERT_TRUE(copyFrame(b.bytes.data(), b.bytes.size(), Buffer::STRIDE, Buffer::W, Buffer::H,
                        SPA_VIDEO_FORMAT_xRGB, {}, f));
  EXPECT_EQ(f.format, PixelFormat::Bgrx);
  const uint8_t* in = b.pixel(2, 1);
  const uint8_t* out = f.pixels.data() + 1 * f.stride + 2 * 4;
  EXPECT_EQ(out[0], in[3]);  // blue
  EXPECT_EQ(out[1], in[2]);  // green
  EXPECT_EQ(out[2], in[1]);  // red
  Frame g;
  ASSERT_TRUE(copyFrame(b.bytes.data(), b.bytes.size(), Buffer::STRIDE, Buffer::W, Buffer::H,
                        SPA_VIDEO_FORMAT_ABGR, {}, g));
  EXPECT_EQ(g.format, PixelFormat::Rgbx);
  EXPECT_EQ(g.pixels[0], b.pixel(0, 0)[3]);  // red was the last byte of ABGR
}

TEST(GnomeFrame, CropRegionIsCutOutAndClamped) {
  Buffer b;
  Frame f;
  ASSERT_TRUE(copyFrame(b.bytes.data(), b.bytes.size(), Buffer::STRIDE, Buffer::W, Buffer::H,
                        SPA_VIDEO_FORMAT_RGBx, {1, 1, 2, 1}, f));
  EXPECT_EQ(f.width, 2);
  EXPECT_EQ(f.height, 1);
  EXPECT_EQ(f.pixels[0], b.pixel(1, 1)[0]);
  EXPECT_EQ(f.pixels[4], b.pixel(2, 1)[0]);
  // A region reaching past the buffer is cut at its edge.
  ASSERT_TRUE(copyFrame(b.bytes.data(), b.bytes.size(), Buffer::STRIDE, Buffer::W, Buffer::H,
                        SPA_VIDEO_FORMAT_RGBx, {2, 0, 50, 50}, f));
  EXPECT_EQ(f.width, 1);
  EXPECT_EQ(f.height, 2);
}

TEST(GnomeFrame, ShortOrUnknownBuffersAreRefused) {
  Buffer b;
  Frame f;
  f.width = 99;
  // The last row needs only its pixels, not its padding.
  EXPECT_TRUE(copyFrame(b.bytes.data(), b.bytes.size() - 4, Buffer::STRIDE, Buffer::W, Buffer::H,
                        SPA_VIDEO_FORMAT_BGRx, {}, f));
  f.width = 99;
  EXPECT_FALSE(copyFrame(b.bytes.data(), b.bytes.size() - 5, Buffer::STRIDE, Buffer::W,
                         Buffer::H, SPA_VIDEO_FORMAT_BGRx, {}, f));
  EXPECT_FALSE(copyFrame(b.bytes.data(), b.bytes.size(), 8, Buffer::W, Buffer::H,
                         SPA_VIDEO_FORMAT_BGRx, {}, f));  // stride below a row
  EXPECT_FALSE(copyFrame(b.bytes.data(), b.bytes.size(), Buffer::STRIDE, Buffer::W, Buffer::H,
                         SPA_VIDEO_FORMAT_NV12, {}, f));
  EXPECT_FALSE(copyFrame(nullptr, 0, Buffer::STRIDE, Buffer::W, Buffer::H, SPA_VIDEO_FORMAT_BGRx,
                         {}, f));
  EXPECT_EQ(f.width, 99);  // untouched by refusals
}

TEST(GnomeFrame, ImageSharesTheFrame) {
  auto frame = std::make_shared<Frame>();
  frame->pixels.assign(8, 1);
  frame->width = 2;
  frame->height = 1;
  frame->stride = 8;
  frame->format = PixelFormat::Rgbx;
  Image image = imageOf(frame);
  EXPECT_EQ(image.pixels, frame->pixels.data());
  EXPECT_EQ(image.format, PixelFormat::Rgbx);
  EXPECT_EQ(frame.use_count(), 2);
}

}  // namespace
}  // namespace computer::gnome
