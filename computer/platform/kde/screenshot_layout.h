// SPDX-License-Identifier: MIT
// How the raw pixels that KWin's screenshot interface writes into a pipe are laid out,
// read from the fields of its answer. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "computer/image/image.h"

namespace computer::kde {

// The pixel layout of one screenshot: rows of `stride` bytes, `height` of them.
struct ShotLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  PixelFormat format = PixelFormat::Bgrx;
  uint64_t bytes() const { return uint64_t(stride) * height; }
};

// The layout from the answer's "format" (a Qt image format number), "width", "height"
// and "stride". nullopt when a field is missing, the format is not one of the 32-bit
// formats we read (alpha, when present, is ignored: screens are opaque), the stride is
// shorter than a row or the image is empty or over 2^28 pixels.
std::optional<ShotLayout> shotLayout(std::optional<uint32_t> format,
                                     std::optional<uint32_t> width,
                                     std::optional<uint32_t> height,
                                     std::optional<uint32_t> stride);

}  // namespace computer::kde
