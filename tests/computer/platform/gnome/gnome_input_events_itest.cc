// SPDX-License-Identifier: MIT
// Pointer events through a RemoteDesktop session under a private headless mutter with two
// monitors, the second at scale 2 (2560x1440 pixels): clicks, double clicks, drags and scrolls land where
// they were aimed, in each monitor's pixels, as the clients see them.
#include "computer/platform/gnome/gnome_input_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "computer/platform/gnome/gnome_screencast.h"
#include "tests/computer/platform/gnome/gnome_fixture.h"
#include "tests/support/text_client.h"

namespace gnome_itest {
namespace {

using namespace std::chrono_literals;
using testing_support::HelperProcess;
using nlohmann::json;

class GnomePointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GnomeSession::Options options;
    options.monitors = {"1280x720", "2560x1440"};
    session_ = std::make_unique<GnomeSession>(options);
    env_ = std::make_unique<SessionEnvironment>(*session_);
    bus_ = std::make_unique<GnomeBus>();
    ASSERT_TRUE(applyLayout(*bus_, {{"Meta-0", 0, 0, 1.0, true}, {"Meta-1", 1280, 0, 2.0}}));
    std::this_thread::sleep_for(500ms);
    cast_ = std::make_unique<GnomeScreenCast>(*bus_);
    auto route = cast_->inputRoute({"Meta-0", "Meta-1"});
    ASSERT_TRUE(route);
    route_ = *route;
    input_ = std::make_unique<RemoteInput>(bus_->connection(), route_.session);
    ASSERT_TRUE(input_->primeKeyboard());
  }

  void TearDown() override {
    input_.reset();
    cast_.reset();
    bus_.reset();
    env_.reset();
    session_.reset();
  }

  // A fullscreen client on the monitor the pointer is on.
  std::unique_ptr<HelperProcess> clientOn(const std::string& connector) {
    input_->motion(route_.streams.at(connector), 20, 20);
    input_->flush();
    auto client = std::make_unique<HelperProcess>(
        testing_support::binDir() + "/gtk3_text_view",
        std::vector<std::string>{"--fullscreen", "--title", connector}, session_->clientEnv());
    EXPECT_TRUE(testing_support::waitForReady(*client));
    std::this_thread::sleep_for(700ms);
    if (connector != "Meta-0") {
      // New windows open on the primary monitor: mutter's move-to-monitor-right keys.
      for (uint32_t k : {125u, 42u, 106u}) input_->keycode(k, true);
      for (uint32_t k : {106u, 42u, 125u}) input_->keycode(k, false);
      input_->flush();
      std::this_thread::sleep_for(700ms);
    }
    return client;
  }

  // The client's events of the given kinds, read until `enough` says so or 5 s pass.
  static std::vector<json> events(HelperProcess& client, const std::vector<std::string>& kinds,
                                  const std::function<bool(const std::vector<json>&)>& enough) {
    std::vector<json> seen;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!enough(seen) && std::chrono::steady_clock::now() < deadline) {
      auto line = client.readLine(1s);
      if (!line) continue;
      json j = json::parse(*line, nullptr, false);
      if (j.is_discarded()) continue;
      for (const auto& k : kinds)
        if (j.value("ev", "") == k) seen.push_back(j);
    }
    return seen;
  }

  // Reads away what the client has logged so far.
  static void drain(HelperProcess& client) {
    while (client.readLine(150ms)) {
    }
  }

  void click(const std::string& connector, double x, double y, uint32_t button) {
    input_->motion(route_.streams.at(connector), x, y);
    input_->button(button, true);
    input_->button(button, false);
    input_->flush();
  }

  std::unique_ptr<GnomeSession> session_;
  std::unique_ptr<SessionEnvironment> env_;
  std::unique_ptr<GnomeBus> bus_;
  std::unique_ptr<GnomeScreenCast> cast_;
  InputRoute route_;
  std::unique_ptr<RemoteInput> input_;
};

