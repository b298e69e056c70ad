// SPDX-License-Identifier: MIT
// kestrovan-speech run as a real process without an audio server: the probe mode, the
// command reader, quit and the end of input, and silence on standard error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/helper_process.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/speech_audio.h"

namespace {

using nlohmann::json;
using testing_support::HelperProcess;
using testing_support::runProgram;

std::string program() { return testing_support::binDir() + "/kestrovan-speech"; }

// No audio server can be reached, and none is started on demand.
const std::map<std::string, std::string> NO_AUDIO = {
    {"PULSE_SERVER", "unix:/nonexistent/kestrovan-test/native"},
    {"PULSE_RUNTIME_PATH", "/nonexistent/kestrovan-test"},
};

std::vector<json> events(const std::string& out) {
  std::vector<json> result;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    EXPECT_NE(nl, std::string::npos) << "every event ends in a line feed";
    if (nl == std::string::npos) break;
    result.push_back(json::parse(out.substr(start, nl - start)));
    start = nl + 1;
  }
  return result;
}

std::string lines(const std::vector<std::string>& commands) {
  std::string text;
  for (const std::string& c : commands) text += c + "\n";
  return text;
}

TEST(SpeechProgram, ProbeModeWritesOneReportWithoutReadingInput) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--probe"}, {"x", "--probe", "--start"}}) {
    HelperProcess helper(program(), args, NO_AUDIO);
    // Standard input stays open and unread: the program must end on its own.
    EXPECT_EQ(helper.wait(std::chrono::seconds(10)), 0);
    std::vector<json> out = events(helper.readAll());
    ASSERT_EQ(out.size(), 1u);
    const json& report = out[0];
    EXPECT_EQ(report.size(), 8u);
    EXPECT_EQ(report["type"], "capability");
    EXPECT_EQ(report["platform"], "linux");
    EXPECT_EQ(report["locale"], "en-US");
    EXPECT_TRUE(report["available"].is_boolean());
    EXPECT_TRUE(report["onDevice"].is_boolean());
    EXPECT_EQ(report["authStatus"], "authorized");
    EXPECT_TRUE(report["supportedLocales"].is_array());
    EXPECT_TRUE(report["onDeviceLocales"].is_array());
    EXPECT_EQ(helper.stderrText(), "");
  }
}

TEST(SpeechProgram, CommandReaderAndEndOfInput) {
  auto r = runProgram(program(), {},
                      lines({
                          "",
                          "   ",
                          "[{\"cmd\":\"probe\"}]",
                          "{}",
                          "{\"cmd\":5}",
                          "not json",
                          "{\"cmd\":\"Probe\"}",
                          "{\"cmd\":\"\"}",
                          "{\"cmd\":\"start\",\"locale\":\"xx-YY\"}",
                          "{\"cmd\":\"probe\"}",
                          "{\"cmd\":\"probe\",\"locale\":\"de_DE\"}",
                          "{\"cmd\":\"probe\"}",
                          "{\"cmd\":\"stop\"}",
                          "{\"cmd\":\"cancel\"}",
                      }),
                      NO_AUDIO);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<json> out = events(r.out);
  ASSERT_EQ(out.size(), 8u) << r.out;
  EXPECT_EQ(out[0], (json{{"type", "error"}, {"code", "bad-command"},
                          {"message", "Unknown command Probe."}}));
  EXPECT_EQ(out[1], (json{{"type", "error"}, {"code", "bad-command"},
                          {"message", "Unknown command ."}}));
  EXPECT_EQ(out[2], (json{{"type", "error"}, {"code", "no-recognizer"},
                          {"message", "No speech recognizer for locale xx-YY."}}));
  // The failed start moved the default; the probe with a locale did not.
  EXPECT_EQ(out[3]["locale"], "xx-YY");
  EXPECT_EQ(out[3]["available"], false);
  EXPECT_EQ(out[4]["locale"], "de_DE");
  EXPECT_EQ(out[5]["locale"], "xx-YY");
  // stop writes nothing; cancel writes "stopped"; the end of input one more.
  EXPECT_EQ(out[6], (json{{"type", "stopped"}}));
  EXPECT_EQ(out[7], (json{{"type", "stopped"}}));
}

