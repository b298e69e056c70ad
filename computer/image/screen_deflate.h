// Rows of a screen image as PNG scanlines (a filter chosen per row), compressed in one
// pass into raw deflate blocks tuned for screen content. Any thread; the image is only read; the caller owns the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "computer/image/image.h"

namespace computer {

// A band of rows as deflate blocks. The blocks end on a byte boundary: with the final
// block when the band ends the stream, else with an empty stored block.
struct DeflatedRows {
  std::unique_ptr<uint8_t[]> bytes;  // `size` bytes of blocks (the buffer may be longer)
  size_t size = 0;
  uint32_t adler = 1;       // Adler-32 of the band's filtered bytes
  size_t filteredSize = 0;  // (1 + 3 * width) bytes per row
};

// Rows [firstRow, endRow) of `image` (0 <= firstRow < endRow <= height), each as a filter
// type byte and its RGB residuals under that filter (rows above the band are read, and
// may be read from row firstRow - 2 on), compressed with no reference to bytes before
// the band.
// Throws std::bad_alloc when memory cannot be had.
DeflatedRows deflateScreenRows(const Image& image, int64_t firstRow, int64_t endRow,
                               bool endsStream);

}  // namespace computer
