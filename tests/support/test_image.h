// Test helper: a 32-bit image drawn from a colour function, as the platform hands them
// over (either byte order, padded rows, junk in the unused bytes). Header-only; the image owns its pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "computer/image/image.h"

namespace testing_support {

struct Rgb {
  uint8_t r, g, b;
};
using Colour = std::function<Rgb(int64_t, int64_t)>;

// An image whose pixel (x, y) is colour(x, y), in the given byte order, with a stride
// wider than its rows and junk in the padding and in each pixel's fourth byte.
inline computer::Image makeImage(
    int64_t width, int64_t height, const Colour& colour,
    computer::PixelFormat format = computer::PixelFormat::Bgrx) {
  size_t stride = size_t(width) * 4 + 8;
  auto buffer = std::make_shared<std::vector<uint8_t>>(stride * size_t(height), 0xA5);
  const bool bgrx = format == computer::PixelFormat::Bgrx;
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      Rgb c = colour(x, y);
      uint8_t* p = buffer->data() + size_t(y) * stride + size_t(x) * 4;
      p[0] = bgrx ? c.b : c.r, p[1] = c.g, p[2] = bgrx ? c.r : c.b, p[3] = uint8_t(x * 31 + y);
    }
  computer::Image image;
  image.width = width, image.height = height, image.stride = stride, image.format = format;
  image.pixels = buffer->data();
  image.owner = buffer;
  return image;
}

}  // namespace testing_support
