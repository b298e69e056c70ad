// Typing that stays exact on a busy desktop, against a real X server (Xvfb) and the
// logging client: clients that read late, locked modifiers, a client holding a grab,
// the screen saver, a server that goes away and a helper ended by a stop signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <thread>

#include "tests/support/utf8.h"
#include "tests/support/x11_session.h"

// Xlib last: its macros (None, Status, Bool) would clash with the test framework.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using nlohmann::json;
using testing_support::X11Logger;
using testing_support::X11Session;
using testing_support::utf8;

const std::string SECURE =
    "A password field has secure input active; the system discards synthesized keystrokes.";

// `count` distinct ideographs from `first`, with a distinct emoji after every tenth.
std::string distinctText(char32_t first, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += utf8(first + static_cast<char32_t>(i));
    if (i % 10 == 9) text += utf8(0x1F300 + static_cast<char32_t>((first - 0x4E00 + i) % 700));
  }
  return text;
}

json typeRequest(const std::string& text) {
  return {{"op", "key"}, {"action", "type"}, {"text", text}};
}
json pressRequest(const std::string& keys) {
  return {{"op", "key"}, {"action", "press"}, {"keys", keys}};
}

TEST(TypingX11, ClientsThatReadLateStillGetEveryCharacter) {
  // Far more distinct characters than spare slots, so slots are rebound while the
  // client is stopped; with and without answers to pings.
  struct Case {
    std::vector<std::string> loggerArgs;
    int stallMs;
  } cases[] = {{{}, 200}, {{}, 1000}, {{}, 3000}, {{"--no-ping"}, 1000}};
  std::mt19937 random(std::random_device{}());
  char32_t first = 0x4E00;
  for (const Case& c : cases) {
    X11Session s;
    auto logger = s.startLogger(c.loggerArgs);
    std::string all;
    for (int round = 0; round < 2; ++round) {
      std::string text = distinctText(first, 300);
      first += 300;
      s.send(typeRequest(text));
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
      ::kill(logger->pid(), SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(c.stallMs));
      ::kill(logger->pid(), SIGCONT);
      json answer = s.answer();
      EXPECT_EQ(answer["ok"], true) << answer.dump();
      all += text;
    }
    EXPECT_EQ(X11Logger::text(logger->keysUntilSentinel(s)), all) << "stall " << c.stallMs;
  }
}

TEST(TypingX11, AClientThatLoadsItsKeymapOnItsFirstKeyGetsEveryCharacter) {
  // The client fetches the keymap when its first key arrives and asks to hear of
  // changes only 300 ms later: a keymap change made in between would never reach it.
  struct Case {
    const char* name;
    std::vector<std::string> requests;
  } cases[] = {
      {"several changes in one request", {distinctText(0x5E00, 60)}},
      {"a change right after plain keys", {"abc", distinctText(0x5F00, 8)}},
  };
  for (const Case& c : cases) {
    X11Session s;
    auto logger = s.startLogger({"--lazy-keymap", "300"});
    std::string all;
    for (const std::string& text : c.requests) {
      s.expectOk(typeRequest(text));
      all += text;
    }
    EXPECT_EQ(X11Logger::text(logger->keysUntilSentinel(s)), all) << c.name;
  }
}

TEST(TypingX11, LockedModifiersChangeNothingAndStayLocked) {
  X11Session s;
  auto logger = s.startLogger();
  Display* user = XOpenDisplay(s.xvfb().display().c_str());
  ASSERT_TRUE(user);
  unsigned int num = XkbKeysymToModifiers(user, XK_Num_Lock);
  unsigned int level3 = XkbKeysymToModifiers(user, XK_ISO_Level3_Shift);
  ASSERT_NE(num, 0u);
  ASSERT_NE(level3, 0u);
  struct Case {
    const char* name;
    unsigned int locked;
  } cases[] = {
      {"none", 0},          {"caps", LockMask},       {"num", num},
      {"caps+num", LockMask | num}, {"shift lock", ShiftMask}, {"level-3 lock", level3},
  };
  const std::string text = "aB cD 1! xyz 7/8 \xC3\xA9\xC3\x89 \xE6\x97\xA5";
  for (const Case& c : cases) {
    XkbLockModifiers(user, XkbUseCoreKbd, 0xFF, c.locked);
    XSync(user, False);
    s.expectOk(typeRequest(text));
    EXPECT_EQ(X11Logger::text(logger->keysUntilSentinel(s)), text) << c.name;

    for (const char* chord : {"a", "shift+b", "ctrl+c", "7"}) s.expectOk(pressRequest(chord));
    std::vector<std::string> chords;
    for (auto& w : logger->keysUntilSentinel(s))
      if (w[0] == "key" && w[1] != "ffe1" && w[1] != "ffe3") chords.push_back(w[1] + "/" + w[2]);
    EXPECT_EQ(chords, (std::vector<std::string>{"61/0", "42/1", "63/4", "37/0"})) << c.name;

    XkbStateRec state{};
    XkbGetState(user, XkbUseCoreKbd, &state);
    EXPECT_EQ(state.locked_mods, c.locked) << c.name;
    EXPECT_EQ(state.locked_group, 0) << c.name;
  }
  XCloseDisplay(user);
}

