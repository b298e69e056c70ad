// encodePNG: a captured image scaled to a target size as an opaque RGB PNG. Main thread;
// the source is only read, the caller owns the bytes, every inner buffer is freed on return.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "computer/image/image.h"
#include "computer/image/scale_image.h"

namespace computer {

// Bitmaps larger than this many pixels are not made.
constexpr int64_t MAX_BITMAP_PIXELS = int64_t(1) << 28;

// The PNG of `image` stretched or shrunk to targetWidth x targetHeight (each clamped
// to at least 1, the aspect ratio not kept); nullopt when the bitmap is over
// MAX_BITMAP_PIXELS, its memory cannot be had, or any step fails.
std::optional<std::vector<uint8_t>> encodePNG(const Image& image, int64_t targetWidth,
                                              int64_t targetHeight);

// The PNGs of `image` at several sizes, each as encodePNG would make it (nullopt where
// it would fail), made together: the scaled bitmaps exist at once, and their bands
// share the cores in one batch.
std::vector<std::optional<std::vector<uint8_t>>> encodePNGs(const Image& image,
                                                            const std::vector<TargetSize>& sizes);

}  // namespace computer
