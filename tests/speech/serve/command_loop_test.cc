// The command reader: malformed lines, the command table and its hand-overs, the
// default locale, and "start" from the line to the session.
#include "speech/serve/command_loop.h"

#include "tests/speech/speech_fixture.h"

namespace speech::testing {
namespace {

class CommandLoop : public SpeechTest {
 protected:
  void SetUp() override {
    SpeechTest::SetUp();
    englishOnly();
    state.session = std::make_shared<SpeechSession>();
  }
  void TearDown() override {
    SpeechTest::TearDown();
    state.session.reset();
  }
  LineOutcome line(std::string_view text) { return handleLine(text, state); }

  CommandState state;
};

TEST_F(CommandLoop, MalformedLinesAreSkippedSilently) {
  const std::vector<std::string> malformed = {
      "",
      " ",
      "\t \t",
      " {\"cmd\":\"probe\"} x",
      "[1]",
      "[{\"cmd\":\"probe\"}]",
      "{}",
      "\"probe\"",
      "42",
      "null",
      "not json",
      "{\"cmd\":5}",
      "{\"cmd\":null}",
      "{\"cmd\":[\"probe\"]}",
      "{\"Cmd\":\"probe\"}",
      "{\"cmd\":\"probe\"",
      "{\"cmd\":\"pr\xff" "obe\"}",  // not UTF-8
      std::string("{\"cmd\":\"probe\"}\0", 16),
      std::string(200000, '['),
      "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"cmd\":\"probe\"}",
  };
  for (const std::string& text : malformed) {
    EXPECT_EQ(line(text), LineOutcome::next);
    EXPECT_EQ(kinds(), Kinds{}) << text.substr(0, 40);
  }
  EXPECT_EQ(line("{\"cmd\":\"probe\"}"), LineOutcome::next);
  EXPECT_EQ(kinds(), Kinds{"capability"});
  // Leading blanks and other keys do not matter to the JSON reader.
  EXPECT_EQ(line("  {\"extra\":{\"a\":[1,2]},\"cmd\":\"probe\"}  "), LineOutcome::next);
  EXPECT_EQ(kinds(), Kinds{"capability"});
  EXPECT_EQ(standin::runMainQueueUntilIdle(), 0u);
}

TEST_F(CommandLoop, UnknownCommandsAreBadCommands) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"cmd\":\"Probe\"}", "Unknown command Probe."},
      {"{\"cmd\":\"STOP\"}", "Unknown command STOP."},
      {"{\"cmd\":\"start \"}", "Unknown command start ."},
      {"{\"cmd\":\"\"}", "Unknown command ."},
      {"{\"cmd\":\"say \\\"hi\\\"\\n\"}", "Unknown command say \"hi\"\n."},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(line(text), LineOutcome::next);
    std::vector<std::string> raw = rawLines();
    ASSERT_EQ(raw.size(), 1u) << text;
    nlohmann::json event = nlohmann::json::parse(raw[0]);
    EXPECT_EQ(event, (nlohmann::json{{"type", "error"},
                                     {"code", "bad-command"},
                                     {"message", message}}));
  }
  EXPECT_EQ(standin::runMainQueueUntilIdle(), 0u);
}

TEST_F(CommandLoop, QuitIsLeftToTheCallerWithoutALine) {
  EXPECT_EQ(line("{\"cmd\":\"quit\",\"locale\":\"en-US\"}"), LineOutcome::quit);
  EXPECT_EQ(kinds(), Kinds{});
  EXPECT_EQ(standin::runMainQueueUntilIdle(), 0u);
}

TEST_F(CommandLoop, DefaultLocaleFollowsStartNotProbe) {
  auto probedLocale = [&] {
    line("{\"cmd\":\"probe\"}");
    std::vector<nlohmann::json> out = events();
    return out.size() == 1 ? out[0].value("locale", "?") : "?";
  };
  EXPECT_EQ(probedLocale(), "en-US");
  line("{\"cmd\":\"probe\",\"locale\":\"de-DE\"}");
  EXPECT_EQ(kinds(), Kinds{"capability"});
  EXPECT_EQ(probedLocale(), "en-US") << "a probe does not move the default";

  line("{\"cmd\":\"start\",\"locale\":\"fr-FR\"}");
  EXPECT_EQ(kinds(), Kinds{"error:no-recognizer"});
  EXPECT_EQ(probedLocale(), "fr-FR") << "a failed start still moves the default";

  // A locale that is not a string counts as absent: the default is used and kept.
  line("{\"cmd\":\"start\",\"locale\":7}");
  std::vector<nlohmann::json> out = events();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["message"], "No speech recognizer for locale fr-FR.");
  line("{\"cmd\":\"probe\",\"locale\":null}");
  EXPECT_EQ(events().at(0)["locale"], "fr-FR");
  EXPECT_EQ(standin::system().authorizationRequests, 0) << "no permission asked";
  settle();
  EXPECT_EQ(standin::engine().starts, 0);
}

