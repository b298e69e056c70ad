// SPDX-License-Identifier: MIT
// The Wayland backend's connection against a private headless sway: the registry of
// globals, outputs that come and go across restarts, a compositor that vanishes or
// never answers.
#include "computer/platform/wayland/wayland_connection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/support/sway.h"

namespace computer::wayland {
namespace {

using testing_support::Sway;

// Points this process at a compositor the way a session would.
void useCompositor(const std::string& runtimeDir, const std::string& socket) {
  ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
}

TEST(WaylandConnectionTest, ListsGlobalsAndFollowsRestarts) {
  Sway sway(2);
  useCompositor(sway.runtimeDir(), sway.waylandDisplay());
  Connection connection;
  int drops = 0;
  connection.addDropHook(&drops, [&](Link&) { ++drops; });
  connection.addDropHook(&drops, [&](Link&) { ++drops; });  // replaces the first

  Link* link = connection.openLink();
  ASSERT_NE(link, nullptr);
  for (const char* needed : {"wl_shm", "zxdg_output_manager_v1", "zwlr_screencopy_manager_v1",
                             "zwlr_virtual_pointer_manager_v1",
                             "zwp_virtual_keyboard_manager_v1"})
    EXPECT_NE(findGlobal(*link, needed), nullptr) << needed;
  EXPECT_EQ(globalsOf(*link, "wl_output").size(), 2u);
  EXPECT_EQ(findGlobal(*link, "no_such_interface"), nullptr);
  const unsigned long first = link->generation;

  // The same connection serves the next request.
  EXPECT_EQ(connection.openLink()->generation, first);
  EXPECT_TRUE(roundtrip(*connection.openLink()));

  // A new output shows up without reconnecting once the compositor has said so.
  ASSERT_EQ(sway.swaymsg({"create_output"}), 0);
  link = connection.openLink();
  ASSERT_TRUE(roundtrip(*link));
  EXPECT_EQ(globalsOf(*link, "wl_output").size(), 3u);
  EXPECT_EQ(link->generation, first);

  // The compositor restarts with one output: the next use reconnects, after the drop
  // hooks ran exactly once.
  drops = 0;
  sway.start(1, {});
  link = connection.openLink();
  ASSERT_NE(link, nullptr);
  EXPECT_GT(link->generation, first);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(globalsOf(*link, "wl_output").size(), 1u);

  // Gone for good: no link, and no hang.
  sway.stop();
  EXPECT_EQ(connection.openLink(), nullptr);
}

TEST(WaylandConnectionTest, AStalledCompositorIsWaitedForOncePerRequestAndKept) {
  Sway sway(1);
  useCompositor(sway.runtimeDir(), sway.waylandDisplay());
  Connection connection;
  Link* link = connection.openLink();
  ASSERT_NE(link, nullptr);
  const unsigned long generation = link->generation;

  ASSERT_EQ(::kill(sway.pid(), SIGSTOP), 0);
  using Clock = std::chrono::steady_clock;
  connection.beginRequest();
  auto started = Clock::now();
  EXPECT_FALSE(roundtrip(*link));
  EXPECT_GE(Clock::now() - started, ANSWER_TIMEOUT - std::chrono::milliseconds(50));
  EXPECT_TRUE(behind(*link));
  EXPECT_FALSE(link->broken);
  // The request's budget is spent: further waits, however many, end at once.
  started = Clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(roundtrip(*link));
  EXPECT_FALSE(dispatchUntil(*link, [] { return false; }));
  EXPECT_FALSE(flushQueued(*link) && roundtrip(*link));
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_EQ(connection.openLink(), link) << "a stalled connection is kept";
  EXPECT_EQ(link->syncs.size(), 1u) << "no more syncs sent into a stalled compositor";

  ::kill(sway.pid(), SIGCONT);
  // The next request waits for it again, and finds it answering on the same connection.
  connection.beginRequest();
  link = connection.openLink();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->generation, generation);
  EXPECT_TRUE(roundtrip(*link));
  EXPECT_FALSE(behind(*link));
}

TEST(WaylandConnectionTest, EachConnectionIsItsOwn) {
  Sway sway(1);
  useCompositor(sway.runtimeDir(), sway.waylandDisplay());
  Connection first, second;
  int drops = 0;
  first.addDropHook(&drops, [&](Link&) { ++drops; });
  Link* a = first.openLink();
  Link* b = second.openLink();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->display, b->display);
  first.close();
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(second.openLink(), b) << "closing one leaves the other";
  EXPECT_TRUE(roundtrip(*b));
  first.removeDropHook(&drops);
  ASSERT_NE(first.openLink(), nullptr);
  first.close();
  EXPECT_EQ(drops, 1) << "a removed hook no longer runs";
}

TEST(WaylandConnectionTest, NoCompositorNamedGivesNoLink) {
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", 1);
  Connection connection;
  EXPECT_EQ(connection.openLink(), nullptr);
}

TEST(WaylandConnectionTest, SilentCompositorTimesOutInsteadOfHanging) {
  // A socket that takes connections and never answers.
  char pattern[] = "/tmp/kestrovan-silent.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = dir + "/wayland-silent";
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  useCompositor(dir, "wayland-silent");

  auto started = std::chrono::steady_clock::now();
  Connection connection;
  EXPECT_EQ(connection.openLink(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, ANSWER_TIMEOUT * 2);
  ::close(listener);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace computer::wayland
