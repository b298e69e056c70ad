// SPDX-License-Identifier: MIT
// Frames of a screen cast as the core takes them: the pixel formats mutter offers mapped
// onto the core's two byte orders, and a cast buffer's visible part copied out of it.
// Pure; any thread; a Frame owns its pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "computer/image/image.h"

namespace computer::gnome {

// How a 32-bit cast format becomes a core format: as it is, or with the four bytes of
// every pixel reversed (xRGB read backwards is BGRx).
struct PixelPlan {
  PixelFormat format = PixelFormat::Bgrx;
  bool reverse = false;
};

// The plan for a SPA video format; nullopt for formats the cast must not pick.
std::optional<PixelPlan> planFor(uint32_t spaVideoFormat);

// The SPA formats asked of the cast, best first (no conversion first).
const std::vector<uint32_t>& castFormats();

// The part of a buffer that holds the picture, in pixels.
struct Region {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

// One kept picture of a monitor.
struct Frame {
  std::vector<uint8_t> pixels;
  int64_t width = 0, height = 0;
  size_t stride = 0;
  PixelFormat format = PixelFormat::Bgrx;
};

// Copies `crop` of the buffer (clamped to the buffer; an empty crop means all of it) into
// `out`, converting to a core format. False, with `out` unchanged, when the format is
// unknown or the buffer is smaller than its size and stride say.
bool copyFrame(const uint8_t* data, size_t size, size_t stride, int64_t width, int64_t height,
               uint32_t spaVideoFormat, Region crop, Frame& out);

// The core's view of a kept frame; the frame lives as long as the image.
Image imageOf(std::shared_ptr<const Frame> frame);

}  // namespace computer::gnome
