// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_frame.h"

#include <spa/param/video/raw.h>

#include <algorithm>
#include <cstring>

namespace computer::gnome {

std::optional<PixelPlan> planFor(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      return PixelPlan{PixelFormat::Bgrx, false};
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return PixelPlan{PixelFormat::Rgbx, false};
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
      return PixelPlan{PixelFormat::Bgrx, true};
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
      return PixelPlan{PixelFormat::Rgbx, true};
    default:
      return std::nullopt;
  }
}

const std::vector<uint32_t>& castFormats() {
  static const std::vector<uint32_t> FORMATS = {
      SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
      SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB,
      SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR};
  return FORMATS;
}

bool copyFrame(const uint8_t* data, size_t size, size_t stride, int64_t width, int64_t height,
               uint32_t spaVideoFormat, Region crop, Frame& out) {
  auto plan = planFor(spaVideoFormat);
  if (!plan || !data || width <= 0 || height <= 0 || stride < size_t(width) * 4) return false;
  if (crop.width <= 0 || crop.height <= 0) crop = {0, 0, width, height};
  crop.x = std::clamp<int64_t>(crop.x, 0, width - 1);
  crop.y = std::clamp<int64_t>(crop.y, 0, height - 1);
  crop.width = std::min(crop.width, width - crop.x);
  crop.height = std::min(crop.height, height - crop.y);
  // The last row read ends at its last pixel, not at the stride.
  const size_t end = (crop.y + crop.height - 1) * stride + (crop.x + crop.width) * 4;
  if (end > size) return false;

  const size_t rowBytes = size_t(crop.width) * 4;
  out.width = crop.width;
  out.height = crop.height;
  out.stride = rowBytes;
  out.format = plan->format;
  out.pixels.resize(rowBytes * size_t(crop.height));
  for (int64_t y = 0; y < crop.height; ++y) {
    const uint8_t* from = data + (crop.y + y) * stride + crop.x * 4;
    uint8_t* to = out.pixels.data() + y * rowBytes;
    if (!plan->reverse) {
      std::memcpy(to, from, rowBytes);
      continue;
    }
    for (int64_t x = 0; x < crop.width; ++x) {
      uint32_t pixel;
      std::memcpy(&pixel, from + x * 4, 4);
      pixel = __builtin_bswap32(pixel);
      std::memcpy(to + x * 4, &pixel, 4);
    }
  }
  return true;
}

Image imageOf(std::shared_ptr<const Frame> frame) {
  Image image;
  image.width = frame->width;
  image.height = frame->height;
  image.stride = frame->stride;
  image.format = frame->format;
  image.pixels = frame->pixels.data();
  image.owner = std::move(frame);
  return image;
}

}  // namespace computer::gnome
