#include "speech/session.h"

#include <utility>

#include "speech/serve/event_line.h"

namespace speech {

namespace {

// Frames per captured buffer asked of the audio engine.
constexpr uint32_t TAP_BUFFER_FRAMES = 1024;

void emitFailure(const Failure& failure) { emitError(failure.code, failure.message); }

}  // namespace

SpeechSession::SpeechSession() : engine(platform::makeAudioEngine()) {}

SpeechSession::~SpeechSession() {
  // Quietly end a run that is still going, so that no tap or task outlives the session.
  stopEngine();
}

std::optional<Failure> SpeechSession::preflight(const std::string& locale) {
  std::shared_ptr<platform::Recognizer> recognizer = platform::makeRecognizer(locale);
  if (!recognizer) return noRecognizer(locale);
  if (!platform::recognizerAvailable(*recognizer)) return recognizerUnavailable();
  if (!platform::recognizerSupportsOnDevice(*recognizer)) return noOnDevice(locale);
  return std::nullopt;
}

void SpeechSession::setRequest(std::shared_ptr<platform::RecognitionRequest> request) {
  std::shared_ptr<platform::RecognitionRequest> old;
  {
    std::lock_guard<std::mutex> hold(link->requestLock);
    old = std::exchange(link->request, std::move(request));
  }
  // `old` is released here, outside the lock.
}

std::shared_ptr<platform::RecognitionRequest> SpeechSession::currentRequest() const {
  std::lock_guard<std::mutex> hold(link->requestLock);
  return link->request;
}

void SpeechSession::stopEngine() {
  capturing = false;
  if (platform::engineRunning(*engine)) platform::stopEngine(*engine);
  platform::removeTap(*engine);
  if (std::shared_ptr<platform::RecognitionRequest> request = currentRequest())
    platform::endAudio(*request);
  if (task) {
    platform::cancelTask(*task);
    task.reset();
  }
  setRequest(nullptr);
}

void SpeechSession::start(const std::string& locale) {
  // 1-2. A run in progress ends here without a "stopped"; its late callbacks carry the
  // old run number and are ignored.
  stopEngine();
  link->cancelled.store(false);
  finished = false;
  const uint64_t run = ++runNumber;

  // 3-5. The recogniser.
  if (std::optional<Failure> failure = preflight(locale)) {
    emitFailure(*failure);
    return;
  }
  std::shared_ptr<platform::Recognizer> made = platform::makeRecognizer(locale);
  if (!made) {
    emitFailure(noRecognizer(locale));
    return;
  }
  recognizer = std::move(made);

  // 6. The request, with partial results and on-device recognition.
  std::shared_ptr<platform::RecognitionRequest> request =
      platform::makeRecognitionRequest(/*reportPartialResults=*/true, /*requireOnDevice=*/true);
  setRequest(request);

  // 7-8. The input format; none means no input device. The request stays behind.
  platform::AudioFormat format = platform::inputFormat(*engine);
  if (!(format.sampleRate > 0)) {
    emitFailure(noInput());
    return;
  }

  // 9. The capture tap, on the audio thread: append every buffer to the request, nothing
  // else. It holds the link weakly and does nothing once the session is gone.
  platform::installTap(
      *engine, TAP_BUFFER_FRAMES, format,
      [weak = std::weak_ptr<CaptureLink>(link)](const platform::AudioBuffer& buffer) {
        std::shared_ptr<CaptureLink> held = weak.lock();
        if (!held || held->cancelled.load()) return;
        std::lock_guard<std::mutex> hold(held->requestLock);
        if (held->request) platform::appendAudio(*held->request, buffer);
      });

  // 10. The task; its results arrive on the main queue.
  task = platform::startRecognitionTask(
      recognizer, request,
      [weak = weak_from_this(), run](const std::optional<platform::RecognitionResult>& result,
                                     const std::optional<platform::RecognitionError>& error) {
        if (std::shared_ptr<SpeechSession> self = weak.lock())
          self->handleResult(run, result, error);
      });

  // 11-12. The engine. A capture that ends by itself later (the audio server went away)
  // is told on the audio thread and handled on the main queue.
  platform::prepareEngine(*engine);
  platform::CaptureFailure onFailure = [weak = weak_from_this(),
                                        run](const std::string& description) {
    platform::mainQueueAsync([weak, run, description] {
      if (std::shared_ptr<SpeechSession> self = weak.lock()) self->captureFailed(run, description);
    });
  };
  if (std::optional<std::string> startError =
          platform::startEngine(*engine, std::move(onFailure))) {
    emitFailure(engineFailed(*startError));
    stopEngine();
    return;
  }
  capturing = true;
  emit(Json{{"type", "ready"}, {"locale", locale}});
}

void SpeechSession::captureFailed(uint64_t run, const std::string& description) {
  // A cancelled, replaced, stopped or ended run has nothing more to say.
  if (link->cancelled.load() || run != runNumber || !capturing) return;
  emitFailure(engineFailed(description));
  stopEngine();
  emit(Json{{"type", "stopped"}});
}

void SpeechSession::handleResult(uint64_t run,
                                 const std::optional<platform::RecognitionResult>& result,
                                 const std::optional<platform::RecognitionError>& error) {
  if (link->cancelled.load()) return;
  // A task that a later start replaced, or a run that has already ended with its
  // "stopped" (final result, recognition failure), has nothing more to say.
  if (run != runNumber || !task) return;
  if (result) {
    if (result->isFinal) {
      finished = true;
      emit(Json{{"type", "final"}, {"text", result->text}});
      stopEngine();
      emit(Json{{"type", "stopped"}});
    } else {
      emit(Json{{"type", "partial"}, {"text", result->text}});
    }
    return;
  }
  if (error && !finished) {
    emitFailure(recognitionFailed(error->description));
    stopEngine();
    emit(Json{{"type", "stopped"}});
  }
}

void SpeechSession::stop() {
  if (link->cancelled.load()) return;
  capturing = false;
  platform::removeTap(*engine);
  if (platform::engineRunning(*engine)) platform::stopEngine(*engine);
  if (std::shared_ptr<platform::RecognitionRequest> request = currentRequest())
    platform::endAudio(*request);
}

void SpeechSession::cancel() {
  link->cancelled.store(true);
  stopEngine();
  emit(Json{{"type", "stopped"}});
}

}  // namespace speech
