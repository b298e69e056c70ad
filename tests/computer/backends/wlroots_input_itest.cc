// Input cases only the wlroots desktop has, against a private headless sway and the
// logging client (tests/support/wayland_logger.cc): wheel steps in one event, a client
// stopped while keymaps change, a compositor that restarts, a stop signal during a drag.
// The cases every desktop shares are in input_itest.cc.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tests/support/mixed_texts.h"
#include "tests/support/wlroots_session.h"

namespace {

using nlohmann::json;
using testing_support::WlrootsLogger;
using testing_support::WlrootsSession;
using testing_support::keysUntilSentinel;
using testing_support::typedText;

TEST(InputWlroots, EachScrollRequestIsOneDiscreteEvent) {
  WlrootsSession s;
  if (s.first().empty()) GTEST_SKIP() << "the helper lists no Wayland outputs";
  auto logger = s.loggerOn(1);
  json at = {{"op", "pointer"}, {"action", "scroll"}, {"display", s.first()}, {"x", 50}, {"y", 60}};
  for (int steps : {3, -2}) {
    at["scrollY"] = steps;
    s.expectOk(at);
    auto lines = logger->lines([](const json& l) { return l["ev"] == "discrete"; });
    EXPECT_EQ(lines.back()["axis"], 0);
    EXPECT_EQ(lines.back()["steps"], steps);
  }
}

// Text of every script three times over, and then hundreds of distinct ideographs.
std::string longMixedText() {
  std::string text;
  for (int round = 0; round < 3; ++round)
    for (const std::string& t : testing_support::MIXED_TEXTS) text += testing_support::expectedText(t);
  for (char32_t cp = 0x5000; cp < 0x5000 + 300; ++cp) {
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return text;
}

TEST(InputWlroots, AStoppedClientStillReadsEveryKeyRight) {
  WlrootsSession s;
  auto logger = s.loggerOn(1);
  const std::string text = longMixedText();
  json r = {{"id", "typing"}, {"op", "key"}, {"action", "type"}, {"text", text}};
  s.helper().writeLine(r.dump());
  // The client stops while the keys and keymaps of the request stream in.
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  ASSERT_EQ(::kill(logger->pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(::kill(logger->pid(), SIGCONT), 0);
  auto answer = s.helper().readLine(std::chrono::seconds(20));
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::parse(*answer)["ok"], true);
  EXPECT_EQ(typedText(keysUntilSentinel(s, *logger)), text);
}

TEST(InputWlroots, DevicesComeBackAfterTheCompositorRestarts) {
  WlrootsSession s;
  s.sway().stop();
  s.sway().start(2, WlrootsSession::config());
  // The first request after the loss makes the devices again on the new compositor.
  s.expectOk({{"op", "key"}, {"action", "press"}, {"keys", "f12"}});
  auto logger = s.loggerOn(1);
  s.expectOk({{"op", "key"}, {"action", "type"}, {"text", "again \u00e9\u65e5"}});
  EXPECT_EQ(typedText(keysUntilSentinel(s, *logger)), "again \u00e9\u65e5");
}

TEST(InputWlroots, AStopSignalReleasesTheButtonADragHolds) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    WlrootsSession s;
    if (s.first().empty() || s.second().empty())
      GTEST_SKIP() << "the helper lists no Wayland outputs: the pointer has nowhere to go";
    auto logger = s.loggerOn(1);
    json drag = {{"id", 1}, {"op", "pointer"}, {"action", "drag"}, {"display", s.first()},
                 {"x", 10}, {"y", 10}, {"toX", 600}, {"toY", 300}};
    s.helper().writeLine(drag.dump());
    logger->lines([](const json& l) { return l["ev"] == "button" && l["state"] == 1; });
    ASSERT_EQ(::kill(s.helper().pid(), signal), 0);
    EXPECT_EQ(s.helper().wait(), 128 + signal);
    // The compositor would keep the button of a vanished device held: the helper let go.
    auto lines = logger->lines([](const json& l) { return l["ev"] == "button"; });
    EXPECT_EQ(lines.back()["state"], 0) << signal;
  }
}

}  // namespace
