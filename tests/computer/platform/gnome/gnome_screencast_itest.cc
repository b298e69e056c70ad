// SPDX-License-Identifier: MIT
// Screen images through mutter's screen cast against a private headless mutter with two
// virtual monitors showing windows of known colours.
#include "computer/platform/gnome/gnome_screencast.h"

#include <gtest/gtest.h>

#include "computer/platform/gnome/gnome_displays.h"
#include "tests/computer/platform/gnome/gnome_fixture.h"

namespace computer::gnome {
namespace {

using namespace gnome_itest;

const std::vector<std::string> BOTH = {"Meta-0", "Meta-1"};
constexpr uint32_t BIG[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
constexpr uint32_t SMALL[4] = {0x123456, 0xabcdef, 0x808000, 0x00c0c0};
constexpr uint32_t LATER[4] = {0x102030, 0x405060, 0x708090, 0xa0b0c0};

// Captures until the quadrants show `colours` (a window's first frame reaches the cast a
// moment after the window is drawn); the last image.
std::optional<Image> captureShowing(GnomeScreenCast& cast, const std::string& connector,
                                    const uint32_t (&colours)[4]) {
  std::optional<Image> image;
  const std::vector<uint32_t> wanted(colours, colours + 4);
  for (int i = 0; i < 200; ++i) {
    image = cast.capture(connector, BOTH);
    if (image && quadrants(*image) == wanted) return image;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return image;
}

TEST(GnomeScreenCastIntegration, ExactPixelsOfEachMonitorFromOneKeptSession) {
  GnomeSession session;
  SessionEnvironment env(session);
  GnomeBus bus;
  GnomeScreenCast cast(bus);
  showColours(session, "1920x1080", BIG);
  showColours(session, "1280x720", SMALL);

  auto big = captureShowing(cast, "Meta-0", BIG);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->width, 1920);
  EXPECT_EQ(big->height, 1080);
  EXPECT_EQ(quadrants(*big), std::vector<uint32_t>(BIG, BIG + 4));
  // Every pixel, not just the middles: the cast has no cursor and no scaling.
  int wrong = 0;
  for (int64_t y = 0; y < big->height; ++y)
    for (int64_t x = 0; x < big->width; ++x)
      wrong += rgbAt(*big, x, y) != BIG[(y >= 540 ? 2 : 0) + (x >= 960 ? 1 : 0)];
  EXPECT_EQ(wrong, 0);

  auto small = captureShowing(cast, "Meta-1", SMALL);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->width, 1280);
  EXPECT_EQ(small->height, 720);
  EXPECT_EQ(quadrants(*small), std::vector<uint32_t>(SMALL, SMALL + 4));

  // Later captures come from the same session and its kept streams.
  auto again = cast.capture("Meta-0", BOTH);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(quadrants(*again), std::vector<uint32_t>(BIG, BIG + 4));
  EXPECT_EQ(cast.sessionsStarted(), 1u);
}

// New pictures on a monitor reach later captures through the one kept stream: no
// capture stays on an older frame once mutter has sent a newer one. (How soon mutter
// sends it depends on the machine's load and its fade, so the test waits for it.)
TEST(GnomeScreenCastIntegration, LaterCapturesFollowTheScreenThroughTheKeptStream) {
  GnomeSession session;
  SessionEnvironment env(session);
  GnomeBus bus;
  GnomeScreenCast cast(bus);
  showColours(session, "1280x720", SMALL);
  ASSERT_TRUE(captureShowing(cast, "Meta-1", SMALL).has_value());
  for (int round = 0; round < 3; ++round) {
    const uint32_t(&colours)[4] = round % 2 ? SMALL : LATER;
    showColours(session, "1280x720", colours);
    auto image = captureShowing(cast, "Meta-1", colours);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(quadrants(*image), std::vector<uint32_t>(colours, colours + 4)) << round;
  }
  EXPECT_EQ(cast.sessionsStarted(), 1u);
}

// A new scale keeps the monitor's pixels; a monitor switched off answers nothing and the
// others still do.
TEST(GnomeScreenCastIntegration, LayoutChangesBetweenCaptures) {
  GnomeSession::Options options;
  options.settings = {
      {"org.gnome.mutter", "experimental-features", "['scale-monitor-framebuffer']"}};
  GnomeSession session(options);
  SessionEnvironment env(session);
  GnomeBus bus;
  GnomeScreenCast cast(bus);
  showColours(session, "1920x1080", BIG);
  ASSERT_TRUE(captureShowing(cast, "Meta-0", BIG).has_value());

  ASSERT_TRUE(applyLayout(bus, {{"Meta-0", 0, 0, 1.5, true}, {"Meta-1", 1280, 0, 1.0, false}}));
  auto scaled = captureShowing(cast, "Meta-0", BIG);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(scaled->width, 1920);
  EXPECT_EQ(scaled->height, 1080);
  EXPECT_EQ(quadrants(*scaled), std::vector<uint32_t>(BIG, BIG + 4));

  ASSERT_TRUE(applyLayout(bus, {{"Meta-1", 0, 0, 1.0, true}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(cast.capture("Meta-0", {"Meta-1"}).has_value());
  showColours(session, "1280x720", SMALL);
  auto other = [&] {
    std::optional<Image> image;
    for (int i = 0; i < 100 && !(image && quadrants(*image) ==
                                              std::vector<uint32_t>(SMALL, SMALL + 4));
         ++i) {
      image = cast.capture("Meta-1", {"Meta-1"});
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return image;
  }();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(quadrants(*other), std::vector<uint32_t>(SMALL, SMALL + 4));

  // Switched on again, the monitor is recorded by a new session.
  const unsigned long sessions = cast.sessionsStarted();
  ASSERT_TRUE(applyLayout(bus, {{"Meta-1", 0, 0, 1.0, true}, {"Meta-0", 1280, 0, 1.0, false}}));
  auto back = cast.capture("Meta-0", BOTH);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, 1920);
  EXPECT_GT(cast.sessionsStarted(), sessions);
}

TEST(GnomeScreenCastIntegration, CompositorRestartedBetweenCaptures) {
  GnomeSession session;
  SessionEnvironment env(session);
  GnomeBus bus;
  GnomeScreenCast cast(bus);
  showColours(session, "1920x1080", BIG);
  ASSERT_TRUE(captureShowing(cast, "Meta-0", BIG).has_value());

  session.stopCompositor();
  EXPECT_FALSE(cast.capture("Meta-0", BOTH).has_value());
  session.startCompositor();
  showColours(session, "1920x1080", LATER);
  auto after = captureShowing(cast, "Meta-0", LATER);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(quadrants(*after), std::vector<uint32_t>(LATER, LATER + 4));
  EXPECT_EQ(cast.sessionsStarted(), 2u);
}

// The remote-desktop session linked to the cast is what input reuses; stop() ends it.
TEST(GnomeScreenCastIntegration, InputRouteAndStop) {
  GnomeSession session;
  SessionEnvironment env(session);
  GnomeBus bus;
  GnomeScreenCast cast(bus);
  auto route = cast.inputRoute(BOTH);
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->streams.size(), 2u);
  EXPECT_TRUE(route->streams.count("Meta-1"));
  auto sessionId = [&] {
    return bus.property(REMOTE_DESKTOP, route->session.c_str(),
                        "org.gnome.Mutter.RemoteDesktop.Session", "SessionId");
  };
  EXPECT_TRUE(sessionId());
  EXPECT_TRUE(cast.capture("Meta-1", BOTH).has_value());
  EXPECT_EQ(cast.sessionsStarted(), 1u);
  cast.stop();
  EXPECT_FALSE(cast.running());
  EXPECT_FALSE(sessionId());  // mutter dropped the session object
}

}  // namespace
}  // namespace computer::gnome
