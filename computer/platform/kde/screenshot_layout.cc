// SPDX-License-Identifier: MIT
#include "computer/platform/kde/screenshot_layout.h"

#include <bit>

namespace computer::kde {

namespace {

// Qt's image format numbers of the 32-bit layouts a screenshot comes in.
constexpr uint32_t QT_RGB32 = 4;                     // 0xffRRGGBB words
constexpr uint32_t QT_ARGB32 = 5;                    // 0xAARRGGBB words
constexpr uint32_t QT_ARGB32_PREMULTIPLIED = 6;
constexpr uint32_t QT_RGBX8888 = 16;                 // bytes R, G, B, X
constexpr uint32_t QT_RGBA8888 = 17;
constexpr uint32_t QT_RGBA8888_PREMULTIPLIED = 18;

constexpr uint64_t MAX_PIXELS = uint64_t(1) << 28;

std::optional<PixelFormat> byteOrderOf(uint32_t format) {
  switch (format) {
    case QT_RGB32:
    case QT_ARGB32:
    case QT_ARGB32_PREMULTIPLIED:
      // Native-endian words: blue first in memory on a little-endian machine.
      if constexpr (std::endian::native == std::endian::little) return PixelFormat::Bgrx;
      return std::nullopt;
    case QT_RGBX8888:
    case QT_RGBA8888:
    case QT_RGBA8888_PREMULTIPLIED:
      return PixelFormat::Rgbx;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<ShotLayout> shotLayout(std::optional<uint32_t> format,
                                     std::optional<uint32_t> width,
                                     std::optional<uint32_t> height,
                                     std::optional<uint32_t> stride) {
  if (!format || !width || !height || !stride) return std::nullopt;
  std::optional<PixelFormat> order = byteOrderOf(*format);
  if (!order || *width == 0 || *height == 0) return std::nullopt;
  if (uint64_t(*width) * *height > MAX_PIXELS) return std::nullopt;
  if (uint64_t(*stride) < uint64_t(*width) * 4) return std::nullopt;
  return ShotLayout{*width, *height, *stride, *order};
}

}  // namespace computer::kde
