// SPDX-License-Identifier: MIT
// Capture on wlroots compositors: wlr-screencopy copies the output's pixels into a
// shared-memory buffer of ours, kept between captures while it fits, because the
// compositor takes a page fault per 4 KiB the first time it writes fresh memory. A frame
// that is upside down or turned by the output's transform is put upright in a copy.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <memory>
#include <new>
#include <vector>

#include "computer/platform/wlroots/wlroots_capture.h"
#include "wlr-screencopy-unstable-v1-client.h"

namespace computer::wayland {

using platform::Image;
using platform::PixelFormat;

// What the compositor says about one frame.
struct CaptureFrame {
  uint32_t version = 1;
  bool shmOffered = false;
  uint32_t format = 0, width = 0, height = 0, stride = 0;
  bool described = false;  // every buffer type listed (version 3), or the shm one seen
  bool yInvert = false;
  bool ready = false;
  bool failed = false;
};

namespace {

using Frame = CaptureFrame;

Frame& of(void* data) { return *static_cast<Frame*>(data); }

const zwlr_screencopy_frame_v1_listener FRAME_LISTENER = {
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
       uint32_t stride) {
      Frame& f = of(data);
      f.shmOffered = true;
      f.format = format;
      f.width = width;
      f.height = height;
      f.stride = stride;
      if (f.version < 3) f.described = true;
    },
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
      of(data).yInvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
    },
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
      of(data).ready = true;
    },
    [](void* data, zwlr_screencopy_frame_v1*) { of(data).failed = true; },
    [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {},
    [](void* data, zwlr_screencopy_frame_v1*) { of(data).described = true; },
};

std::optional<PixelFormat> pixelFormat(uint32_t format) {
  switch (format) {
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888:
      return PixelFormat::Bgrx;  // little-endian 0xAARRGGBB: blue first in memory
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
      return PixelFormat::Rgbx;
    default:
      return std::nullopt;
  }
}

// A new buffer in shared memory of the frame's layout, with its proxies on `shm`; null
// when the memory cannot be had.
std::shared_ptr<ShmBuffer> newBuffer(wl_shm* shm, const Frame& frame) {
  const size_t size = static_cast<size_t>(frame.stride) * frame.height;
  if (size == 0 || size > INT32_MAX || frame.stride < frame.width * 4) return nullptr;
  auto b = std::make_shared<ShmBuffer>();
  b->fd = ::memfd_create("kestrovan-capture", MFD_CLOEXEC);
  if (b->fd < 0 || ::ftruncate(b->fd, static_cast<off_t>(size)) != 0) return nullptr;
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, b->fd, 0);
  if (data == MAP_FAILED) return nullptr;
  b->data = static_cast<uint8_t*>(data);
  b->size = size;
  b->pool = wl_shm_create_pool(shm, b->fd, static_cast<int32_t>(size));
  b->buffer = wl_shm_pool_create_buffer(b->pool, 0, static_cast<int32_t>(frame.width),
                                        static_cast<int32_t>(frame.height),
                                        static_cast<int32_t>(frame.stride), frame.format);
  b->format = frame.format;
  b->width = frame.width;
  b->height = frame.height;
  b->stride = frame.stride;
  return b;
}

// Where the pixel at (x, y) of the upright picture lies in the frame, for a frame of
// `width` x `height` pixels taken from an output with `transform`.
struct Source {
  int64_t x, y;
};

Source sourceOf(int32_t transform, int64_t x, int64_t y, int64_t width, int64_t height) {
  // Undo the mirror after undoing the rotation: the output's transform rotates first.
  switch (transform) {
    case WL_OUTPUT_TRANSFORM_90: return {y, height - 1 - x};
    case WL_OUTPUT_TRANSFORM_180: return {width - 1 - x, height - 1 - y};
    case WL_OUTPUT_TRANSFORM_270: return {width - 1 - y, x};
    case WL_OUTPUT_TRANSFORM_FLIPPED: return {width - 1 - x, y};
    case WL_OUTPUT_TRANSFORM_FLIPPED_90: return {y, x};
    case WL_OUTPUT_TRANSFORM_FLIPPED_180: return {x, height - 1 - y};
    case WL_OUTPUT_TRANSFORM_FLIPPED_270: return {width - 1 - y, height - 1 - x};
    default: return {x, y};
  }
}