TEST(SpeechProgram, EndOfInputWritesExactlyOneStopped) {
  HelperProcess helper(program(), {}, NO_AUDIO);
  helper.closeInput();
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(helper.readAll(), "{\"type\":\"stopped\"}\n");
  EXPECT_EQ(helper.stderrText(), "");
}

TEST(SpeechProgram, QuitEndsAtOnceWithoutALine) {
  HelperProcess helper(program(), {}, NO_AUDIO);
  helper.writeLine("{\"cmd\":\"probe\"}");
  ASSERT_TRUE(helper.readLine());
  // Queued work after quit never runs, and nothing after it is read.
  std::string burst;
  for (int i = 0; i < 20; ++i) burst += "{\"cmd\":\"cancel\"}\n";
  burst += "{\"cmd\":\"quit\"}\n";
  for (int i = 0; i < 20; ++i) burst += "{\"cmd\":\"probe\"}\n";
  helper.write(burst);
  EXPECT_EQ(helper.wait(), 0);
  std::vector<json> out = events(helper.readAll());
  EXPECT_LE(out.size(), 20u);
  for (const json& event : out) EXPECT_EQ(event, (json{{"type", "stopped"}}));
  EXPECT_EQ(helper.stderrText(), "");
}

// A host that has stopped reading fills the output pipe, so whichever thread writes
// blocks; "quit" still ends the process with status 0 at once.
TEST(SpeechProgram, QuitEndsTheProcessWhileTheHostNeverReads) {
  const std::vector<std::pair<std::string, std::string>> floods = {
      {"cancel lines (the main thread blocks)", "{\"cmd\":\"cancel\"}\n"},
      {"unknown commands (the command handler blocks)", "{\"cmd\":\"nonsense\"}\n"},
      {"probes", "{\"cmd\":\"probe\"}\n"},
  };
  for (const auto& [name, line] : floods) {
    SCOPED_TRACE(name);
    HelperProcess helper(program(), {}, NO_AUDIO);
    std::string flood;
    for (int i = 0; i < 10000; ++i) flood += line;
    ASSERT_TRUE(helper.writeWithoutReading(flood, std::chrono::seconds(60)));
    // Give the helper time to fill the pipe and get stuck on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(helper.wait(std::chrono::milliseconds(0)), -1) << "still running";
    ASSERT_TRUE(helper.writeWithoutReading("{\"cmd\":\"quit\"}\n"));
    auto quitAt = std::chrono::steady_clock::now();
    EXPECT_EQ(helper.wait(std::chrono::seconds(1)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - quitAt, std::chrono::seconds(1));
  }
}

// Needs the en-US recogniser: the preflight passes, permissions are granted, and the
// run finds no audio server.
TEST(SpeechProgram, StartWithoutAudioServerIsNoInput) {
  HelperProcess helper(program(), {}, NO_AUDIO);
  helper.writeLine("{\"cmd\":\"start\",\"locale\":\"en-US\"}");
  std::optional<std::string> line = helper.readLine(std::chrono::seconds(20));
  ASSERT_TRUE(line);
  EXPECT_EQ(json::parse(*line), (json{{"type", "error"}, {"code", "no-input"},
                                      {"message", "No audio input device is available."}}));
  helper.writeLine("{\"cmd\":\"stop\"}");
  helper.writeLine("{\"cmd\":\"cancel\"}");
  line = helper.readLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "{\"type\":\"stopped\"}");
  helper.closeInput();
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_EQ(helper.readAll(), "{\"type\":\"stopped\"}\n");
  EXPECT_EQ(helper.stderrText(), "");
}

