// SpeechSession: live recognition from the default input, one run at a time, told in event
// lines. Main thread only but the capture tap (audio thread); owns engine, request, task.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "speech/serve/failure.h"
#include "speech/platform/platform.h"

namespace speech {

class SpeechSession : public std::enable_shared_from_this<SpeechSession> {
 public:
  // A fresh audio engine and nothing running. Make it with std::make_shared: the tap
  // and the result handler refer to the session weakly.
  SpeechSession();
  ~SpeechSession();
  SpeechSession(const SpeechSession&) = delete;
  SpeechSession& operator=(const SpeechSession&) = delete;

  // Whether a run for `locale` can begin; the first failing check decides. Any thread.
  static std::optional<Failure> preflight(const std::string& locale);

  // Ends any run without an event, then begins one: "ready", or one error event.
  void start(const std::string& locale);
  // Ends the capture and the request's audio; the final result follows later.
  void stop();
  // Makes the run inert, tears it down at once and writes "stopped".
  void cancel();

 private:
  // What the capture tap reads on the audio thread. The tap holds it weakly, so it does
  // nothing once the session is gone.
  struct CaptureLink {
    std::mutex requestLock;  // guards `request`
    std::shared_ptr<platform::RecognitionRequest> request;
    std::atomic<bool> cancelled{false};
  };

  void stopEngine();
  void setRequest(std::shared_ptr<platform::RecognitionRequest> request);
  std::shared_ptr<platform::RecognitionRequest> currentRequest() const;
  void handleResult(uint64_t run, const std::optional<platform::RecognitionResult>& result,
                    const std::optional<platform::RecognitionError>& error);
  // The capture of run `run` ended by itself: the run ends with "engine-failed" and
  // "stopped".
  void captureFailed(uint64_t run, const std::string& description);

  std::shared_ptr<platform::AudioEngine> engine;
  // `request` and `cancelled` live in the link shared with the tap.
  std::shared_ptr<CaptureLink> link = std::make_shared<CaptureLink>();
  std::shared_ptr<platform::RecognitionTask> task;
  std::shared_ptr<platform::Recognizer> recognizer;
  bool finished = false;
  // True from "ready" until the run's capture ends (stop, teardown); a capture failure
  // reported after that has nothing left to end.
  bool capturing = false;
  // Numbers the runs, so that a result of a task that a later start replaced is ignored.
  uint64_t runNumber = 0;
};

}  // namespace speech
