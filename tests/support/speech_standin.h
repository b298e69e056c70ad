// The stand-in behind the speech seam for unit tests: set answers, drain the main queue,
// feed audio, results and errors, read back what the core did. Test thread, but feedBuffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "speech/platform/platform.h"

namespace speech::standin {

// Where the permission services answer: in the asking call itself, on a new thread, or
// only when the test calls releaseAnswers (a user who has not answered yet).
enum class Delivery { inlineCall, otherThread, held };

struct LocaleEntry {
  std::string id;  // reported exactly like this among the supported locales
  bool available = true;
  bool onDevice = true;
};

struct System {
  // Supported locales in the platform's order; each has a recogniser.
  std::vector<LocaleEntry> locales;
  // Recognisers for locales that are not among the supported ones.
  std::vector<LocaleEntry> unlisted;
  // How many more recognisers can be made; negative: no limit.
  int recognizersLeft = -1;

  int authorizationStatus = 0;  // what authorizationStatus() reads
  int authorizationAnswer = 3;  // what requestAuthorization() answers
  bool microphoneGranted = true;
  Delivery delivery = Delivery::otherThread;

  platform::AudioFormat inputFormat{16000, 1};
  std::optional<std::string> engineStartError;  // set: the engine does not start

  // Read back.
  std::atomic<int> authorizationRequests{0};
  std::atomic<int> microphoneRequests{0};
};

// The system the stand-in answers from. Set it before the core runs.
System& system();

// Back to a fresh system: waits for answer threads, forgets queued blocks, engines,
// requests and tasks.
void reset();

// ---------------------------------------------------------------- threads and queue

// Waits until every permission answer sent on another thread has been delivered.
void waitForAnswers();
// Delivers every held answer, and those they lead to, on the calling thread.
void releaseAnswers();
// Runs queued main-queue blocks on the calling thread until none is left; their count.
size_t runMainQueueUntilIdle();

// ---------------------------------------------------------------- audio

struct EngineRecord {
  bool running = false;
  bool prepared = false;
  bool tapInstalled = false;
  uint32_t tapBufferFrames = 0;
  int starts = 0;
};
// The most recently made engine (a default record when none was made).
EngineRecord engine();

// Ends the capture of the latest engine as a vanished audio server would: the engine
// stops and its failure handler gets `description` on the calling thread; false when the
// engine is not running.
bool failCapture(const std::string& description);

// Hands one buffer of `frames` silent frames to the tap of the latest engine, on the
// calling thread, as the audio thread would; false when no tap is installed.
bool feedBuffer(size_t frames = 1024);

// ---------------------------------------------------------------- recognition

struct RequestRecord {
  bool reportPartialResults = false;
  bool requireOnDevice = false;
  size_t framesAppended = 0;
  int buffersAppended = 0;
  int endAudioCalls = 0;
};
std::vector<RequestRecord> requests();  // in the order they were made

struct TaskRecord {
  size_t request = 0;  // index into requests()
  bool cancelled = false;
};
std::vector<TaskRecord> tasks();  // in the order they were made

// Queues a call of a task's result handler on the main queue, whether or not the task
// was cancelled; `task` indexes tasks(), -1 the latest.
void deliverResult(const std::string& text, bool isFinal, int task = -1);
void deliverError(const std::string& description, int task = -1);
void deliverResultAndError(const std::string& text, bool isFinal,
                           const std::string& description, int task = -1);

}  // namespace speech::standin
