// The audio engine over PulseAudio's threaded main loop. The loop's thread is the
// capture thread: it reads the record stream, cuts it into buffers of the tap's size
// and calls the tap while holding the loop's lock, so taking that lock is enough to
// know the tap is not running. Every other function runs on the main thread and waits
// for the server with a deadline, never forever.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "speech/platform/platform.h"

namespace speech::platform {
namespace {

// The capture format: what the recogniser's models are trained on. The server converts.
constexpr uint32_t kCaptureRate = 16000;
constexpr uint32_t kCaptureChannels = 1;
// How long a question to the server may take before it counts as failed.
constexpr auto kServerDeadline = std::chrono::seconds(3);

}  // namespace

struct AudioEngine {
  pa_threaded_mainloop* loop = nullptr;  // made on first use
  pa_context* context = nullptr;         // connected on first use, kept while it lasts
  pa_stream* stream = nullptr;           // present while capturing

  // Below: guarded by the loop's lock.
  CaptureTap tap;
  uint32_t tapFrames = 1024;
  std::vector<int16_t> pending;  // captured samples not yet handed to the tap
  bool timedOut = false;

  std::atomic<bool> running = false;

  ~AudioEngine();
};

namespace {

// Holds the loop's lock for one scope.
struct LoopLock {
  explicit LoopLock(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;
  pa_threaded_mainloop* loop;
};

void wake(AudioEngine& engine) { pa_threaded_mainloop_signal(engine.loop, 0); }

void onTimeout(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
  auto& engine = *static_cast<AudioEngine*>(userdata);
  engine.timedOut = true;
  api->time_free(event);
  wake(engine);
}

// Waits (lock held) until `done` holds or the deadline passes; false on the deadline.
template <typename Done>
bool waitFor(AudioEngine& engine, Done done) {
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(engine.loop);
  struct timeval when;
  pa_timeval_add(pa_gettimeofday(&when),
                 std::chrono::duration_cast<std::chrono::microseconds>(kServerDeadline).count());
  engine.timedOut = false;
  pa_time_event* timer = api->time_new(api, &when, onTimeout, &engine);
  while (!done()) {
    if (engine.timedOut) return false;
    pa_threaded_mainloop_wait(engine.loop);
  }
  if (!engine.timedOut) api->time_free(timer);
  engine.timedOut = false;
  return true;
}

bool ensureLoop(AudioEngine& engine) {
  if (engine.loop) return true;
  engine.loop = pa_threaded_mainloop_new();
  if (!engine.loop) return false;
  pa_threaded_mainloop_set_name(engine.loop, "kestrovan-capture");
  if (pa_threaded_mainloop_start(engine.loop) < 0) {
    pa_threaded_mainloop_free(engine.loop);
    engine.loop = nullptr;
    return false;
  }
  return true;
}

void dropContext(AudioEngine& engine) {
  if (!engine.context) return;
  pa_context_set_state_callback(engine.context, nullptr, nullptr);
  pa_context_disconnect(engine.context);
  pa_context_unref(engine.context);
  engine.context = nullptr;
}

// Connects to the user's server (lock held), never starting one. The error text when
// there is no connection.
std::optional<std::string> ensureContext(AudioEngine& engine) {
  if (engine.context && pa_context_get_state(engine.context) == PA_CONTEXT_READY) return std::nullopt;
  dropContext(engine);
  engine.context = pa_context_new(pa_threaded_mainloop_get_api(engine.loop), "kestrovan-speech");
  if (!engine.context) return std::string(pa_strerror(PA_ERR_INTERNAL));
  pa_context_set_state_callback(
      engine.context, [](pa_context*, void* engine) { wake(*static_cast<AudioEngine*>(engine)); },
      &engine);
  if (pa_context_connect(engine.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    std::string error = pa_strerror(pa_context_errno(engine.context));
    dropContext(engine);
    return error;
  }
  bool settled = waitFor(engine, [&] {
    auto state = pa_context_get_state(engine.context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (settled && pa_context_get_state(engine.context) == PA_CONTEXT_READY) return std::nullopt;
  std::string error = pa_strerror(settled ? pa_context_errno(engine.context) : PA_ERR_TIMEOUT);
  dropContext(engine);
  return error;
}

// Runs one server query (lock held) and waits for its answer; false when it failed.
template <typename Start>
bool query(AudioEngine& engine, bool& answered, Start start) {
  answered = false;
  pa_operation* operation = start();
  if (!operation) return false;
  bool done = waitFor(engine, [&] {
    return answered || pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
  });
  if (!answered) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return done && answered;
}

struct SourceQuestion {
  AudioEngine* engine = nullptr;
  bool answered = false;
  std::string defaultSource;
  bool usable = false;  // a real input, not the monitor of an output
};

// The default source is capturable (lock held, connected).
bool defaultSourceUsable(AudioEngine& engine) {
  SourceQuestion question;
  question.engine = &engine;
  bool asked = query(engine, question.answered, [&] {
    return pa_context_get_server_info(
        engine.context,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto& q = *static_cast<SourceQuestion*>(data);
          if (info && info->default_source_name) q.defaultSource = info->default_source_name;
          q.answered = true;
          wake(*q.engine);
        },
        &question);
  });
  if (!asked || question.defaultSource.empty()) return false;
  asked = query(engine, question.answered, [&] {
    return pa_context_get_source_info_by_name(
        engine.context, question.defaultSource.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto& q = *static_cast<SourceQuestion*>(data);
          if (info) q.usable = info->monitor_of_sink == PA_INVALID_INDEX;
          if (eol || info) {
            q.answered = true;
            wake(*q.engine);
          }
        },
        &question);
  });
  return asked && question.usable;
}

// Capture thread: hands every full buffer to the tap.
void onReadable(pa_stream* stream, size_t, void* userdata) {
  auto& engine = *static_cast<AudioEngine*>(userdata);
  const void* data = nullptr;
  size_t bytes = 0;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0) {
    if (bytes == 0) break;  // nothing buffered after all
    // A hole in the stream (no data) carries no samples to keep.
    if (data && engine.tap) {
      auto* samples = static_cast<const int16_t*>(data);
      engine.pending.insert(engine.pending.end(), samples, samples + bytes / sizeof(int16_t));
    }
    pa_stream_drop(stream);
  }
  const size_t chunk = static_cast<size_t>(engine.tapFrames) * kCaptureChannels;
  size_t used = 0;
  while (engine.tap && engine.pending.size() - used >= chunk) {
    AudioBuffer buffer{engine.pending.data() + used, engine.tapFrames,
                       AudioFormat{kCaptureRate, kCaptureChannels}};
    engine.tap(buffer);
    used += chunk;
  }
  engine.pending.erase(engine.pending.begin(), engine.pending.begin() + used);
}

void dropStream(AudioEngine& engine) {
  if (!engine.stream) return;
  pa_stream_set_read_callback(engine.stream, nullptr, nullptr);
  pa_stream_set_state_callback(engine.stream, nullptr, nullptr);
  pa_stream_disconnect(engine.stream);
  pa_stream_unref(engine.stream);
  engine.stream = nullptr;
  engine.pending.clear();
}

}  // namespace

AudioEngine::~AudioEngine() {
  if (!loop) return;
  {
    LoopLock lock(loop);
    dropStream(*this);
    dropContext(*this);
    tap = nullptr;
  }
  pa_threaded_mainloop_stop(loop);
  pa_threaded_mainloop_free(loop);
}

std::shared_ptr<AudioEngine> makeAudioEngine() { return std::make_shared<AudioEngine>(); }

AudioFormat inputFormat(AudioEngine& engine) {
  if (!ensureLoop(engine)) return {};
  LoopLock lock(engine.loop);
  if (ensureContext(engine) || !defaultSourceUsable(engine)) return {};
  return AudioFormat{kCaptureRate, kCaptureChannels};
}

void installTap(AudioEngine& engine, uint32_t bufferFrames, AudioFormat, CaptureTap tap) {
  // The stream always delivers the capture format; the tap gets it with each buffer.
  if (!ensureLoop(engine)) return;
  LoopLock lock(engine.loop);
  engine.tap = std::move(tap);
  engine.tapFrames = bufferFrames > 0 ? bufferFrames : 1024;
  engine.pending.clear();
}

void removeTap(AudioEngine& engine) {
  if (!engine.loop) return;
  CaptureTap old;
  {
    LoopLock lock(engine.loop);  // the tap runs only under this lock
    old = std::move(engine.tap);
    engine.tap = nullptr;
    engine.pending.clear();
  }
  // `old` is destroyed here, outside the lock.
}

void prepareEngine(AudioEngine& engine) { ensureLoop(engine); }

std::optional<std::string> startEngine(AudioEngine& engine) {
  if (engine.running) return std::nullopt;
  if (!ensureLoop(engine)) return std::string(pa_strerror(PA_ERR_INTERNAL));
  LoopLock lock(engine.loop);
  if (auto error = ensureContext(engine)) return error;

  const pa_sample_spec spec{PA_SAMPLE_S16NE, kCaptureRate, kCaptureChannels};
  engine.stream = pa_stream_new(engine.context, "speech input", &spec, nullptr);
  if (!engine.stream) return std::string(pa_strerror(pa_context_errno(engine.context)));
  pa_stream_set_state_callback(
      engine.stream,
      [](pa_stream* stream, void* data) {
        auto& engine = *static_cast<AudioEngine*>(data);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) engine.running = false;
        wake(engine);
      },
      &engine);
  pa_stream_set_read_callback(engine.stream, onReadable, &engine);
  // Small fragments: the server sends audio as soon as one buffer of the tap is full.
  const uint32_t fragmentBytes = engine.tapFrames * kCaptureChannels * sizeof(int16_t);
  const pa_buffer_attr attributes{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                  static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                  fragmentBytes};
  if (pa_stream_connect_record(engine.stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
    std::string error = pa_strerror(pa_context_errno(engine.context));
    dropStream(engine);
    return error;
  }
  bool settled = waitFor(engine, [&] {
    auto state = pa_stream_get_state(engine.stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (settled && pa_stream_get_state(engine.stream) == PA_STREAM_READY) {
    engine.running = true;
    return std::nullopt;
  }
  std::string error = pa_strerror(settled ? pa_context_errno(engine.context) : PA_ERR_TIMEOUT);
  dropStream(engine);
  return error;
}

void stopEngine(AudioEngine& engine) {
  if (!engine.loop) return;
  LoopLock lock(engine.loop);
  dropStream(engine);
  engine.running = false;
}

bool engineRunning(const AudioEngine& engine) { return engine.running; }

}  // namespace speech::platform
