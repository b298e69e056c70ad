// SPDX-License-Identifier: MIT
// Every answer of the permission services, inline and on another thread: exactly one
// error line before a refusal, none before a grant, the microphone asked only after
// recognition was authorized.
#include "speech/permissions.h"

#include <atomic>

#include "tests/speech/speech_fixture.h"

namespace speech::testing {
namespace {

class Permissions : public SpeechTest,
                    public ::testing::WithParamInterface<standin::Delivery> {};

struct Outcome {
  const char* name;
  int status;
  bool microphone;
  bool granted;
  Kinds lines;
  int microphoneRequests;
};

const Outcome OUTCOMES[] = {
    {"not determined", 0, true, false, {"error:not-authorized"}, 0},
    {"denied", 1, true, false, {"error:not-authorized"}, 0},
    {"restricted", 2, true, false, {"error:not-authorized"}, 0},
    {"unknown value", 42, true, false, {"error:not-authorized"}, 0},
    {"microphone refused", 3, false, false, {"error:no-mic-permission"}, 1},
    {"both granted", 3, true, true, {}, 1},
};

TEST_P(Permissions, EveryOutcome) {
  for (const Outcome& o : OUTCOMES) {
    SCOPED_TRACE(o.name);
    standin::reset();
    standin::system().delivery = GetParam();
    standin::system().authorizationAnswer = o.status;
    standin::system().microphoneGranted = o.microphone;

    std::atomic<int> calls{0};
    std::atomic<bool> answer{false};
    // The lines already written when the completion runs.
    std::atomic<bool> lineBeforeCompletion{false};
    long before = writtenBytes();
    ensureAuthorized([&](bool granted) {
      answer = granted;
      ++calls;
      lineBeforeCompletion = writtenBytes() > before;
    });
    standin::waitForAnswers();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(answer, o.granted);
    EXPECT_EQ(lineBeforeCompletion, !o.granted);
    std::vector<nlohmann::json> lines = events();
    ASSERT_EQ(lines.size(), o.lines.size());
    if (!lines.empty()) {
      EXPECT_EQ(lines[0].size(), 3u) << "type, code and message only";
      EXPECT_EQ("error:" + lines[0]["code"].get<std::string>(), o.lines[0]);
      EXPECT_EQ(lines[0]["message"], o.status == 3
                                         ? "Microphone permission was not granted."
                                         : "Speech recognition permission was not granted.");
    }
    EXPECT_EQ(standin::system().authorizationRequests, 1);
    EXPECT_EQ(standin::system().microphoneRequests, o.microphoneRequests);
  }
}

INSTANTIATE_TEST_SUITE_P(Delivery, Permissions,
                         ::testing::Values(standin::Delivery::inlineCall,
                                           standin::Delivery::otherThread));

}  // namespace
}  // namespace speech::testing
