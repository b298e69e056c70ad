// A 32-bit image as a PNG file (8-bit RGB, no alpha, a filter chosen per row). Main thread; bands of
// rows are compressed on up to parallelJobs() threads, joined before return; caller owns the bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "computer/image/image.h"

namespace computer {

// The PNG file of `image` (at least 1x1 pixels); nullopt when compression fails or
// memory cannot be had.
std::optional<std::vector<uint8_t>> writePNG(const Image& image);

// The PNG files of several images at once: their bands share the threads in one
// batch, so that a small image fills the time the threads would otherwise wait for the
// last band of a large one. Each file as writePNG would make it; a failure leaves out
// that file only.
std::vector<std::optional<std::vector<uint8_t>>> writePNGs(
    const std::vector<const Image*>& images);

// A picture for writePNGs: an image at hand, or (with `make`) one that its job makes
// first and then compresses whole on the same thread, such as a small picture scaled
// from an image whose rows are still arriving while the other threads compress it.
struct PictureToWrite {
  const Image* image = nullptr;
  std::function<std::optional<Image>()> make;  // runs on any of the threads
};

// Jobs that make the rows of pictures' images, run in the same batch as their
// compression (see ScalingPass): a band of a picture is handed out just after the job
// that makes the band's last row, so that it waits for its rows briefly or not at all.
// With such jobs, every picture whose image has rows to come is taken to be made by them.
struct RowMaking {
  size_t jobs = 0;
  std::function<void(size_t)> run;
  // The job after which rows [0, rows) of picture `index` are made.
  std::function<size_t(size_t index, int64_t rows)> jobMaking;
};

// The same for pictures at hand or still to be made, with `making`'s jobs in the batch;
// a picture whose `make` gives nothing or throws, or whose rows could not all be had
// (its image's waitForRows answered false), is left out like one that fails to compress.
std::vector<std::optional<std::vector<uint8_t>>> writePNGs(
    const std::vector<PictureToWrite>& pictures, const RowMaking& making = {});

}  // namespace computer
