// SPDX-License-Identifier: MIT
// The layouts a KWin screenshot answer may describe, and the answers that must be refused.
#include "computer/platform/kde/screenshot_layout.h"

#include <gtest/gtest.h>

namespace computer::kde {
namespace {

TEST(ShotLayout, ThirtyTwoBitFormatsMapToTheirByteOrder) {
  struct Case {
    uint32_t format;
    PixelFormat order;
  } cases[] = {{4, PixelFormat::Bgrx},  {5, PixelFormat::Bgrx},  {6, PixelFormat::Bgrx},
               {16, PixelFormat::Rgbx}, {17, PixelFormat::Rgbx}, {18, PixelFormat::Rgbx}};
  for (const Case& c : cases) {
    auto layout = shotLayout(c.format, 1280, 720, 5120);
    ASSERT_TRUE(layout) << c.format;
    EXPECT_EQ(layout->format, c.order) << c.format;
    EXPECT_EQ(layout->bytes(), 5120u * 720u);
  }
}

TEST(ShotLayout, MissingOddOrOversizedAnswersAreRefused) {
  EXPECT_FALSE(shotLayout(std::nullopt, 10, 10, 40));
  EXPECT_FALSE(shotLayout(4, std::nullopt, 10, 40));
  EXPECT_FALSE(shotLayout(4, 10, 10, std::nullopt));
  EXPECT_FALSE(shotLayout(3, 10, 10, 40)) << "Qt's 8-bit indexed format";
  EXPECT_FALSE(shotLayout(7, 10, 10, 40)) << "16-bit RGB";
  EXPECT_FALSE(shotLayout(4, 0, 10, 0));
  EXPECT_FALSE(shotLayout(4, 10, 0, 40));
  EXPECT_FALSE(shotLayout(4, 10, 10, 39)) << "a stride shorter than a row";
  EXPECT_FALSE(shotLayout(4, 1u << 15, 1u << 14, 1u << 17)) << "2^29 pixels";
  EXPECT_TRUE(shotLayout(4, 10, 10, 64)) << "padded rows";
}

}  // namespace
}  // namespace computer::kde
