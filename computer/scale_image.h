// Scales a 32-bit image to a new size with pixman: area averaging along an axis that
// shrinks, bilinear interpolation along one that grows, so that text does not alias.
// Main thread; bands of rows are drawn on up to parallelJobs() threads, joined before
// it returns. The returned image owns its pixels; the source is only read.
#pragma once

#include <cstdint>
#include <optional>

#include "computer/platform/platform.h"

namespace computer {

// `source` stretched or shrunk to exactly width x height pixels (each at least 1), in
// the source's byte order; nullopt when the images cannot be made. Throws
// std::bad_alloc when the pixels' memory cannot be had.
std::optional<platform::Image> scaleImage(const platform::Image& source, int64_t width,
                                          int64_t height);

}  // namespace computer
