// SPDX-License-Identifier: MIT
// kestrovan-speech end to end: the real program captures a private PulseAudio daemon's
// pipe source, fed at real-time pace with recorded and synthesised speech, and writes
// ready, partial, final and stopped lines; cancel, restart, end of input and a machine
// without an audio server.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/helper_process.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/speech_audio.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::HelperProcess;
using testing_support::PulseDaemon;
using testing_support::Recording;

std::string program() { return testing_support::binDir() + "/kestrovan-speech"; }

// The next event line, parsed; null on time-out.
json nextEvent(HelperProcess& helper, std::chrono::milliseconds timeout = 20s) {
  auto line = helper.readLine(timeout);
  if (!line) return nullptr;
  return json::parse(*line);
}

// Reads events up to and including the first of type `type`; the events read.
std::vector<json> eventsUntil(HelperProcess& helper, const std::string& type,
                              std::chrono::milliseconds timeout = 30s) {
  std::vector<json> events;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    json event = nextEvent(helper, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()));
    if (event.is_null()) break;
    events.push_back(event);
    if (event["type"] == type) break;
  }
  return events;
}

std::vector<std::string> typesOf(const std::vector<json>& events) {
  std::vector<std::string> types;
  for (const auto& event : events) types.push_back(event["type"]);
  return types;
}

// Speaks a recording into the source: the words, then enough silence for the
// capture to pass them on.
void speak(PulseDaemon& daemon, const Recording& recording) {
  daemon.feed(recording.samples);
  daemon.feed(testing_support::silence(0.6));
  daemon.waitFed();
  std::this_thread::sleep_for(300ms);
}

// Stops the run and expects partials for the speech, then final with its words and
// stopped.
// With `exact` false the final need only contain `words` (the decoder adapts to the
// audio of earlier runs, so a short phrase's first word may come out differently).
void expectStopWithWords(HelperProcess& helper, const std::vector<json>& before,
                         const std::string& words, bool exact = true) {
  helper.writeLine(R"({"cmd":"stop"})");
  auto events = before;
  auto rest = eventsUntil(helper, "stopped");
  events.insert(events.end(), rest.begin(), rest.end());
  auto types = typesOf(events);
  ASSERT_GE(types.size(), 3u) << json(events).dump();
  EXPECT_EQ(types.front(), "partial") << json(events).dump();
  EXPECT_EQ(types[types.size() - 2], "final");
  EXPECT_EQ(types.back(), "stopped");
  for (size_t i = 0; i + 2 < types.size(); ++i) EXPECT_EQ(types[i], "partial");
  const std::string text = events[events.size() - 2]["text"];
  if (exact) {
    EXPECT_EQ(text, words);
  } else {
    EXPECT_NE(text.find(words), std::string::npos) << text;
  }
  EXPECT_EQ(events.back(), json({{"type", "stopped"}}));
}

// Every event that arrives within `wait`.
std::vector<json> drain(HelperProcess& helper, std::chrono::milliseconds wait) {
  std::vector<json> events;
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    json event = nextEvent(helper, left);
    if (event.is_null()) break;
    events.push_back(event);
  }
  return events;
}

struct SpeechSession : ::testing::Test {
  PulseDaemon daemon;
  HelperProcess helper{program(), {}, daemon.clientEnv()};

  void startRun(const std::string& locale) {
    helper.writeLine(json({{"cmd", "start"}, {"locale", locale}}).dump());
    json ready = nextEvent(helper);
    ASSERT_EQ(ready, json({{"type", "ready"}, {"locale", locale}}));
    std::this_thread::sleep_for(200ms);
  }
  void TearDown() override { EXPECT_EQ(helper.stderrText(), "") << "nothing on standard error"; }
};

TEST_F(SpeechSession, SpeechBecomesPartialsThenFinalAndRunsAgain) {
  startRun("en-US");
  speak(daemon, testing_support::goForward());
  expectStopWithWords(helper, drain(helper, 0ms), "go forward ten meters");

  // The same process starts again; the locale is echoed as given.
  startRun("en_us");
  auto phrase = testing_support::synthesised("open the door");
  speak(daemon, phrase);
  expectStopWithWords(helper, drain(helper, 0ms), phrase.words);

  helper.closeInput();
  EXPECT_EQ(drain(helper, 5s), std::vector<json>{json({{"type", "stopped"}})});
  EXPECT_EQ(helper.wait(), 0);
}

TEST_F(SpeechSession, CancelMidSpeechStopsWithoutAFinal) {
  startRun("en-US");
  auto recording = testing_support::librivox().front();
  daemon.feed(recording.samples);
  auto partials = eventsUntil(helper, "partial");
  ASSERT_FALSE(partials.empty());
  EXPECT_EQ(partials.back()["type"], "partial");
  helper.writeLine(R"({"cmd":"cancel"})");
  auto events = eventsUntil(helper, "stopped");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), json({{"type", "stopped"}}));
  for (const auto& event : events) EXPECT_EQ(event["type"] == "final", false) << event.dump();
  daemon.waitFed();
  EXPECT_EQ(drain(helper, 1500ms), std::vector<json>{}) << "nothing after the cancel";

  // A stop after the cancel writes nothing; a new run works.
  helper.writeLine(R"({"cmd":"stop"})");
  startRun("en-US");
  speak(daemon, testing_support::goForward());
  expectStopWithWords(helper, drain(helper, 0ms), "go forward ten meters");
}

TEST_F(SpeechSession, EndOfInputWhileAudioFlowsWritesOneStopped) {
  startRun("en-US");
  daemon.feed(testing_support::goForward().samples);
  eventsUntil(helper, "partial");
  helper.closeInput();
  auto events = drain(helper, 3s);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), json({{"type", "stopped"}}));
  EXPECT_EQ(std::count(events.begin(), events.end(), json({{"type", "stopped"}})), 1);
  for (const auto& event : events) EXPECT_NE(event["type"], "final") << event.dump();
  EXPECT_EQ(helper.wait(), 0);
}

TEST_F(SpeechSession, StartDuringARunReplacesIt) {
  startRun("en-US");
  daemon.feed(testing_support::goForward().samples);
  eventsUntil(helper, "partial");
  daemon.waitFed();
  // The old run ends silently: one ready for the new run, no stopped.
  helper.writeLine(R"({"cmd":"start","locale":"en-US"})");
  auto events = eventsUntil(helper, "ready");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), json({{"type", "ready"}, {"locale", "en-US"}}));
  for (const auto& event : events) EXPECT_EQ(event["type"], event == events.back() ? "ready" : "partial");
  std::this_thread::sleep_for(200ms);
  auto phrase = testing_support::synthesised("close the window");
  speak(daemon, phrase);
  expectStopWithWords(helper, drain(helper, 0ms), "the window", /*exact=*/false);
}

TEST(SpeechSessionWithoutServer, StartAnswersNoInput) {
  HelperProcess helper(program(), {}, testing_support::noPulseServerEnv());
  helper.writeLine(R"({"cmd":"start","locale":"en-US"})");
  EXPECT_EQ(nextEvent(helper), json({{"type", "error"},
                                     {"code", "no-input"},
                                     {"message", "No audio input device is available."}}));
  EXPECT_EQ(drain(helper, 1s), std::vector<json>{});
  helper.writeLine(R"({"cmd":"stop"})");
  EXPECT_EQ(drain(helper, 500ms), std::vector<json>{});
  helper.closeInput();
  EXPECT_EQ(drain(helper, 5s), std::vector<json>{json({{"type", "stopped"}})});
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(helper.stderrText(), "");
}

}  // namespace
