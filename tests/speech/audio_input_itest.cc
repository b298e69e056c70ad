// SPDX-License-Identifier: MIT
// kestrovan-speech against a private PulseAudio daemon as a host and a user really drive
// it: which source is recorded, start racing stop, cancel and the end of input in one
// write, and the audio server dying during a run. The server's own lists are the witness.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/support/helper_process.h"
#include "tests/support/pulse_daemon.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::HelperProcess;
using testing_support::PulseDaemon;
using Clock = std::chrono::steady_clock;

std::string program() { return testing_support::binDir() + "/kestrovan-speech"; }

const json READY = {{"type", "ready"}, {"locale", "en-US"}};
const json STOPPED = {{"type", "stopped"}};
const json NO_INPUT = {{"type", "error"},
                       {"code", "no-input"},
                       {"message", "No audio input device is available."}};

std::vector<std::vector<std::string>> rows(const std::string& table) {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    if (!cells.empty()) out.push_back(cells);
  }
  return out;
}

// The index of the source named `name`, "" when there is none.
std::string sourceIndex(const PulseDaemon& daemon, const std::string& name) {
  for (const auto& row : rows(daemon.pactl("list short sources").value_or("")))
    if (row.size() > 1 && row[1] == name) return row[0];
  return "";
}

// The source index of every record stream the helper has open.
std::vector<std::string> helperRecordsFrom(const PulseDaemon& daemon) {
  std::vector<std::string> helperClients;
  for (const auto& row : rows(daemon.pactl("list short clients").value_or("")))
    if (row.size() > 2 && row[2] == "kestrovan-speech") helperClients.push_back(row[0]);
  std::vector<std::string> sources;
  for (const auto& row : rows(daemon.pactl("list short source-outputs").value_or("")))
    if (row.size() > 2 &&
        std::find(helperClients.begin(), helperClients.end(), row[2]) != helperClients.end())
      sources.push_back(row[1]);
  return sources;
}

json nextEvent(HelperProcess& helper, std::chrono::milliseconds timeout = 30s) {
  std::optional<std::string> line = helper.readLine(timeout);
  return line ? json::parse(*line) : json();
}

// Events up to and including "stopped" (or the time-out).
std::vector<json> eventsThroughStopped(HelperProcess& helper, std::chrono::milliseconds timeout = 30s) {
  std::vector<json> events;
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    json event = nextEvent(helper, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - Clock::now()));
    if (event.is_null()) break;
    events.push_back(event);
    if (event == STOPPED) break;
  }
  return events;
}

// Waits up to a second for the helper to close its record streams.
bool recordingEnds(const PulseDaemon& daemon) {
  auto deadline = Clock::now() + 1s;
  while (!helperRecordsFrom(daemon).empty()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct AudioInput : ::testing::Test {
  PulseDaemon daemon;
  void SetUp() override {
    ASSERT_TRUE(daemon.pactl("load-module module-null-sink sink_name=speakers"));
  }
  std::map<std::string, std::string> env(const std::string& pulseSource = "") {
    std::map<std::string, std::string> vars = daemon.clientEnv();
    vars["XDG_CONFIG_HOME"] = vars["HOME"] + "/.config";
    vars["PULSE_CLIENTCONFIG"] = "";  // unset
    vars["PULSE_SOURCE"] = pulseSource;  // unset when empty
    return vars;
  }
};

// The source that passed the check is the source recorded, however the user chose it:
// PULSE_SOURCE, then the client configuration's default-source, then the server's
// default. A monitor is never recorded.
TEST_F(AudioInput, TheSourceRecordedIsTheSourceChecked) {
  struct Case {
    std::string name;
    std::string serverDefault;
    std::string pulseSource;     // empty: unset
    std::string configuredSource;  // empty: no client configuration
    std::string recorded;        // empty: no-input
  };
  const std::vector<Case> cases = {
      {"monitor in PULSE_SOURCE, microphone as server default", "testmic", "speakers.monitor", "", ""},
      {"microphone in PULSE_SOURCE, monitor as server default", "speakers.monitor", "testmic", "", "testmic"},
      {"monitor in the client configuration", "testmic", "", "speakers.monitor", ""},
      {"microphone in the client configuration", "speakers.monitor", "", "testmic", "testmic"},
      {"PULSE_SOURCE over the client configuration", "speakers.monitor", "testmic", "speakers.monitor", "testmic"},
      {"the server default", "testmic", "", "", "testmic"},
      {"a source that does not exist", "testmic", "no-such-mic", "", ""},
  };
  const std::string config = daemon.clientEnv().at("HOME") + "/.config/pulse";
  std::filesystem::create_directories(config);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(daemon.pactl("set-default-source " + c.serverDefault));
    std::filesystem::remove(config + "/client.conf");
    if (!c.configuredSource.empty())
      std::ofstream(config + "/client.conf") << "; chosen by the user\ndefault-source = "
                                              << c.configuredSource << "\n";
    HelperProcess helper(program(), {}, env(c.pulseSource));
    helper.writeLine(R"({"cmd":"start"})");
    if (c.recorded.empty()) {
      EXPECT_EQ(nextEvent(helper), NO_INPUT);
      EXPECT_EQ(helperRecordsFrom(daemon), std::vector<std::string>{});
    } else {
      ASSERT_EQ(nextEvent(helper), READY);
      EXPECT_EQ(helperRecordsFrom(daemon), std::vector<std::string>{sourceIndex(daemon, c.recorded)});
      helper.writeLine(R"({"cmd":"cancel"})");
      EXPECT_EQ(nextEvent(helper), STOPPED);
      EXPECT_TRUE(recordingEnds(daemon));
    }
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0);
  }
}