TEST(TypingX11, ProbesAndKeysCauseNoFocusEvents) {
  X11Session s;
  auto logger = s.startLogger();
  for (int i = 0; i < 25; ++i) {
    json grants = s.request({{"op", "grants"}});
    EXPECT_EQ(grants["grants"]["secureInput"], false);
    s.expectOk(pressRequest("tab"));
  }
  for (auto& w : logger->keysUntilSentinel(s)) EXPECT_NE(w[0], "focus") << w[1] << " " << w[2];
}

TEST(TypingX11, AClientHoldingAKeyboardGrabGetsTheKeys) {
  X11Session s;
  auto logger = s.startLogger({"--grab"});
  EXPECT_EQ(s.request({{"op", "grants"}})["grants"]["secureInput"], false);
  s.expectOk(typeRequest("menu \xE2\x86\x92 item"));
  EXPECT_EQ(X11Logger::text(logger->keysUntilSentinel(s)), "menu \xE2\x86\x92 item");
}

TEST(TypingX11, AnActiveScreenSaverIsSecureInput) {
  X11Session s;
  auto logger = s.startLogger();
  ASSERT_EQ(s.xvfb().run("xset s activate"), 0);
  EXPECT_EQ(s.request({{"op", "grants"}})["grants"]["secureInput"], true);
  EXPECT_EQ(s.request(pressRequest("tab"))["error"], SECURE);
  EXPECT_EQ(s.request(typeRequest("x"))["error"], SECURE);
  ASSERT_EQ(s.xvfb().run("xset s reset"), 0);
  EXPECT_EQ(s.request({{"op", "grants"}})["grants"]["secureInput"], false);
  s.expectOk(typeRequest("ok"));
  EXPECT_EQ(X11Logger::text(logger->keysUntilSentinel(s)), "ok");
}

TEST(TypingX11, AServerLostWhileTypingIsAFailure) {
  X11Session s;
  auto logger = s.startLogger();
  std::string text;
  for (int i = 0; i < 100; ++i) text += "twenty characters.. ";
  s.send(typeRequest(text));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  s.xvfb().kill();
  json answer = s.answer();
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  EXPECT_EQ(answer["error"], "could not create a key event");
  // The helper goes on, without a server.
  EXPECT_EQ(s.request({{"op", "displays"}})["displays"], json::array());
}

TEST(TypingX11, StopSignalsReleaseWhatIsHeldAndEndWithTheSignal) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    X11Session s;
    auto logger = s.startLogger();
    s.send({{"op", "pointer"}, {"action", "drag"}, {"x", 10}, {"y", 10}, {"toX", 500},
            {"toY", 400}});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(s.helper().pid(), signal);
    EXPECT_EQ(s.helper().wait(), 128 + signal) << signal;
    Display* user = XOpenDisplay(s.xvfb().display().c_str());
    ASSERT_TRUE(user);
    Window root, child;
    int rx, ry, wx, wy;
    unsigned int mask = 0;
    XQueryPointer(user, DefaultRootWindow(user), &root, &child, &rx, &ry, &wx, &wy, &mask);
    EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask), 0u) << signal;
    XCloseDisplay(user);
  }
  // Waiting for a request, the helper ends with the signal too.
  X11Session idle;
  auto idleLogger = idle.startLogger();
  idle.expectOk(typeRequest("x"));
  ::kill(idle.helper().pid(), SIGTERM);
  EXPECT_EQ(idle.helper().wait(), 128 + SIGTERM);
}

}  // namespace
