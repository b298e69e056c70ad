// encodePNG: a captured image scaled to a target size and encoded as an opaque RGB
// PNG. Main thread (helpers may use more cores inside and join them); the source is
// only read; the caller owns the returned bytes; every buffer made inside is released
// before it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "computer/platform/platform.h"

namespace computer {

// Bitmaps larger than this many pixels are not made.
constexpr int64_t MAX_BITMAP_PIXELS = int64_t(1) << 28;

// The PNG of `image` stretched or shrunk to targetWidth x targetHeight (each clamped
// to at least 1, the aspect ratio not kept); nullopt when the bitmap is over
// MAX_BITMAP_PIXELS, its memory cannot be had, or any step fails.
std::optional<std::vector<uint8_t>> encodePNG(const platform::Image& image, int64_t targetWidth,
                                              int64_t targetHeight);

}  // namespace computer