TEST_F(CommandLoop, StartReachesTheSessionThroughPermissionsAndTheMainQueue) {
  line("{\"cmd\":\"start\",\"locale\":\"en_US\"}");
  standin::waitForAnswers();
  EXPECT_EQ(kinds(), Kinds{}) << "nothing before the main queue runs";
  // The start waits in line, then its permission answer begins it.
  EXPECT_EQ(standin::runMainQueueUntilIdle(), 2u);
  std::vector<nlohmann::json> out = events();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (nlohmann::json{{"type", "ready"}, {"locale", "en_US"}}));
  EXPECT_EQ(state.defaultLocale, "en_US");

  // stop and cancel are queued, in the order read.
  line("{\"cmd\":\"stop\"}");
  line("{\"cmd\":\"cancel\"}");
  EXPECT_EQ(kinds(), Kinds{});
  EXPECT_EQ(standin::runMainQueueUntilIdle(), 2u);
  EXPECT_EQ(kinds(), Kinds{"stopped"});
}

TEST_F(CommandLoop, RefusedStartQueuesNothing) {
  standin::system().authorizationAnswer = 1;
  line("{\"cmd\":\"start\"}");
  settle();
  EXPECT_EQ(kinds(), Kinds{"error:not-authorized"});
  // A second start asks again and gets the same answer.
  line("{\"cmd\":\"start\"}");
  settle();
  EXPECT_EQ(kinds(), Kinds{"error:not-authorized"});
  EXPECT_EQ(standin::system().authorizationRequests, 2);

  standin::system().authorizationAnswer = 3;
  standin::system().microphoneGranted = false;
  line("{\"cmd\":\"start\"}");
  settle();
  EXPECT_EQ(kinds(), Kinds{"error:no-mic-permission"});
  EXPECT_EQ(standin::engine().starts, 0);
  EXPECT_TRUE(standin::requests().empty());
}

TEST_F(CommandLoop, FailedPreflightLeavesTheRunningRecognitionAlone) {
  line("{\"cmd\":\"start\"}");
  settle();
  EXPECT_EQ(kinds(), Kinds{"ready"});
  line("{\"cmd\":\"start\",\"locale\":\"xx\"}");
  settle();
  EXPECT_EQ(kinds(), Kinds{"error:no-recognizer"});
  EXPECT_TRUE(standin::engine().running);
  EXPECT_FALSE(standin::tasks().at(0).cancelled);
  standin::deliverResult("still here", false);
  settle();
  EXPECT_EQ(kinds(), Kinds{"partial"});
}

// A stop or cancel read before the start's permission answers applies to that start:
// the lines written before and after the answers, and whether the microphone was ever
// opened.
TEST_F(CommandLoop, StopAndCancelReadWhileAStartIsPendingApplyToIt) {
  struct Race {
    std::vector<std::string> commands;
    Kinds beforeAnswers;
    Kinds afterAnswers;  // before any recogniser result
    bool opened;         // the engine was started at some point
    bool runningAtEnd;
  };
  const std::vector<Race> races = {
      {{"start", "cancel"}, {"stopped"}, {}, false, false},
      {{"start", "stop"}, {}, {"ready"}, true, false},
      {{"start", "cancel", "start"}, {"stopped"}, {"ready"}, true, true},
      {{"start", "start", "cancel"}, {"stopped"}, {}, false, false},
      {{"start", "stop", "cancel"}, {"stopped"}, {}, false, false},
      {{"start", "start", "stop"}, {}, {"ready", "ready"}, true, false},
  };
  for (const Race& race : races) {
    std::string name;
    for (const std::string& cmd : race.commands) name += cmd + " ";
    SCOPED_TRACE(name);
    standin::reset();
    englishOnly();
    // The answers come only after every line has been read.
    standin::system().delivery = standin::Delivery::held;
    state = CommandState{std::make_shared<SpeechSession>(), "en-US"};
    for (const std::string& cmd : race.commands) line("{\"cmd\":\"" + cmd + "\"}");
    standin::runMainQueueUntilIdle();
    EXPECT_EQ(kinds(), race.beforeAnswers);
    standin::releaseAnswers();
    settle();
    EXPECT_EQ(kinds(), race.afterAnswers);
    EXPECT_EQ(standin::engine().starts > 0, race.opened);
    EXPECT_EQ(standin::engine().running, race.runningAtEnd);
    if (race.opened && !race.runningAtEnd) {
      // The stop ended the capture and the audio; the recogniser's final ends the run.
      EXPECT_GE(standin::requests().back().endAudioCalls, 1);
      standin::deliverResult("", true);
      settle();
      EXPECT_EQ(kinds(), (Kinds{"final", "stopped"}));
    }
    EXPECT_EQ(kinds(), Kinds{});
  }
}

TEST_F(CommandLoop, AStopAfterARefusedStartStopsTheRunBeforeIt) {
  line("{\"cmd\":\"start\"}");
  settle();
  EXPECT_EQ(kinds(), Kinds{"ready"});
  standin::system().microphoneGranted = false;
  line("{\"cmd\":\"start\"}");
  line("{\"cmd\":\"stop\"}");
  settle();
  EXPECT_EQ(kinds(), Kinds{"error:no-mic-permission"});
  EXPECT_FALSE(standin::engine().running) << "the stop was not lost";
  standin::deliverResult("go", true);
  settle();
  EXPECT_EQ(kinds(), (Kinds{"final", "stopped"}));
}

}  // namespace
}  // namespace speech::testing
