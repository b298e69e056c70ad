// Recognition tasks over the installed en-US model: recorded and synthesised speech fed
// in capture-sized buffers comes back as partial results and one final result on the
// main queue; a cancelled task delivers nothing more.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "speech/platform/platform.h"
#include "tests/support/speech_audio.h"

namespace speech::platform {
namespace {

using namespace std::chrono_literals;
using testing_support::Recording;

// Runs the process's main queue on a thread of its own for the whole test program.
void ensureMainQueue() {
  static std::once_flag once;
  std::call_once(once, [] { std::thread([] { runMainQueue(); }).detach(); });
}

// Runs `block` on the main queue and waits for it.
void onMainQueue(const std::function<void()>& block) {
  std::mutex mutex;
  std::condition_variable done;
  bool ran = false;
  mainQueueAsync([&] {
    block();
    std::lock_guard lock(mutex);
    ran = true;
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return ran; });
}

// What a task delivered, in order, as seen on the main queue.
struct Deliveries {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<RecognitionResult> results;
  std::vector<std::string> errors;
  bool offMainQueue = false;

  ResultHandler handler(std::thread::id mainThread) {
    return [this, mainThread](const std::optional<RecognitionResult>& result,
                              const std::optional<RecognitionError>& error) {
      std::lock_guard lock(mutex);
      if (std::this_thread::get_id() != mainThread) offMainQueue = true;
      if (result) results.push_back(*result);
      if (error) errors.push_back(error->description);
      changed.notify_all();
    };
  }
  bool waitFinal(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] {
      return !errors.empty() || (!results.empty() && results.back().isFinal);
    });
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return results.size() + errors.size();
  }
};

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::thread::id mainQueueThread() {
  std::thread::id id;
  onMainQueue([&] { id = std::this_thread::get_id(); });
  return id;
}

void appendInBuffers(RecognitionRequest& request, const std::vector<int16_t>& samples,
                     bool realTime = false) {
  for (size_t at = 0; at + 1024 <= samples.size(); at += 1024) {
    AudioBuffer buffer{samples.data() + at, 1024, AudioFormat{16000, 1}};
    appendAudio(request, buffer);
    if (realTime) std::this_thread::sleep_for(64ms);
  }
}

std::vector<int16_t> padded(const Recording& recording) {
  auto samples = testing_support::silence(0.5);
  samples.insert(samples.end(), recording.samples.begin(), recording.samples.end());
  auto after = testing_support::silence(0.7);
  samples.insert(samples.end(), after.begin(), after.end());
  return samples;
}

struct SphinxTask : ::testing::Test {
  void SetUp() override {
    ensureMainQueue();
    mainThread = mainQueueThread();
    recognizer = makeRecognizer("en-US");
    ASSERT_TRUE(recognizer);
  }
  std::thread::id mainThread;
  std::shared_ptr<Recognizer> recognizer;
};

TEST_F(SphinxTask, DecodesSpeechIntoPartialsThenOneFinal) {
  for (const Recording& recording :
       {testing_support::goForward(), testing_support::synthesised("open the browser")}) {
    Deliveries deliveries;
    auto request = makeRecognitionRequest(true, true);
    std::shared_ptr<RecognitionTask> task;
    onMainQueue([&] { task = startRecognitionTask(recognizer, request, deliveries.handler(mainThread)); });
    appendInBuffers(*request, padded(recording), /*realTime=*/true);
    // The first run may still be loading the model: let the words come first.
    ASSERT_TRUE(waitFor([&] { return deliveries.count() > 0; }, 60s));
    endAudio(*request);
    ASSERT_TRUE(deliveries.waitFinal(60s)) << recording.name;

    std::lock_guard lock(deliveries.mutex);
    EXPECT_TRUE(deliveries.errors.empty()) << deliveries.errors.front();
    ASSERT_GE(deliveries.results.size(), 2u) << "partials come before the final";
    for (size_t i = 0; i + 1 < deliveries.results.size(); ++i) {
      EXPECT_FALSE(deliveries.results[i].isFinal);
      EXPECT_FALSE(deliveries.results[i].text.empty());
      if (i > 0) {
        EXPECT_NE(deliveries.results[i].text, deliveries.results[i - 1].text);
      }
    }
    EXPECT_TRUE(deliveries.results.back().isFinal);
    EXPECT_EQ(deliveries.results.back().text, recording.words) << recording.name;
    EXPECT_FALSE(deliveries.offMainQueue);
  }
}

