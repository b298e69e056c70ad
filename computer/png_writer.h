// Writes a 32-bit image as a PNG file: 8-bit RGB (colour type 2), no alpha, no
// interlace, "up" filter. Called from the main thread; bands of rows are compressed on up to
// parallelJobs() threads, all joined before it returns. The caller owns the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "computer/platform/platform.h"

namespace computer {

// The PNG file of `image` (at least 1x1 pixels); nullopt when compression fails.
// Throws std::bad_alloc when memory cannot be had.
std::optional<std::vector<uint8_t>> writePNG(const platform::Image& image);

}  // namespace computer