TEST_F(GnomePointerTest, ClicksDoubleClicksDragsAndScrollsLandOnEachMonitor) {
  struct Monitor {
    std::string connector;
    double scale;
  } monitors[] = {{"Meta-0", 1.0}, {"Meta-1", 2.0}};
  for (const auto& m : monitors) {
    SCOPED_TRACE(m.connector);
    auto client = clientOn(m.connector);
    // A click of each button at a pixel: the client sees pixel / scale.
    const std::pair<uint32_t, int> buttons[] = {
        {EVDEV_BUTTON_LEFT, 1}, {EVDEV_BUTTON_RIGHT, 3}, {EVDEV_BUTTON_MIDDLE, 2}};
    for (auto [evdev, number] : buttons) {
      drain(*client);
      click(m.connector, 300, 200, evdev);
      auto seen = events(*client, {"button"}, [](auto& s) { return s.size() >= 2; });
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[0]["button"], number);
      EXPECT_EQ(seen[0]["state"], "press");
      EXPECT_EQ(seen[1]["state"], "release");
      EXPECT_NEAR(seen[0]["x"].get<double>(), 300 / m.scale, 1);
      EXPECT_NEAR(seen[0]["y"].get<double>(), 200 / m.scale, 1);
      // A right click opens the text view's menu: Escape closes it.
      if (number == 3) {
        input_->keycode(1, true);
        input_->keycode(1, false);
        input_->flush();
      }
    }
    // Two clicks in a row at one place: a double click.
    std::this_thread::sleep_for(600ms);
    drain(*client);
    click(m.connector, 400, 300, EVDEV_BUTTON_LEFT);
    click(m.connector, 400, 300, EVDEV_BUTTON_LEFT);
    auto clicks = events(*client, {"click"}, [](auto& s) {
      return !s.empty() && s.back()["n"] == 2;
    });
    ASSERT_FALSE(clicks.empty());
    EXPECT_EQ(clicks.back()["n"], 2);

    // A drag through its points: pressed at the first, released at the last.
    std::this_thread::sleep_for(600ms);
    drain(*client);
    input_->motion(route_.streams.at(m.connector), 100, 100);
    input_->button(EVDEV_BUTTON_LEFT, true);
    for (int i = 1; i <= 5; ++i) input_->motion(route_.streams.at(m.connector), 100 + 60 * i, 100 + 30 * i);
    input_->button(EVDEV_BUTTON_LEFT, false);
    ASSERT_TRUE(input_->flush());
    auto drag = events(*client, {"button"}, [](auto& s) { return s.size() >= 2; });
    ASSERT_EQ(drag.size(), 2u);
    EXPECT_NEAR(drag[0]["x"].get<double>(), 100 / m.scale, 1);
    EXPECT_NEAR(drag[1]["x"].get<double>(), 400 / m.scale, 1);
    EXPECT_NEAR(drag[1]["y"].get<double>(), 250 / m.scale, 1);
    EXPECT_FALSE(input_->holding());

    // Wheel 1 > 0 scrolls up, wheel 2 > 0 left, as on X11.
    const struct {
      int32_t wheel1, wheel2;
      double dx, dy;
    } scrolls[] = {{3, 0, 0, -1}, {-2, 0, 0, 1}, {0, 2, -1, 0}, {0, -1, 1, 0}};
    for (const auto& s : scrolls) {
      drain(*client);
      postScroll(*input_, s.wheel1, s.wheel2);
      input_->flush();
      auto seen = events(*client, {"scroll"}, [](auto& v) { return !v.empty(); });
      ASSERT_FALSE(seen.empty()) << s.wheel1 << "," << s.wheel2;
      double dx = 0, dy = 0;
      for (auto& e : seen) dx += e["dx"].get<double>(), dy += e["dy"].get<double>();
      EXPECT_EQ(dx > 0, s.dx > 0) << s.wheel1 << "," << s.wheel2;
      EXPECT_EQ(dx < 0, s.dx < 0) << s.wheel1 << "," << s.wheel2;
      EXPECT_EQ(dy > 0, s.dy > 0) << s.wheel1 << "," << s.wheel2;
      EXPECT_EQ(dy < 0, s.dy < 0) << s.wheel1 << "," << s.wheel2;
    }
  }
}

}  // namespace
}  // namespace gnome_itest
