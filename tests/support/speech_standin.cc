#include "tests/support/speech_standin.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace speech::platform {

struct Recognizer {
  standin::LocaleEntry entry;
};

struct AudioEngine {
  std::mutex tapLock;  // held while the tap runs, so removeTap waits for it
  CaptureTap tap;
  CaptureFailure onFailure;  // of the running start
  standin::EngineRecord record;
};

struct RecognitionRequest {
  size_t index = 0;
};

struct RecognitionTask {
  size_t index = 0;
  ResultHandler handler;
};

}  // namespace speech::platform

namespace speech::standin {

namespace {

using namespace speech::platform;

// The stand-in's own bookkeeping: what tests set and what the core did.
struct State {
  std::unique_ptr<System> system = std::make_unique<System>();

  std::mutex lock;  // guards everything below
  std::condition_variable queueWake;
  std::deque<std::function<void()>> mainQueue;
  std::vector<std::thread> answerThreads;
  std::vector<std::function<void()>> heldAnswers;
  std::vector<std::weak_ptr<AudioEngine>> engines;
  std::vector<RequestRecord> requests;
  std::vector<std::shared_ptr<RecognitionTask>> tasks;
  std::vector<bool> cancelled;
};

State& state() {
  static State* s = new State;
  return *s;
}

std::string normalised(const std::string& id) {
  std::string out = id;
  for (char& c : out) {
    if (c == '_') c = '-';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

void answer(std::function<void()> call) {
  if (system().delivery == Delivery::inlineCall) {
    call();
    return;
  }
  std::lock_guard<std::mutex> hold(state().lock);
  if (system().delivery == Delivery::held) {
    state().heldAnswers.push_back(std::move(call));
    return;
  }
  state().answerThreads.emplace_back(std::move(call));
}

std::shared_ptr<AudioEngine> latestEngine() {
  std::lock_guard<std::mutex> hold(state().lock);
  for (auto it = state().engines.rbegin(); it != state().engines.rend(); ++it)
    if (auto engine = it->lock()) return engine;
  return nullptr;
}

void deliver(std::optional<RecognitionResult> result, std::optional<RecognitionError> error,
             int task) {
  std::shared_ptr<RecognitionTask> target;
  {
    std::lock_guard<std::mutex> hold(state().lock);
    if (state().tasks.empty()) return;
    size_t index = task < 0 ? state().tasks.size() - 1 : static_cast<size_t>(task);
    if (index >= state().tasks.size()) return;
    target = state().tasks[index];
  }
  mainQueueAsync([target, result, error] { target->handler(result, error); });
}

}  // namespace

System& system() { return *state().system; }

void waitForAnswers() {
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> hold(state().lock);
      threads.swap(state().answerThreads);
    }
    if (threads.empty()) return;
    for (std::thread& t : threads) t.join();
  }
}

void releaseAnswers() {
  for (;;) {
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> hold(state().lock);
      calls.swap(state().heldAnswers);
    }
    if (calls.empty()) return;
    for (auto& call : calls) call();
  }
}

void reset() {
  waitForAnswers();
  std::lock_guard<std::mutex> hold(state().lock);
  state().heldAnswers.clear();
  state().mainQueue.clear();
  state().engines.clear();
  state().requests.clear();
  state().tasks.clear();
  state().cancelled.clear();
  state().system = std::make_unique<System>();
}

size_t runMainQueueUntilIdle() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> block;
    {
      std::lock_guard<std::mutex> hold(state().lock);
      if (state().mainQueue.empty()) return ran;
      block = std::move(state().mainQueue.front());
      state().mainQueue.pop_front();
    }
    block();
    ++ran;
  }
}

EngineRecord engine() {
  std::shared_ptr<AudioEngine> latest = latestEngine();
  if (!latest) return {};
  std::lock_guard<std::mutex> hold(latest->tapLock);
  return latest->record;
}

bool failCapture(const std::string& description) {
  std::shared_ptr<AudioEngine> latest = latestEngine();
  if (!latest) return false;
  CaptureFailure handler;
  {
    std::lock_guard<std::mutex> hold(latest->tapLock);
    if (!latest->record.running) return false;
    latest->record.running = false;
    handler = std::move(latest->onFailure);
    latest->onFailure = nullptr;
  }
  if (handler) handler(description);
  return true;
}

bool feedBuffer(size_t frames) {
  std::shared_ptr<AudioEngine> latest = latestEngine();
  if (!latest) return false;
  std::vector<int16_t> samples(frames, 0);
  std::lock_guard<std::mutex> hold(latest->tapLock);
  if (!latest->tap) return false;
  AudioBuffer buffer{samples.data(), frames, system().inputFormat};
  latest->tap(buffer);
  return true;
}

std::vector<RequestRecord> requests() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().requests;
}

std::vector<TaskRecord> tasks() {
  std::lock_guard<std::mutex> hold(state().lock);
  std::vector<TaskRecord> out;
  for (size_t i = 0; i < state().tasks.size(); ++i)
    out.push_back({state().tasks[i]->index, state().cancelled[i]});
  return out;
}

void deliverResult(const std::string& text, bool isFinal, int task) {
  deliver(RecognitionResult{text, isFinal}, std::nullopt, task);
}

void deliverError(const std::string& description, int task) {
  deliver(std::nullopt, RecognitionError{description}, task);
}

void deliverResultAndError(const std::string& text, bool isFinal,
                           const std::string& description, int task) {
  deliver(RecognitionResult{text, isFinal}, RecognitionError{description}, task);
}

}  // namespace speech::standin

