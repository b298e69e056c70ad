// A 32-bit image as a PNG file (8-bit RGB, no alpha, "up" filter). Main thread; bands of
// rows are compressed on up to parallelJobs() threads, joined before return; caller owns the bytes.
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
