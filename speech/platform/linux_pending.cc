// TEMPORARY placeholders for the PocketSphinx and PulseAudio parts of the Linux backend,
// so that the program links and behaves as a machine without speech models and without
// audio input. Each section goes away when its real file lands.
#include "speech/platform/platform.h"

namespace speech::platform {

// ---------------------------------------------------------------- sphinx_recognizer.cc

struct Recognizer {};

std::shared_ptr<Recognizer> makeRecognizer(const std::string&) { return nullptr; }
bool recognizerAvailable(const Recognizer&) { return false; }
bool recognizerSupportsOnDevice(const Recognizer&) { return false; }
std::vector<std::string> supportedLocaleIds() { return {}; }

// ---------------------------------------------------------------- sphinx_task.cc

struct RecognitionRequest {};
struct RecognitionTask {};

std::shared_ptr<RecognitionRequest> makeRecognitionRequest(bool, bool) {
  return std::make_shared<RecognitionRequest>();
}
void appendAudio(RecognitionRequest&, const AudioBuffer&) {}
void endAudio(RecognitionRequest&) {}
std::shared_ptr<RecognitionTask> startRecognitionTask(const std::shared_ptr<Recognizer>&,
                                                      const std::shared_ptr<RecognitionRequest>&,
                                                      ResultHandler) {
  return std::make_shared<RecognitionTask>();
}
void cancelTask(RecognitionTask&) {}

// ---------------------------------------------------------------- pulse_engine.cc

struct AudioEngine {};

std::shared_ptr<AudioEngine> makeAudioEngine() { return std::make_shared<AudioEngine>(); }
AudioFormat inputFormat(AudioEngine&) { return {}; }
void installTap(AudioEngine&, uint32_t, AudioFormat, CaptureTap) {}
void removeTap(AudioEngine&) {}
void prepareEngine(AudioEngine&) {}
std::optional<std::string> startEngine(AudioEngine&) { return "No audio server is running."; }
void stopEngine(AudioEngine&) {}
bool engineRunning(const AudioEngine&) { return false; }

}  // namespace speech::platform
