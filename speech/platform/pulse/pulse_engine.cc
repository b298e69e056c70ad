// The audio engine over PulseAudio's threaded main loop. The loop's thread is the
// capture thread: it reads the record stream, cuts it into buffers of the tap's size
// and calls the tap while holding the loop's lock, so taking that lock is enough to
// know the tap is not running. Every other function runs on the main thread and waits
// for the server with a deadline, never forever. The source is chosen once per start,
// by inputFormat, and the record stream is connected to exactly that source.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>

#include "speech/platform/platform.h"
#include "speech/platform/pulse/pulse_source.h"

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
  std::string source;  // the source inputFormat chose; main thread

  // Below: guarded by the loop's lock.
  CaptureTap tap;
  uint32_t tapFrames = 1024;
  std::vector<int16_t> pending;  // captured samples not yet handed to the tap
  bool timedOut = false;
  CaptureFailure onFailure;  // of the running start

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

// PulseAudio's text for an error, lower case first, for use inside a sentence.
std::string errorText(int error) {
  std::string text = pa_strerror(error) ? pa_strerror(error) : "unknown error";
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// The sentence for a capture that could not start.
std::string openFailure(int error) {
  return "The audio input could not be opened: " + errorText(error) + ".";
}

// The sentence for a capture that ended by itself.
std::string captureLoss(int error) {
  switch (error) {
    case PA_ERR_CONNECTIONTERMINATED:
      return "The audio input stopped: the connection to the audio server was lost.";
    case PA_ERR_KILLED:
      return "The audio input stopped: the audio server ended the recording, or the "
             "microphone was removed.";
    default:
      return "The audio input stopped: " + errorText(error) + ".";
  }
}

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

// Connects to the user's server (lock held), never starting one. The PulseAudio error
// when there is no connection.
std::optional<int> ensureContext(AudioEngine& engine) {
  if (engine.context && pa_context_get_state(engine.context) == PA_CONTEXT_READY) return std::nullopt;
  dropContext(engine);
  engine.context = pa_context_new(pa_threaded_mainloop_get_api(engine.loop), "kestrovan-speech");
  if (!engine.context) return PA_ERR_INTERNAL;
  pa_context_set_state_callback(
      engine.context, [](pa_context*, void* engine) { wake(*static_cast<AudioEngine*>(engine)); },
      &engine);
  if (pa_context_connect(engine.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    int error = pa_context_errno(engine.context);
    dropContext(engine);
    return error;
  }
  bool settled = waitFor(engine, [&] {
    auto state = pa_context_get_state(engine.context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (settled && pa_context_get_state(engine.context) == PA_CONTEXT_READY) return std::nullopt;
  int error = settled ? pa_context_errno(engine.context) : PA_ERR_TIMEOUT;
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
  std::string name;     // the source to ask about, then its own name
  bool usable = false;  // it exists and is a real input, not the monitor of an output
};

// The source a start records from (lock held, connected): the one the user chose for
// PulseAudio clients, else the server's default; empty when that source does not exist
// or is the monitor of an output.
std::string chooseSource(AudioEngine& engine) {
  SourceQuestion question;
  question.engine = &engine;
  question.name = chosenSource();
  if (question.name.empty()) {
    bool asked = query(engine, question.answered, [&] {
      return pa_context_get_server_info(
          engine.context,
          [](pa_context*, const pa_server_info* info, void* data) {
            auto& q = *static_cast<SourceQuestion*>(data);
            if (info && info->default_source_name) q.name = info->default_source_name;
            q.answered = true;
            wake(*q.engine);
          },
          &question);
    });
    if (!asked || question.name.empty()) return "";
  }
  bool asked = query(engine, question.answered, [&] {
    return pa_context_get_source_info_by_name(
        engine.context, question.name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto& q = *static_cast<SourceQuestion*>(data);
          if (info) {
            q.usable = info->monitor_of_sink == PA_INVALID_INDEX;
            q.name = info->name;  // a source may be named by its index
          }
          if (eol || info) {
            q.answered = true;
            wake(*q.engine);
          }
        },
        &question);
  });
  return asked && question.usable ? question.name : "";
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

// Capture thread (lock held): the stream failed. A capture that was running ends, and
// its failure handler hears why, once.
void onStreamState(pa_stream* stream, void* data) {
  auto& engine = *static_cast<AudioEngine*>(data);
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && engine.running.exchange(false)) {
    CaptureFailure handler = std::move(engine.onFailure);
    engine.onFailure = nullptr;
    if (handler) handler(captureLoss(pa_context_errno(pa_stream_get_context(stream))));
  }
  wake(engine);
}

void dropStream(AudioEngine& engine) {
  engine.onFailure = nullptr;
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
  engine.source.clear();
  if (!ensureLoop(engine)) return {};
  LoopLock lock(engine.loop);
  if (ensureContext(engine)) return {};
  engine.source = chooseSource(engine);
  if (engine.source.empty()) return {};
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

std::optional<std::string> startEngine(AudioEngine& engine, CaptureFailure onFailure) {
  if (engine.running) return std::nullopt;
  if (!ensureLoop(engine)) return openFailure(PA_ERR_INTERNAL);
  LoopLock lock(engine.loop);
  dropStream(engine);  // a stream whose capture failed on its own is still about
  if (std::optional<int> error = ensureContext(engine)) return openFailure(*error);
  if (engine.source.empty()) engine.source = chooseSource(engine);
  if (engine.source.empty()) return openFailure(PA_ERR_NOENTITY);

  const pa_sample_spec spec{PA_SAMPLE_S16NE, kCaptureRate, kCaptureChannels};
  engine.stream = pa_stream_new(engine.context, "speech input", &spec, nullptr);
  if (!engine.stream) return openFailure(pa_context_errno(engine.context));
  pa_stream_set_state_callback(engine.stream, onStreamState, &engine);
  pa_stream_set_read_callback(engine.stream, onReadable, &engine);
  // Small fragments: the server sends audio as soon as one buffer of the tap is full.
  const uint32_t fragmentBytes = engine.tapFrames * kCaptureChannels * sizeof(int16_t);
  const pa_buffer_attr attributes{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                  static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                                  fragmentBytes};
  // Exactly the chosen source, and never moved to another one (which could be a
  // monitor): when it goes away, the capture ends and says so.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(engine.stream, engine.source.c_str(), &attributes, flags) < 0) {
    int error = pa_context_errno(engine.context);
    dropStream(engine);
    return openFailure(error);
  }
  bool settled = waitFor(engine, [&] {
    auto state = pa_stream_get_state(engine.stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (settled && pa_stream_get_state(engine.stream) == PA_STREAM_READY) {
    engine.onFailure = std::move(onFailure);
    engine.running = true;
    return std::nullopt;
  }
  int error = settled ? pa_context_errno(engine.context) : PA_ERR_TIMEOUT;
  dropStream(engine);
  return openFailure(error);
}

void stopEngine(AudioEngine& engine) {
  if (!engine.loop) return;
  LoopLock lock(engine.loop);
  dropStream(engine);
  engine.running = false;
}

bool engineRunning(const AudioEngine& engine) { return engine.running; }

}  // namespace speech::platform
