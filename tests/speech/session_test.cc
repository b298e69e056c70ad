// SPDX-License-Identifier: MIT
// SpeechSession over the stand-in: every transition of a run and the lines it writes,
// the flags that make an ended run inert, and the capture tap.
#include "speech/session.h"

#include <atomic>
#include <functional>
#include <thread>

#include "tests/speech/speech_fixture.h"

namespace speech::testing {
namespace {

class Session : public SpeechTest {
 protected:
  void SetUp() override {
    SpeechTest::SetUp();
    englishOnly();
    session = std::make_shared<SpeechSession>();
  }
  void TearDown() override {
    session.reset();
    SpeechTest::TearDown();
  }

  // Starts a run that reaches "ready" and reads that line.
  void startRunning(const std::string& locale = "en-US") {
    session->start(locale);
    ASSERT_EQ(kinds(), Kinds{"ready"});
  }

  std::shared_ptr<SpeechSession> session;
};

TEST_F(Session, StartWritesReadyAndSetsUpTheRun) {
  session->start("en_us");
  std::vector<nlohmann::json> out = events();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (nlohmann::json{{"type", "ready"}, {"locale", "en_us"}}));
  standin::EngineRecord engine = standin::engine();
  EXPECT_TRUE(engine.running);
  EXPECT_TRUE(engine.prepared);
  EXPECT_TRUE(engine.tapInstalled);
  EXPECT_EQ(engine.tapBufferFrames, 1024u);
  ASSERT_EQ(standin::requests().size(), 1u);
  EXPECT_TRUE(standin::requests()[0].reportPartialResults);
  EXPECT_TRUE(standin::requests()[0].requireOnDevice);
  ASSERT_EQ(standin::tasks().size(), 1u);
  EXPECT_FALSE(standin::tasks()[0].cancelled);

  EXPECT_TRUE(standin::feedBuffer(1024));
  EXPECT_TRUE(standin::feedBuffer(512));
  EXPECT_EQ(standin::requests()[0].framesAppended, 1536u);
  EXPECT_EQ(kinds(), Kinds{}) << "the tap writes nothing";
}

TEST_F(Session, FailedStartsWriteOneErrorAndNoStopped) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string locale;
    nlohmann::json error;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"no recogniser", [] {}, "xx-YY",
       {{"code", "no-recognizer"}, {"message", "No speech recognizer for locale xx-YY."}}, 0},
      {"unavailable", [] { standin::system().locales[0].available = false; }, "en-US",
       {{"code", "recognizer-unavailable"},
        {"message", "The speech recognizer is not available right now."}}, 0},
      {"not on device", [] { standin::system().locales[0].onDevice = false; }, "en-US",
       {{"code", "no-on-device"},
        {"message", "On-device recognition has no assets for en-US. Enable Dictation in "
                    "System Settings to download them."}}, 0},
      {"recogniser gone after the preflight", [] { standin::system().recognizersLeft = 1; },
       "en-US",
       {{"code", "no-recognizer"}, {"message", "No speech recognizer for locale en-US."}}, 0},
      {"no input device", [] { standin::system().inputFormat = {0, 0}; }, "en-US",
       {{"code", "no-input"}, {"message", "No audio input device is available."}}, 1},
      {"engine does not start",
       [] { standin::system().engineStartError = "Connection refused"; }, "en-US",
       {{"code", "engine-failed"}, {"message", "Connection refused"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a running run, which the failed start ends silently.
    standin::reset();
    englishOnly();
    session = std::make_shared<SpeechSession>();
    startRunning();
    c.arrange();
    session->start(c.locale);
    std::vector<nlohmann::json> out = events();
    ASSERT_EQ(out.size(), 1u);
    nlohmann::json expected = c.error;
    expected["type"] = "error";
    EXPECT_EQ(out[0], expected);
    standin::EngineRecord engine = standin::engine();
    EXPECT_FALSE(engine.running);
    EXPECT_FALSE(engine.tapInstalled);
    EXPECT_TRUE(standin::tasks().at(0).cancelled) << "the earlier run is torn down";
    EXPECT_EQ(standin::requests().size(), 1 + c.requests);
    for (const standin::TaskRecord& task : standin::tasks())
      EXPECT_TRUE(task.cancelled) << "no task of the failed start is left running";
    // Nothing more comes of it: stop writes nothing, cancel writes "stopped".
    session->stop();
    standin::deliverResult("late", true);
    settle();
    EXPECT_EQ(kinds(), Kinds{});
    session->cancel();
    EXPECT_EQ(kinds(), Kinds{"stopped"});
  }
}

TEST_F(Session, NoInputLeavesTheRequestAndWaits) {
  standin::system().inputFormat = {0, 1};
  session->start("en-US");
  EXPECT_EQ(kinds(), Kinds{"error:no-input"});
  EXPECT_EQ(standin::requests().size(), 1u) << "the request stays behind";
  EXPECT_TRUE(standin::tasks().empty());
  EXPECT_EQ(standin::engine().starts, 0);
  EXPECT_FALSE(standin::feedBuffer());
  session->stop();
  EXPECT_EQ(kinds(), Kinds{});
  session->cancel();
  EXPECT_EQ(kinds(), Kinds{"stopped"});
}

TEST_F(Session, PartialsThenStopThenFinal) {
  startRunning();
  standin::deliverResult("hello", false);
  standin::deliverResult("hello world", false);
  settle();
  std::vector<nlohmann::json> out = events();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (nlohmann::json{{"type", "partial"}, {"text", "hello"}}));
  EXPECT_EQ(out[1], (nlohmann::json{{"type", "partial"}, {"text", "hello world"}}));

  session->stop();
  EXPECT_EQ(kinds(), Kinds{});
  EXPECT_FALSE(standin::engine().running);
  EXPECT_FALSE(standin::engine().tapInstalled);
  EXPECT_EQ(standin::requests()[0].endAudioCalls, 1);
  EXPECT_FALSE(standin::tasks()[0].cancelled) << "the task stays to deliver the final";
  session->stop();  // stopping: a second stop writes nothing
  EXPECT_EQ(kinds(), Kinds{});

  standin::deliverResult("hello world", true);
  settle();
  out = events();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (nlohmann::json{{"type", "final"}, {"text", "hello world"}}));
  EXPECT_EQ(out[1], (nlohmann::json{{"type", "stopped"}}));
  EXPECT_TRUE(standin::tasks()[0].cancelled);

  // The run is over: an error, a result, a stop after it write nothing.
  standin::deliverError("The operation couldn't be completed.");
  standin::deliverResult("again", false);
  standin::deliverResult("again", true);
  settle();
  session->stop();
  EXPECT_EQ(kinds(), Kinds{});
}

