// The PulseAudio engine against a private daemon whose source is a pipe: the input
// format, capture in 1024-frame buffers of exactly the fed samples, tap removal, restart,
// and the answers without a server or with only a monitor source.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "speech/platform/platform.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/speech_audio.h"

namespace speech::platform {
namespace {

using namespace std::chrono_literals;

// Everything the tap received, with the thread it ran on.
struct Captured {
  std::mutex mutex;
  std::vector<int16_t> samples;
  size_t buffers = 0;
  bool wrongShape = false;
  std::thread::id thread;

  CaptureTap tap() {
    return [this](const AudioBuffer& buffer) {
      std::lock_guard lock(mutex);
      if (buffer.frames != 1024 || buffer.format.sampleRate != 16000 || buffer.format.channels != 1)
        wrongShape = true;
      samples.insert(samples.end(), buffer.samples, buffer.samples + buffer.frames);
      ++buffers;
      thread = std::this_thread::get_id();
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return buffers;
  }
};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(PulseEngine, CapturesTheDefaultSourceSampleForSample) {
  testing_support::PulseDaemon daemon;
  daemon.useInThisProcess();
  auto engine = makeAudioEngine();
  AudioFormat format = inputFormat(*engine);
  EXPECT_EQ(format.sampleRate, 16000);
  EXPECT_EQ(format.channels, 1u);

  for (int run = 0; run < 2; ++run) {  // the second run reuses the engine
    Captured captured;
    installTap(*engine, 1024, format, captured.tap());
    prepareEngine(*engine);
    ASSERT_EQ(startEngine(*engine), std::nullopt);
    EXPECT_TRUE(engineRunning(*engine));
    std::this_thread::sleep_for(200ms);
    auto speech = testing_support::goForward().samples;
    daemon.feed(speech);
    daemon.waitFed();
    // A stretch from the middle of the speech: its first samples may be zeros.
    const std::vector<int16_t> needle(speech.begin() + 8000, speech.begin() + 24000);
    auto arrived = [&] {
      std::lock_guard lock(captured.mutex);
      return std::search(captured.samples.begin(), captured.samples.end(), needle.begin(),
                         needle.end()) != captured.samples.end();
    };
    EXPECT_TRUE(waitFor(arrived, 5s)) << "the speech arrives unchanged";
    removeTap(*engine);
    stopEngine(*engine);
    EXPECT_FALSE(engineRunning(*engine));

    std::lock_guard lock(captured.mutex);
    EXPECT_FALSE(captured.wrongShape);
    EXPECT_NE(captured.thread, std::this_thread::get_id());
  }
}

TEST(PulseEngine, NoTapCallAfterRemoveTapReturns) {
  testing_support::PulseDaemon daemon;
  daemon.useInThisProcess();
  auto engine = makeAudioEngine();
  ASSERT_GT(inputFormat(*engine).sampleRate, 0);
  std::atomic<bool> removed = false;
  std::atomic<int> late = 0, calls = 0;
  installTap(*engine, 1024, AudioFormat{16000, 1}, [&](const AudioBuffer&) {
    ++calls;
    std::this_thread::sleep_for(5ms);  // widen the window of a call in progress
    if (removed) ++late;
  });
  ASSERT_EQ(startEngine(*engine), std::nullopt);
  ASSERT_TRUE(waitFor([&] { return calls > 3; }, 5s));
  removeTap(*engine);
  removed = true;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(late, 0);
  removeTap(*engine);  // harmless twice
  stopEngine(*engine);
  stopEngine(*engine);  // and stopping twice
}

TEST(PulseEngine, NoServerMeansNoInputAndAStartError) {
  setenv("PULSE_SERVER", "unix:/nonexistent/kestrovan-no-pulse", 1);
  auto engine = makeAudioEngine();
  EXPECT_EQ(inputFormat(*engine).sampleRate, 0);
  auto error = startEngine(*engine);
  ASSERT_TRUE(error);
  // A sentence a host can show, naming the cause.
  EXPECT_EQ(error->rfind("The audio input could not be opened: ", 0), 0u) << *error;
  EXPECT_EQ(error->back(), '.') << *error;
  EXPECT_FALSE(engineRunning(*engine));
  removeTap(*engine);
  stopEngine(*engine);
}

TEST(PulseEngine, AMonitorAsDefaultSourceIsNoInput) {
  testing_support::PulseDaemon daemon;
  daemon.useInThisProcess();
  const std::string pactl = "PULSE_SERVER=" + daemon.server() + " pactl ";
  ASSERT_EQ(std::system((pactl + "load-module module-null-sink sink_name=speakers >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((pactl + "set-default-source speakers.monitor").c_str()), 0);
  auto engine = makeAudioEngine();
  EXPECT_EQ(inputFormat(*engine).sampleRate, 0);
  ASSERT_EQ(std::system((pactl + "set-default-source testmic").c_str()), 0);
  EXPECT_EQ(inputFormat(*engine).sampleRate, 16000) << "asked afresh every time";
}

TEST(PulseEngine, ServerGoneWhileIdleIsNoInputThenBackAgain) {
  auto engine = makeAudioEngine();
  {
    testing_support::PulseDaemon daemon;
    daemon.useInThisProcess();
    EXPECT_EQ(inputFormat(*engine).sampleRate, 16000);
  }
  EXPECT_EQ(inputFormat(*engine).sampleRate, 0);
  testing_support::PulseDaemon again;
  again.useInThisProcess();
  EXPECT_EQ(inputFormat(*engine).sampleRate, 16000);
  ASSERT_EQ(startEngine(*engine), std::nullopt);
  stopEngine(*engine);
}

// The capture ends by itself when the server dies or the source goes away: the failure
// handler hears it once, with a sentence naming the cause, and the engine stops.
TEST(PulseEngine, CaptureFailureIsToldOnceWithItsCause) {
  struct Case {
    std::string name;
    std::function<void(testing_support::PulseDaemon&)> fail;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"server killed", [](testing_support::PulseDaemon& daemon) { daemon.kill(); },
       "The audio input stopped: the connection to the audio server was lost."},
      {"microphone removed",
       [](testing_support::PulseDaemon& daemon) {
         ASSERT_TRUE(daemon.pactl("unload-module module-pipe-source"));
       },
       "The audio input stopped: the audio server ended the recording, or the microphone was "
       "removed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::PulseDaemon daemon;
    daemon.useInThisProcess();
    auto engine = makeAudioEngine();
    ASSERT_GT(inputFormat(*engine).sampleRate, 0);
    std::mutex mutex;
    std::vector<std::string> told;
    installTap(*engine, 1024, AudioFormat{16000, 1}, [](const AudioBuffer&) {});
    ASSERT_EQ(startEngine(*engine,
                          [&](const std::string& description) {
                            std::lock_guard lock(mutex);
                            told.push_back(description);
                          }),
              std::nullopt);
    std::this_thread::sleep_for(200ms);
    c.fail(daemon);
    auto toldOnce = [&] {
      std::lock_guard lock(mutex);
      return !told.empty();
    };
    EXPECT_TRUE(waitFor(toldOnce, 1s));
    std::this_thread::sleep_for(200ms);
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(told, std::vector<std::string>{c.description});
    }
    EXPECT_FALSE(engineRunning(*engine));
    removeTap(*engine);
    stopEngine(*engine);
  }
}

// A stop never reports a failure.
TEST(PulseEngine, StoppingIsNotAFailure) {
  testing_support::PulseDaemon daemon;
  daemon.useInThisProcess();
  auto engine = makeAudioEngine();
  ASSERT_GT(inputFormat(*engine).sampleRate, 0);
  std::atomic<int> told = 0;
  ASSERT_EQ(startEngine(*engine, [&](const std::string&) { ++told; }), std::nullopt);
  stopEngine(*engine);
  daemon.kill();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(told, 0);
}

}  // namespace
}  // namespace speech::platform