// The private audio server, with a recording client that keeps its pipe source reading
// until the server is gone: with nobody recording, the fixture's feeder would block on a
// full pipe and the server's teardown would wait for it.
struct LiveServer {
  std::optional<HelperProcess> listener;  // destroyed after the daemon
  testing_support::PulseDaemon daemon;
  LiveServer() {
    listener.emplace("/bin/sh",
                     std::vector<std::string>{"-c", "exec parec -d testmic --raw >/dev/null"},
                     daemon.clientEnv());
  }
};

// With a private audio server: a run is going when the host quits or closes the input.
TEST(SpeechProgramLive, QuitAndEndOfInputDuringARun) {
  LiveServer server;
  testing_support::PulseDaemon& daemon = server.daemon;
  for (bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "quit" : "end of input");
    HelperProcess helper(program(), {}, daemon.clientEnv());
    helper.writeLine("{\"cmd\":\"start\"}");
    std::optional<std::string> line = helper.readLine(std::chrono::seconds(30));
    ASSERT_TRUE(line);
    ASSERT_EQ(json::parse(*line), (json{{"type", "ready"}, {"locale", "en-US"}}));
    if (quit) {
      // Queued work after quit never runs: no "stopped", nothing else.
      helper.write("{\"cmd\":\"quit\"}\n{\"cmd\":\"cancel\"}\n");
      EXPECT_EQ(helper.wait(), 0);
      EXPECT_EQ(helper.readAll(), "");
    } else {
      helper.closeInput();
      EXPECT_EQ(helper.wait(), 0);
      EXPECT_EQ(helper.readAll(), "{\"type\":\"stopped\"}\n");
    }
    EXPECT_EQ(helper.stderrText(), "");
  }
}

// Start, cancel, restart, a start over a run, speech then stop, and the end of input
// while audio flows: the lines of every step, and (under ThreadSanitizer) no race.
TEST(SpeechProgramLive, RunsFollowEachOtherWhileAudioFlows) {
  LiveServer server;
  testing_support::PulseDaemon& daemon = server.daemon;
  HelperProcess helper(program(), {}, daemon.clientEnv());
  auto next = [&] {
    std::optional<std::string> line = helper.readLine(std::chrono::seconds(30));
    return line ? json::parse(*line) : json();
  };
  const json ready = {{"type", "ready"}, {"locale", "en-US"}};
  const json stopped = {{"type", "stopped"}};

  helper.writeLine("{\"cmd\":\"start\"}");
  EXPECT_EQ(next(), ready);
  helper.writeLine("{\"cmd\":\"cancel\"}");
  EXPECT_EQ(next(), stopped);
  helper.writeLine("{\"cmd\":\"start\"}");
  EXPECT_EQ(next(), ready);
  helper.writeLine("{\"cmd\":\"start\"}");
  EXPECT_EQ(next(), ready) << "the earlier run ends without a stopped";

  testing_support::Recording speech = testing_support::goForward();
  daemon.feed(speech.samples);
  daemon.feed(testing_support::silence(0.3));
  daemon.waitFed();
  helper.writeLine("{\"cmd\":\"stop\"}");
  json event = next();
  while (event.value("type", "") == "partial") event = next();
  ASSERT_EQ(event.value("type", ""), "final") << event.dump();
  EXPECT_FALSE(event["text"].get<std::string>().empty());
  EXPECT_EQ(next(), stopped);

  helper.writeLine("{\"cmd\":\"start\"}");
  EXPECT_EQ(next(), ready);
  daemon.feed(speech.samples);
  helper.closeInput();
  EXPECT_EQ(helper.wait(std::chrono::seconds(30)), 0);
  std::string rest = helper.readAll();
  // Partials of the last run may come first; the end of input writes one "stopped" last.
  ASSERT_GE(rest.size(), 19u);
  EXPECT_EQ(rest.substr(rest.size() - 19), "{\"type\":\"stopped\"}\n");
  EXPECT_EQ(rest.find("stopped"), rest.rfind("stopped")) << "exactly one stopped";
  EXPECT_EQ(rest.find("final"), std::string::npos);
  EXPECT_EQ(helper.stderrText(), "");
}

}  // namespace