TEST_F(Session, FinalWhileRunningAndResultWithError) {
  startRunning();
  // A result that comes with an error counts as the result.
  standin::deliverResultAndError("done", true, "ignored");
  settle();
  EXPECT_EQ(kinds(), (Kinds{"final", "stopped"}));
  EXPECT_FALSE(standin::engine().running);
}

TEST_F(Session, RecognitionErrorEndsTheRun) {
  for (bool stopFirst : {false, true}) {
    SCOPED_TRACE(stopFirst ? "stopping" : "running");
    startRunning();
    if (stopFirst) session->stop();
    standin::deliverError("Decoder failed");
    settle();
    std::vector<nlohmann::json> out = events();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (nlohmann::json{{"type", "error"},
                                      {"code", "recognition-failed"},
                                      {"message", "Decoder failed"}}));
    EXPECT_EQ(out[1], (nlohmann::json{{"type", "stopped"}}));
    EXPECT_FALSE(standin::engine().running);
    EXPECT_TRUE(standin::tasks().back().cancelled);
    standin::deliverError("Decoder failed again");
    settle();
    EXPECT_EQ(kinds(), Kinds{}) << "an ended run says nothing more";
  }
}

// The capture ends by itself (the audio server went away): the run ends with one
// engine-failed error carrying the cause, then "stopped"; the next start works.
TEST_F(Session, CaptureFailureEndsTheRunWithEngineFailedThenStopped) {
  const std::string cause = "The audio input stopped: the connection to the audio server was lost.";
  startRunning();
  standin::deliverResult("go", false);
  ASSERT_TRUE(standin::failCapture(cause));
  settle();
  std::vector<nlohmann::json> out = events();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["type"], "partial");
  EXPECT_EQ(out[1], (nlohmann::json{{"type", "error"}, {"code", "engine-failed"}, {"message", cause}}));
  EXPECT_EQ(out[2], (nlohmann::json{{"type", "stopped"}}));
  EXPECT_FALSE(standin::engine().tapInstalled);
  EXPECT_TRUE(standin::tasks().back().cancelled);
  standin::deliverResult("late", true);
  settle();
  EXPECT_EQ(kinds(), Kinds{}) << "the ended run says nothing more";
  startRunning();

  // A failure told after the run stopped, was cancelled or was replaced ends nothing.
  const std::vector<std::pair<std::string, std::function<void()>>> laterEnds = {
      {"stopped", [&] { session->stop(); }},
      {"cancelled", [&] { session->cancel(); }},
      {"replaced", [&] { session->start("en-US"); }},
  };
  for (const auto& [name, end] : laterEnds) {
    SCOPED_TRACE(name);
    session->cancel();
    kinds();
    startRunning();
    ASSERT_TRUE(standin::failCapture(cause));  // queued on the main queue
    end();
    kinds();
    settle();
    EXPECT_EQ(kinds(), Kinds{});
  }
}