// The frame turned upright into memory of its own.
Image upright(const ShmBuffer& b, PixelFormat format, bool yInvert, int32_t transform) {
  const bool turned = transform % 2 == 1;
  const int64_t fw = b.width, fh = b.height;
  const int64_t width = turned ? fh : fw, height = turned ? fw : fh;
  auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width * height * 4));
  uint32_t* out = reinterpret_cast<uint32_t*>(pixels->data());
  auto row = [&](int64_t y) {
    return reinterpret_cast<const uint32_t*>(b.data + static_cast<size_t>(yInvert ? fh - 1 - y : y) * b.stride);
  };
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      Source s = sourceOf(transform, x, y, fw, fh);
      *out++ = row(s.y)[s.x];
    }
  }
  Image image;
  image.width = width;
  image.height = height;
  image.stride = static_cast<size_t>(width * 4);
  image.format = format;
  image.pixels = pixels->data();
  image.owner = std::move(pixels);
  return image;
}

}  // namespace

Capturer::Capturer(Connection& connection, Outputs& outputs)
    : connection_(connection), outputs_(outputs) {
  connection_.addDropHook(this, [this](Link&) { forget(); });
}

Capturer::~Capturer() {
  connection_.removeDropHook(this);
  forget();
}

void Capturer::forget() {
  if (kept_) kept_->releaseProxies();
  kept_.reset();
  if (manager_) zwlr_screencopy_manager_v1_destroy(manager_);
  if (shm_) wl_shm_destroy(shm_);
  manager_ = nullptr;
  shm_ = nullptr;
  generation_ = 0;
}

bool Capturer::bind(Link& link) {
  if (generation_ != link.generation) {
    forget();
    generation_ = link.generation;
  }
  if (!shm_) {
    const Global* g = findGlobal(link, wl_shm_interface.name);
    if (!g) return false;
    shm_ = static_cast<wl_shm*>(bindGlobal(link, *g, &wl_shm_interface, 1));
  }
  if (!manager_) {
    const Global* g = findGlobal(link, zwlr_screencopy_manager_v1_interface.name);
    if (!g) return false;
    manager_ = static_cast<zwlr_screencopy_manager_v1*>(
        bindGlobal(link, *g, &zwlr_screencopy_manager_v1_interface, 3));
  }
  return true;
}

// The kept buffer when it has the frame's layout and nobody else holds it, else a new
// one (which is kept in its place).
std::shared_ptr<ShmBuffer> Capturer::bufferFor(const CaptureFrame& frame) {
  if (kept_ && kept_.use_count() == 1 && kept_->buffer && kept_->format == frame.format &&
      kept_->width == frame.width && kept_->height == frame.height &&
      kept_->stride == frame.stride)
    return kept_;
  if (kept_) kept_->releaseProxies();
  kept_ = newBuffer(shm_, frame);
  return kept_;
}

std::optional<Image> Capturer::capture(uint32_t displayId) {
  Link* link = connection_.openLink();
  if (!link) return std::nullopt;
  const OutputState* output = outputs_.find(displayId);
  if (!output || !bind(*link)) {
    // The list may be from an earlier connection: read the outputs again.
    outputs_.refresh(*link);
    output = outputs_.find(displayId);
    if (!output || !bind(*link)) return std::nullopt;
  }
  const int32_t transform = output->transform;

  CaptureFrame frame;
  frame.version = zwlr_screencopy_manager_v1_get_version(manager_);
  zwlr_screencopy_frame_v1* proxy =
      zwlr_screencopy_manager_v1_capture_output(manager_, 0, output->output);
  zwlr_screencopy_frame_v1_add_listener(proxy, &FRAME_LISTENER, &frame);
  std::shared_ptr<ShmBuffer> buffer;
  std::optional<PixelFormat> format;
  bool copied = dispatchUntil(*link, [&] { return frame.described || frame.failed; }) &&
                !frame.failed && frame.shmOffered && (format = pixelFormat(frame.format)) &&
                (buffer = bufferFor(frame));
  if (copied) {
    zwlr_screencopy_frame_v1_copy(proxy, buffer->buffer);
    copied = dispatchUntil(*link, [&] { return frame.ready || frame.failed; }) && frame.ready;
  }
  zwlr_screencopy_frame_v1_destroy(proxy);
  if (!copied) {
    // A compositor that did not answer in time may still copy into the buffer when it
    // catches up: the next capture takes a fresh one.
    if (buffer && kept_ == buffer) {
      kept_->releaseProxies();
      kept_.reset();
    }
    return std::nullopt;
  }

  if (!frame.yInvert && transform == WL_OUTPUT_TRANSFORM_NORMAL) {
    Image image;
    image.width = buffer->width;
    image.height = buffer->height;
    image.stride = buffer->stride;
    image.format = *format;
    image.pixels = buffer->data;
    image.owner = buffer;
    return image;
  }
  try {
    return upright(*buffer, *format, frame.yInvert, transform);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace computer::wayland