namespace speech::platform {

using standin::state;
using standin::system;

std::shared_ptr<Recognizer> makeRecognizer(const std::string& localeId) {
  if (system().recognizersLeft == 0) return nullptr;
  if (system().recognizersLeft > 0) --system().recognizersLeft;
  std::string wanted = standin::normalised(localeId);
  for (const auto* list : {&system().locales, &system().unlisted})
    for (const standin::LocaleEntry& entry : *list)
      if (standin::normalised(entry.id) == wanted)
        return std::make_shared<Recognizer>(Recognizer{entry});
  return nullptr;
}

bool recognizerAvailable(const Recognizer& recognizer) { return recognizer.entry.available; }
bool recognizerSupportsOnDevice(const Recognizer& recognizer) {
  return recognizer.entry.onDevice;
}

std::vector<std::string> supportedLocaleIds() {
  std::vector<std::string> ids;
  for (const standin::LocaleEntry& entry : system().locales) ids.push_back(entry.id);
  return ids;
}

int authorizationStatus() { return system().authorizationStatus; }

void requestAuthorization(std::function<void(int status)> handler) {
  ++system().authorizationRequests;
  int status = system().authorizationAnswer;
  standin::answer([handler = std::move(handler), status] { handler(status); });
}

void requestMicrophoneAccess(std::function<void(bool granted)> handler) {
  ++system().microphoneRequests;
  bool granted = system().microphoneGranted;
  standin::answer([handler = std::move(handler), granted] { handler(granted); });
}

void mainQueueAsync(std::function<void()> block) {
  {
    std::lock_guard<std::mutex> hold(state().lock);
    state().mainQueue.push_back(std::move(block));
  }
  state().queueWake.notify_one();
}

void runMainQueue() {
  for (;;) {
    std::function<void()> block;
    {
      std::unique_lock<std::mutex> hold(state().lock);
      state().queueWake.wait(hold, [] { return !state().mainQueue.empty(); });
      block = std::move(state().mainQueue.front());
      state().mainQueue.pop_front();
    }
    block();
  }
}

std::shared_ptr<AudioEngine> makeAudioEngine() {
  auto engine = std::make_shared<AudioEngine>();
  std::lock_guard<std::mutex> hold(state().lock);
  state().engines.push_back(engine);
  return engine;
}

AudioFormat inputFormat(AudioEngine&) { return system().inputFormat; }

void installTap(AudioEngine& engine, uint32_t bufferFrames, AudioFormat, CaptureTap tap) {
  std::lock_guard<std::mutex> hold(engine.tapLock);
  engine.tap = std::move(tap);
  engine.record.tapInstalled = true;
  engine.record.tapBufferFrames = bufferFrames;
}

void removeTap(AudioEngine& engine) {
  CaptureTap old;
  {
    std::lock_guard<std::mutex> hold(engine.tapLock);
    old = std::move(engine.tap);
    engine.tap = nullptr;
    engine.record.tapInstalled = false;
  }
}

void prepareEngine(AudioEngine& engine) {
  std::lock_guard<std::mutex> hold(engine.tapLock);
  engine.record.prepared = true;
}

std::optional<std::string> startEngine(AudioEngine& engine, CaptureFailure onFailure) {
  std::lock_guard<std::mutex> hold(engine.tapLock);
  ++engine.record.starts;
  if (system().engineStartError) return system().engineStartError;
  engine.record.running = true;
  engine.onFailure = std::move(onFailure);
  return std::nullopt;
}

void stopEngine(AudioEngine& engine) {
  CaptureFailure old;
  {
    std::lock_guard<std::mutex> hold(engine.tapLock);
    engine.record.running = false;
    old = std::move(engine.onFailure);
    engine.onFailure = nullptr;
  }
}

bool engineRunning(const AudioEngine& engine) {
  auto& mutableEngine = const_cast<AudioEngine&>(engine);
  std::lock_guard<std::mutex> hold(mutableEngine.tapLock);
  return engine.record.running;
}

std::shared_ptr<RecognitionRequest> makeRecognitionRequest(bool reportPartialResults,
                                                           bool requireOnDevice) {
  std::lock_guard<std::mutex> hold(state().lock);
  auto request = std::make_shared<RecognitionRequest>();
  request->index = state().requests.size();
  standin::RequestRecord record;
  record.reportPartialResults = reportPartialResults;
  record.requireOnDevice = requireOnDevice;
  state().requests.push_back(record);
  return request;
}

void appendAudio(RecognitionRequest& request, const AudioBuffer& buffer) {
  std::lock_guard<std::mutex> hold(state().lock);
  if (request.index >= state().requests.size()) return;
  state().requests[request.index].framesAppended += buffer.frames;
  ++state().requests[request.index].buffersAppended;
}

void endAudio(RecognitionRequest& request) {
  std::lock_guard<std::mutex> hold(state().lock);
  if (request.index < state().requests.size()) ++state().requests[request.index].endAudioCalls;
}

std::shared_ptr<RecognitionTask> startRecognitionTask(
    const std::shared_ptr<Recognizer>&, const std::shared_ptr<RecognitionRequest>& request,
    ResultHandler handler) {
  auto task = std::make_shared<RecognitionTask>();
  task->index = request ? request->index : 0;
  task->handler = std::move(handler);
  std::lock_guard<std::mutex> hold(state().lock);
  state().tasks.push_back(task);
  state().cancelled.push_back(false);
  return task;
}

void cancelTask(RecognitionTask& task) {
  std::lock_guard<std::mutex> hold(state().lock);
  for (size_t i = 0; i < state().tasks.size(); ++i)
    if (state().tasks[i].get() == &task) state().cancelled[i] = true;
}

}  // namespace speech::platform
