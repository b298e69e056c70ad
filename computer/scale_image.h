// Scales a 32-bit image in one pass: exact area averaging on a shrinking axis, bilinear
// on a growing one. Main thread (bands on parallelJobs() threads, joined); result owns its pixels.
#pragma once

#include <cstdint>
#include <optional>

#include "computer/platform/platform.h"

namespace computer {

// `source` stretched or shrunk to exactly width x height pixels (each at least 1), in
// the source's byte order, 4 bytes a pixel with no padding; nullopt for an empty
// source or size. No buffer larger than the source or the result is made. Throws
// std::bad_alloc when the pixels' memory cannot be had.
std::optional<platform::Image> scaleImage(const platform::Image& source, int64_t width,
                                          int64_t height);

}  // namespace computer