TEST_F(Session, CancelMakesTheRunInert) {
  // Cancel with nothing running still writes "stopped".
  session->cancel();
  EXPECT_EQ(kinds(), Kinds{"stopped"});
  session->stop();
  EXPECT_EQ(kinds(), Kinds{}) << "stop with nothing running";

  startRunning();
  standin::deliverResult("before", false);
  settle();
  EXPECT_EQ(kinds(), Kinds{"partial"});
  session->cancel();
  EXPECT_EQ(kinds(), Kinds{"stopped"});
  EXPECT_FALSE(standin::engine().running);
  EXPECT_FALSE(standin::engine().tapInstalled);
  EXPECT_TRUE(standin::tasks()[0].cancelled);
  EXPECT_FALSE(standin::feedBuffer());

  // Whatever the cancelled task still delivers is not written; stop does nothing.
  standin::deliverResult("after", false);
  standin::deliverResult("after", true);
  standin::deliverError("cancelled");
  settle();
  size_t endAudioCalls = standin::requests()[0].endAudioCalls;
  session->stop();
  EXPECT_EQ(standin::requests()[0].endAudioCalls, endAudioCalls);
  EXPECT_EQ(kinds(), Kinds{});
  session->cancel();
  EXPECT_EQ(kinds(), Kinds{"stopped"}) << "every cancel writes stopped";
}

TEST_F(Session, CancelAfterStopBeforeTheFinal) {
  startRunning();
  session->stop();
  session->cancel();
  EXPECT_EQ(kinds(), Kinds{"stopped"});
  standin::deliverResult("too late", true);
  settle();
  EXPECT_EQ(kinds(), Kinds{});
}

TEST_F(Session, StartDuringARunReplacesItSilently) {
  startRunning();
  standin::feedBuffer();
  session->start("en-US");
  EXPECT_EQ(kinds(), Kinds{"ready"}) << "one ready, no stopped for the old run";
  std::vector<standin::TaskRecord> tasks = standin::tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_TRUE(tasks[0].cancelled);
  EXPECT_FALSE(tasks[1].cancelled);
  EXPECT_EQ(standin::requests()[0].endAudioCalls, 1);
  EXPECT_TRUE(standin::feedBuffer());
  EXPECT_EQ(standin::requests()[1].buffersAppended, 1) << "audio goes to the new request";

  // The replaced task's late results belong to a run that is over.
  standin::deliverResult("old text", false, 0);
  standin::deliverResult("old text", true, 0);
  standin::deliverError("old error", 0);
  settle();
  EXPECT_EQ(kinds(), Kinds{});
  EXPECT_TRUE(standin::engine().running) << "the new run goes on";

  // A start after a cancel resets the flags.
  session->cancel();
  EXPECT_EQ(kinds(), Kinds{"stopped"});
  startRunning();
  standin::deliverResult("new", false);
  settle();
  EXPECT_EQ(kinds(), Kinds{"partial"});
}

TEST_F(Session, NothingHappensOnceTheSessionIsGone) {
  startRunning();
  session.reset();
  EXPECT_FALSE(standin::feedBuffer()) << "the tap is removed with the session";
  standin::deliverResult("orphan", false);
  standin::deliverResult("orphan", true);
  settle();
  EXPECT_EQ(kinds(), Kinds{});
}

// The capture tap runs on an audio thread while the main thread starts, stops,
// cancels and restarts runs and handles results; run under ThreadSanitizer.
TEST_F(Session, TapRacesTheMainThreadSafely) {
  std::atomic<bool> done{false};
  std::thread audio([&] {
    while (!done) standin::feedBuffer(160);
  });
  for (int round = 0; round < 200; ++round) {
    session->start("en-US");
    standin::deliverResult("word", false);
    settle();
    switch (round % 4) {
      case 0: session->stop(); break;
      case 1: session->cancel(); break;
      case 2: break;  // replaced by the next start
      case 3:
        session->stop();
        standin::deliverResult("word", true);
        settle();
        break;
    }
  }
  done = true;
  audio.join();
  for (const std::string& line : rawLines()) EXPECT_FALSE(line.empty());
}

}  // namespace
}  // namespace speech::testing