// start followed at once by stop, cancel or the end of input, in one write: the whole
// sequence of lines, and the microphone closed at the end (never opened after a cancel).
TEST_F(AudioInput, StopCancelAndEndOfInputRightAfterStart) {
  struct Race {
    std::string name;
    std::string input;
    bool closeInput;
    std::vector<std::string> types;
    bool opens;  // the microphone may be open for a moment
  };
  const std::vector<Race> races = {
      {"start+cancel", "{\"cmd\":\"start\"}\n{\"cmd\":\"cancel\"}\n", false, {"stopped"}, false},
      {"start+stop", "{\"cmd\":\"start\"}\n{\"cmd\":\"stop\"}\n", false, {"ready", "final", "stopped"}, true},
      {"start+end of input", "{\"cmd\":\"start\"}\n", true, {"stopped"}, false},
  };
  for (const Race& race : races) {
    SCOPED_TRACE(race.name);
    HelperProcess helper(program(), {}, env());
    helper.write(race.input);
    if (race.closeInput) helper.closeInput();
    std::vector<json> events = eventsThroughStopped(helper);
    // Anything late (a ready after the stopped, a microphone opened after all) shows
    // within this watch.
    bool everOpen = false;
    for (auto until = Clock::now() + 1500ms; Clock::now() < until;) {
      if (json late = nextEvent(helper, 100ms); !late.is_null()) events.push_back(late);
      if (!helperRecordsFrom(daemon).empty()) everOpen = true;
    }
    std::vector<std::string> types;
    for (const json& event : events) types.push_back(event.value("type", "?"));
    EXPECT_EQ(types, race.types) << json(events).dump();
    if (!race.opens) {
      EXPECT_FALSE(everOpen) << "the microphone was opened";
    }
    EXPECT_EQ(helperRecordsFrom(daemon), std::vector<std::string>{});
    if (race.closeInput) {
      EXPECT_EQ(helper.wait(), 0);
    } else {
      // The helper goes on as usual.
      helper.writeLine(R"({"cmd":"start"})");
      EXPECT_EQ(nextEvent(helper), READY);
      helper.writeLine(R"({"cmd":"cancel"})");
      EXPECT_EQ(nextEvent(helper), STOPPED);
      EXPECT_TRUE(recordingEnds(daemon));
    }
  }
}

// The audio server dies during a run: the run ends with one engine-failed error that says
// why, then "stopped", within a second; the next start finds no input.
TEST_F(AudioInput, ServerDeathEndsTheRunWithAnErrorThenStopped) {
  HelperProcess helper(program(), {}, env());
  helper.writeLine(R"({"cmd":"start"})");
  ASSERT_EQ(nextEvent(helper), READY);
  std::this_thread::sleep_for(300ms);
  daemon.kill();
  auto killed = Clock::now();
  EXPECT_EQ(nextEvent(helper, 1s),
            (json{{"type", "error"},
                  {"code", "engine-failed"},
                  {"message", "The audio input stopped: the connection to the audio server was lost."}}));
  EXPECT_EQ(nextEvent(helper, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  killed + 1s - Clock::now())),
            STOPPED);
  helper.writeLine(R"({"cmd":"start"})");
  EXPECT_EQ(nextEvent(helper), NO_INPUT);
  helper.closeInput();
  EXPECT_EQ(nextEvent(helper), STOPPED);
  EXPECT_EQ(helper.wait(), 0);
}

}  // namespace
