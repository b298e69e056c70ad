// SPDX-License-Identifier: MIT
// Consumers of mutter's screen-cast nodes: one PipeWire connection on a thread loop of
// its own, and per node a stream that keeps the newest frame delivered. Frames arrive on
// the loop's thread; the main thread asks for them. A CastLink owns its streams.
#pragma once

#include <pipewire/pipewire.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "computer/platform/gnome/gnome_frame.h"

namespace computer::gnome {

class CastStream;

// The connection to the PipeWire daemon of the session ($XDG_RUNTIME_DIR/pipewire-0).
class CastLink {
 public:
  CastLink();  // ok() tells whether it connected
  ~CastLink();
  CastLink(const CastLink&) = delete;
  CastLink& operator=(const CastLink&) = delete;

  bool ok() const;

  // A consumer of the node; nullptr when it cannot be made. The link owns it.
  CastStream* consume(uint32_t node);

  // Returns once every frame that reached this process before the call has been taken
  // into its stream's kept frame.
  void settle();

 private:
  friend class CastStream;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook coreHook_{};
  bool failed_ = false;  // the daemon went away (loop thread writes under the loop lock)
  std::vector<std::unique_ptr<CastStream>> streams_;
};

class CastStream {
 public:
  CastStream(CastLink& link, uint32_t node);
  ~CastStream();  // call with the link's loop locked
  CastStream(const CastStream&) = delete;
  CastStream& operator=(const CastStream&) = delete;

  bool connected() const { return stream_ != nullptr; }

  // The newest frame, waiting up to `timeout` for the first one; nullptr when none came
  // or the stream failed.
  std::shared_ptr<const Frame> newest(std::chrono::milliseconds timeout);

  // Whether the stream ended or failed (the node went away).
  bool failed() const;

  // Frames kept so far.
  uint64_t frames() const;

 private:
  friend class CastLink;
  CastLink& link_;
  pw_stream* stream_ = nullptr;
  spa_hook hook_{};
  // Negotiated format (loop thread only).
  uint32_t format_ = 0;
  int64_t width_ = 0, height_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::shared_ptr<const Frame> kept_;
  std::shared_ptr<Frame> spare_;
  uint64_t frames_ = 0;
  bool failed_ = false;

  static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
  static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                             const char* error);
  static void onProcess(void* data);
  void take(pw_buffer* buffer);
  void fail();
};

}  // namespace computer::gnome
