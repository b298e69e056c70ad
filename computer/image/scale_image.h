// Scales a 32-bit image in one pass: exact area averaging on a shrinking axis, bilinear
// on a growing one. Main thread (bands on parallelJobs() threads, joined); result owns its pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "computer/image/image.h"

namespace computer {

// `source` stretched or shrunk to exactly width x height pixels (each at least 1), in
// the source's byte order, 4 bytes a pixel with no padding; nullopt for an empty
// source or size. No buffer larger than the source or the result is made. Throws
// std::bad_alloc when the pixels' memory cannot be had.
std::optional<Image> scaleImage(const Image& source, int64_t width,
                                          int64_t height);

// The same, made on the calling thread alone (which may be one of the kept threads
// running a job of its own).
std::optional<Image> scaleImageOnThisThread(const Image& source,
                                                      int64_t width, int64_t height);

struct TargetSize {
  int64_t width = 0;
  int64_t height = 0;
};

// `source` at several sizes, each as scaleImage makes it. Sizes that are all summed
// down columns are made in one pass over the source, each source row read by every
// target while it is in the cache; all results are in memory at once.
std::vector<std::optional<Image>> scaleImages(const Image& source,
                                                        const std::vector<TargetSize>& sizes);

// Sizes made in one pass over the source by jobs that the caller runs, in a batch where
// other jobs may read the rows as they are made (compress them while the rest are being
// scaled). Each image's pixels are as scaleImage makes them; its waitForRows blocks
// until the rows asked for are made, and answers false when a job that makes them
// failed (ran out of memory). The pass owns the images' memory with them.
struct ScalingPass {
  std::vector<Image> images;  // one a size, in order
  size_t jobs = 0;
  std::function<void(size_t)> run;  // job 0 .. jobs - 1, each once, on any thread
  // The job that makes the last of rows [0, rows) of image `index`: once it has ended,
  // and every job before it, those rows are made.
  std::function<size_t(size_t index, int64_t rows)> jobMaking;
};

// The pass for `sizes` (at least one); nullopt when one of them cannot be made row by
// row in a shared pass (empty, too large, a few rows high or resampled across first).
// Throws std::bad_alloc when the pixels' memory cannot be had.
std::optional<ScalingPass> scalingPass(const Image& source,
                                       const std::vector<TargetSize>& sizes);

}  // namespace computer
