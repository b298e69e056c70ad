// A display image as a backend hands it to the core: 32-bit pixels in one of two byte
// orders, possibly still arriving row by row. Any thread may read it; the pixels belong
// to `owner`, which the last holder of the image releases by dropping it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace computer {

// Byte order of one 32-bit pixel in memory.
enum class PixelFormat {
  Bgrx,  // blue, green, red, ignored (X11 TrueColor little-endian)
  Rgbx,  // red, green, blue, ignored
};

// An image of a display's contents. `pixels` stays valid while `owner` lives.
struct Image {
  int64_t width = 0;
  int64_t height = 0;
  size_t stride = 0;  // bytes per row
  PixelFormat format = PixelFormat::Bgrx;
  const uint8_t* pixels = nullptr;
  std::shared_ptr<const void> owner;
  // Set while the rows are still arriving, top row first: blocks until rows [0, count)
  // are in, and answers false once reading the image has failed (the rows then hold
  // nothing to rely on). Any thread may wait, several at once; empty when all are in.
  std::function<bool(int64_t count)> waitForRows;
};

// Waits for rows [0, count) of `image`; false when they could not be read.
inline bool rowsIn(const Image& image, int64_t count) {
  return !image.waitForRows || image.waitForRows(count);
}

}  // namespace computer