TEST_F(SphinxTask, SpeechAcrossAPauseIsOneText) {
  auto first = testing_support::synthesised("go forward");
  auto second = testing_support::synthesised("turn left");
  auto samples = testing_support::silence(0.3);
  for (const auto* part : {&first.samples, &second.samples}) {
    samples.insert(samples.end(), part->begin(), part->end());
    auto pause = testing_support::silence(1.0);
    samples.insert(samples.end(), pause.begin(), pause.end());
  }
  Deliveries deliveries;
  auto request = makeRecognitionRequest(true, true);
  std::shared_ptr<RecognitionTask> task;
  onMainQueue([&] { task = startRecognitionTask(recognizer, request, deliveries.handler(mainThread)); });
  appendInBuffers(*request, samples);
  endAudio(*request);
  ASSERT_TRUE(deliveries.waitFinal(60s));
  std::lock_guard lock(deliveries.mutex);
  EXPECT_EQ(deliveries.results.back().text, "go forward turn left");
}

TEST_F(SphinxTask, NothingIsDeliveredAfterCancel) {
  auto recording = testing_support::goForward();
  Deliveries deliveries;
  auto request = makeRecognitionRequest(true, true);
  std::shared_ptr<RecognitionTask> task;
  onMainQueue([&] { task = startRecognitionTask(recognizer, request, deliveries.handler(mainThread)); });
  // Speech at real-time pace until the first partial, then a cancel mid-speech.
  auto samples = padded(recording);
  size_t at = 0;
  for (; at + 1024 <= samples.size() && deliveries.count() == 0; at += 1024) {
    appendAudio(*request, AudioBuffer{samples.data() + at, 1024, AudioFormat{16000, 1}});
    std::this_thread::sleep_for(64ms);
  }
  size_t seen = 0;
  onMainQueue([&] {
    cancelTask(*task);
    seen = deliveries.count();
  });
  // The rest of the audio and its end still reach the request; the task stays silent.
  for (; at + 1024 <= samples.size(); at += 1024)
    appendAudio(*request, AudioBuffer{samples.data() + at, 1024, AudioFormat{16000, 1}});
  endAudio(*request);
  std::this_thread::sleep_for(2s);
  onMainQueue([] {});
  EXPECT_EQ(deliveries.count(), seen);
  std::lock_guard lock(deliveries.mutex);
  for (const auto& result : deliveries.results) EXPECT_FALSE(result.isFinal);
}

TEST_F(SphinxTask, EndWithoutSpeechGivesAnEmptyFinal) {
  Deliveries deliveries;
  auto request = makeRecognitionRequest(true, true);
  std::shared_ptr<RecognitionTask> task;
  onMainQueue([&] { task = startRecognitionTask(recognizer, request, deliveries.handler(mainThread)); });
  appendInBuffers(*request, testing_support::silence(0.5));
  endAudio(*request);
  ASSERT_TRUE(deliveries.waitFinal(60s));
  std::lock_guard lock(deliveries.mutex);
  ASSERT_EQ(deliveries.results.size(), 1u);
  EXPECT_TRUE(deliveries.results[0].isFinal);
  EXPECT_EQ(deliveries.results[0].text, "");
}

TEST_F(SphinxTask, OtherFormatsAreConverted) {
  // The same speech as stereo at 32 kHz: each sample doubled in time and in channels.
  auto recording = testing_support::goForward();
  auto mono = padded(recording);
  std::vector<int16_t> stereo;
  for (int16_t sample : mono)
    for (int copy = 0; copy < 4; ++copy) stereo.push_back(sample);
  Deliveries deliveries;
  auto request = makeRecognitionRequest(false, true);
  std::shared_ptr<RecognitionTask> task;
  onMainQueue([&] { task = startRecognitionTask(recognizer, request, deliveries.handler(mainThread)); });
  for (size_t at = 0; at + 2048 <= stereo.size(); at += 2048)
    appendAudio(*request, AudioBuffer{stereo.data() + at, 1024, AudioFormat{32000, 2}});
  endAudio(*request);
  ASSERT_TRUE(deliveries.waitFinal(60s));
  std::lock_guard lock(deliveries.mutex);
  ASSERT_EQ(deliveries.results.size(), 1u) << "no partials when they are not asked for";
  EXPECT_EQ(deliveries.results[0].text, recording.words);
}

}  // namespace
}  // namespace speech::platform
