// SPDX-License-Identifier: MIT
// Screen capture on wlroots compositors through wlr-screencopy, into shared memory that
// is kept between captures. Main thread only; the backend owns one Capturer, which owns
// its proxies on the backend's Connection and the kept buffer (shared with images).
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "computer/platform/backend.h"
#include "computer/platform/wayland/wayland_connection.h"
#include "computer/platform/wayland/wayland_outputs.h"

struct zwlr_screencopy_manager_v1;

namespace computer::wayland {

// Shared memory the compositor copies into. The mapping lives as long as the last
// image that points into it; the protocol objects only as long as the link.
struct ShmBuffer {
  int fd = -1;
  uint8_t* data = nullptr;
  size_t size = 0;
  wl_shm_pool* pool = nullptr;
  wl_buffer* buffer = nullptr;
  uint32_t format = 0, width = 0, height = 0, stride = 0;

  ShmBuffer() = default;
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;
  ~ShmBuffer() {
    if (data) ::munmap(data, size);
    if (fd >= 0) ::close(fd);
  }
  void releaseProxies() {
    if (buffer) wl_buffer_destroy(buffer);
    if (pool) wl_shm_pool_destroy(pool);
    buffer = nullptr;
    pool = nullptr;
  }
};

struct CaptureFrame;  // what the compositor says about one frame

class Capturer {
 public:
  Capturer(Connection& connection, Outputs& outputs);
  ~Capturer();
  Capturer(const Capturer&) = delete;
  Capturer& operator=(const Capturer&) = delete;

  // The output's current contents at its pixel size, upright; nullopt when the output is
  // unknown, the compositor offers no screencopy or shared memory, or it does not copy
  // the frame in time (ANSWER_TIMEOUT, less for a compositor already behind).
  std::optional<platform::Image> capture(uint32_t displayId);

  // Destroys the proxies and lets go of the kept buffer (images still using it keep
  // its memory).
  void forget();

 private:
  bool bind(Link& link);
  std::shared_ptr<ShmBuffer> bufferFor(const CaptureFrame& frame);

  Connection& connection_;
  Outputs& outputs_;
  unsigned long generation_ = 0;
  wl_shm* shm_ = nullptr;
  zwlr_screencopy_manager_v1* manager_ = nullptr;
  std::shared_ptr<ShmBuffer> kept_;
};

}  // namespace computer::wayland
