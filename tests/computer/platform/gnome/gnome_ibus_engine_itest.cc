// SPDX-License-Identifier: MIT
// The helper's IBus engine against a private ibus-daemon and a GTK 3 text view on a
// private X server using the ibus input module, the trigger key sent through XTest.
#include "computer/platform/gnome/gnome_ibus_engine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/helper_process.h"
#include "tests/support/ibus_daemon.h"
#include "tests/support/text_client.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb.h"

// Xlib's macros clash with GoogleTest's names: included last.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using computer::gnome::IbusTextEngine;
using testing_support::HelperProcess;
using namespace std::chrono_literals;

std::string distinctCjk(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    char32_t c = 0x4E00 + i * 7;
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

class IbusEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& [k, v] : daemon.env()) {
      const char* old = getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      setenv(k.c_str(), v.c_str(), 1);
    }
    x = testing_support::connectX(xvfb.display());
  }

  void TearDown() override {
    for (auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

  // A GTK 3 text view with the given input module, focused by the X server.
  std::unique_ptr<HelperProcess> startClient(const std::string& imModule) {
    auto env = daemon.env();
    env["DISPLAY"] = xvfb.display();
    env["GDK_BACKEND"] = "x11";
    env["WAYLAND_DISPLAY"] = "";
    env["GTK_IM_MODULE"] = imModule;
    auto client = std::make_unique<HelperProcess>(
        testing_support::binDir() + "/gtk3_text_view",
        std::vector<std::string>{"--size", "400x300", "--title", "ibus-target"}, env);
    EXPECT_TRUE(testing_support::waitForReady(*client));
    xvfb.run("xdotool search --sync --name ibus-target windowfocus --sync >/dev/null 2>&1");
    return client;
  }

  void pressShift() {
    KeyCode shift = XKeysymToKeycode(x.get(), XK_Shift_L);
    XTestFakeKeyEvent(x.get(), shift, True, 0);
    XTestFakeKeyEvent(x.get(), shift, False, 0);
    XFlush(x.get());
  }

  testing_support::IbusDaemon daemon;
  testing_support::Xvfb xvfb{1024, 768};
  testing_support::XClient x;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(IbusEngineTest, CommitsWholeRunsExactlyAndSwallowsTheTrigger) {
  auto client = startClient("ibus");
  auto engine = IbusTextEngine::connect();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->activate());
  EXPECT_EQ(engine->userEngine(), "xkb:us::eng");
  EXPECT_EQ(daemon.engine(), IbusTextEngine::engineName());
  ASSERT_TRUE(engine->pumpUntil([&] { return engine->focused(); }, 2s));

  const std::string runs[] = {
      "Caf\u00e9 na\u00efve e\u0301 \u65e5\u672c\u8a9e \U0001F600\ttab\nline",
      distinctCjk(200),
      "\u00df\u2014\u00a0\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627",
  };
  std::string expected;
  for (const auto& run : runs) {
    expected += run;
    EXPECT_EQ(engine->commit(run, [&] { pressShift(); }, 2s), IbusTextEngine::Commit::Done);
    EXPECT_EQ(testing_support::waitForText(*client, expected), expected);
  }
  // A trigger with nothing armed passes through and types nothing.
  pressShift();
  engine->pumpUntil([] { return false; }, 100ms);
  client->write("");
  kill(client->pid(), SIGUSR1);
  EXPECT_EQ(testing_support::waitForText(*client, expected), expected);

  engine->deactivate();
  EXPECT_EQ(daemon.engine(), "xkb:us::eng");
}

TEST_F(IbusEngineTest, AClientWithoutIbusIsNotReachedAndGetsNothingLater) {
  auto client = startClient("gtk-im-context-simple");
  auto engine = IbusTextEngine::connect();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->activate());
  auto start = std::chrono::steady_clock::now();
  int triggers = 0;
  EXPECT_EQ(engine->commit("\u65e5\u672c", [&] { ++triggers, pressShift(); }, 100ms),
            IbusTextEngine::Commit::NotReached);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // Nothing arrives later either.
  engine->pumpUntil([] { return false; }, 300ms);
  kill(client->pid(), SIGUSR1);
  EXPECT_EQ(testing_support::waitForText(*client, "", 1s), "");
}

TEST_F(IbusEngineTest, TheUsersEngineComesBackAfterTheHelperEndsByAnyPath) {
  // Closing the connection that registered the engine leaves the daemon with no global
  // engine; the watcher sets the user's again.
  {
    auto engine = IbusTextEngine::connect();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->activate());
  }
  EXPECT_TRUE(daemon.waitForEngine("xkb:us::eng", 5000)) << daemon.engine();
  // The watcher keeps setting the engine until it has stayed for a few looks.
  std::this_thread::sleep_for(700ms);

  // Registered but never activated: the connection closing drops the engine all the same.
  ASSERT_TRUE(daemon.setEngine("xkb:fr::fra"));
  { ASSERT_TRUE(IbusTextEngine::connect()); }
  EXPECT_TRUE(daemon.waitForEngine("xkb:fr::fra", 5000)) << daemon.engine();
  std::this_thread::sleep_for(700ms);

  // Killed while its engine is the global one.
  for (int sig : {SIGKILL, SIGTERM}) {
    HelperProcess holder(testing_support::binDir() + "/ibus_engine_holder", {}, daemon.env());
    ASSERT_EQ(holder.readLine(5s).value_or(""), "active");
    EXPECT_EQ(daemon.engine(), IbusTextEngine::engineName());
    kill(holder.pid(), sig);
    holder.wait();
    EXPECT_TRUE(daemon.waitForEngine("xkb:fr::fra", 5000)) << sig << " " << daemon.engine();
    std::this_thread::sleep_for(700ms);
  }
}

}  // namespace
