// SPDX-License-Identifier: MIT
// The speech helper's one seam to the operating system: recognisers, permissions, the
// main queue, the audio engine and recognition tasks. Threads are named per function;
// two backends implement it (pulse for the program, standin for unit tests), chosen at
// link time. Handles are shared_ptr to backend-defined types; the caller owns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace speech::platform {

// ---------------------------------------------------------------- recognisers
// Any thread.

struct Recognizer;  // defined by the backend

// The recogniser for a locale identifier ("en-US", "en_US" and "en-us" name the same
// locale); null when the locale has none.
std::shared_ptr<Recognizer> makeRecognizer(const std::string& localeId);
bool recognizerAvailable(const Recognizer& recognizer);
bool recognizerSupportsOnDevice(const Recognizer& recognizer);

// Identifiers of every supported locale, in the platform's own order.
std::vector<std::string> supportedLocaleIds();

// ---------------------------------------------------------------- permissions
// Status numbers: 0 not determined, 1 denied, 2 restricted, 3 authorized, others possible.

int authorizationStatus();  // never prompts

// Asks for speech-recognition authorization; `handler` gets the status once, later, on
// a thread of the backend's choosing (not the caller's). Returns at once.
void requestAuthorization(std::function<void(int status)> handler);

// Asks for microphone access; `handler` gets the answer once, later, on a thread of the
// backend's choosing. Returns at once.
void requestMicrophoneAccess(std::function<void(bool granted)> handler);

// ---------------------------------------------------------------- main queue

// Queues `block` to run on the main thread after every block queued before it.
// Any thread.
void mainQueueAsync(std::function<void()> block);

// Runs the main queue on the calling (main) thread for the life of the process.
[[noreturn]] void runMainQueue();

// ---------------------------------------------------------------- audio engine
// Main thread, except the capture tap.

struct AudioEngine;  // defined by the backend

struct AudioFormat {
  double sampleRate = 0;  // 0 when there is no input device
  uint32_t channels = 0;
};

// One captured buffer; valid only during the tap call.
struct AudioBuffer {
  const int16_t* samples = nullptr;  // interleaved signed 16-bit
  size_t frames = 0;
  AudioFormat format;
};

// Called on the audio thread once per captured buffer.
using CaptureTap = std::function<void(const AudioBuffer& buffer)>;

std::shared_ptr<AudioEngine> makeAudioEngine();
// The format of the input device that a start would capture, chosen afresh on each call;
// sample rate 0 when there is none.
AudioFormat inputFormat(AudioEngine& engine);
// Installs the tap on bus 0; replaces an earlier tap.
void installTap(AudioEngine& engine, uint32_t bufferFrames, AudioFormat format, CaptureTap tap);
// Removes the tap; harmless without one. Once it returns, the tap is not running and
// will not be called again.
void removeTap(AudioEngine& engine);
void prepareEngine(AudioEngine& engine);
// Called on the audio thread, at most once per start, when capture ends by itself after
// the engine started (the audio server went away, the input was taken away); gets a
// sentence naming the cause, for the user. Never called once stopEngine has begun.
using CaptureFailure = std::function<void(const std::string& description)>;

// Starts capturing from the input that inputFormat found; a sentence naming the cause
// when it does not start.
std::optional<std::string> startEngine(AudioEngine& engine, CaptureFailure onFailure = {});
void stopEngine(AudioEngine& engine);
bool engineRunning(const AudioEngine& engine);

// ---------------------------------------------------------------- recognition

struct RecognitionRequest;  // defined by the backend
struct RecognitionTask;     // defined by the backend

std::shared_ptr<RecognitionRequest> makeRecognitionRequest(bool reportPartialResults,
                                                           bool requireOnDevice);
// Appends one buffer (copied). Any thread; called from the capture tap.
void appendAudio(RecognitionRequest& request, const AudioBuffer& buffer);
// No more audio will come: the recogniser finishes with a final result.
void endAudio(RecognitionRequest& request);

struct RecognitionResult {
  std::string text;  // the best transcription, formatted
  bool isFinal = false;
};

struct RecognitionError {
  std::string description;  // localized description
};

// Called on the main queue, repeatedly, with a result or an error or both.
using ResultHandler = std::function<void(const std::optional<RecognitionResult>& result,
                                         const std::optional<RecognitionError>& error)>;

// Starts recognising the request's audio with the recogniser; results arrive through
// `handler` on the main queue.
std::shared_ptr<RecognitionTask> startRecognitionTask(
    const std::shared_ptr<Recognizer>& recognizer,
    const std::shared_ptr<RecognitionRequest>& request, ResultHandler handler);
// Cancels the task; the backend delivers nothing more for it.
void cancelTask(RecognitionTask& task);

}  // namespace speech::platform
