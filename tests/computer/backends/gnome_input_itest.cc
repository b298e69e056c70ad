// SPDX-License-Identifier: MIT
// The real program's "pointer" and "key" ops on the GNOME backend, under one private
// headless gnome-shell for the suite: clicks, double clicks, drags and scrolls, chords and
// exact text of every script in toolkit clients, the failure where no route reaches the
// client, and the user's input method given back however the program ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/computer/platform/gnome/gnome_fixture.h"
#include "tests/support/helper_process.h"
#include "tests/support/mixed_texts.h"
#include "tests/support/text_client.h"

namespace {

using namespace gnome_itest;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::HelperProcess;

std::string bin(const std::string& name) { return testing_support::binDir() + "/" + name; }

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

// A client's JSON lines up to and including the first for which `last` holds; a test
// failure when it falls silent first.
std::vector<json> linesUntil(HelperProcess& client, const std::function<bool(const json&)>& last,
                             std::chrono::milliseconds timeout = 10s) {
  std::vector<json> lines;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = client.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) break;
    json j = json::parse(*line, nullptr, false);
    if (j.is_discarded()) continue;
    lines.push_back(j);
    if (last(j)) return lines;
  }
  ADD_FAILURE() << "the client never logged the expected event";
  return lines;
}

class GnomeProgramInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GnomeSession::Options options;
    options.compositor = GnomeSession::Compositor::Shell;
    options.monitors = {"1280x720"};
    options.unsafeMode = true;  // only for the fixture to close the overview at start
    session_ = new GnomeSession(options);
    // The shell starts ibus-daemon a moment after it says it started.
    waitForIbus(*session_);
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    helper_ = std::make_unique<HelperProcess>(bin("kestrovan-computer"),
                                              std::vector<std::string>{"--serve"},
                                              session_->clientEnv());
    json displays = request({{"op", "displays"}})["displays"];
    ASSERT_EQ(displays.size(), 1u);
    display_ = displays[0]["id"];
  }

  json request(json r) {
    r["id"] = ++id_;
    helper_->writeLine(r.dump());
    auto line = helper_->readLine(60s);
    EXPECT_TRUE(line) << "no answer to " << r.dump();
    return line ? json::parse(*line) : json();
  }
  void expectOk(const json& r) {
    json a = request(r);
    EXPECT_EQ(a["ok"], true) << r.dump() << " -> " << a.dump();
  }
  json pointer(json more) {
    json r = {{"op", "pointer"}, {"display", display_}};
    r.update(more);
    return r;
  }

  // A text view of the session, fullscreen and focused.
  std::unique_ptr<HelperProcess> startClient(const std::string& program,
                                             std::map<std::string, std::string> extra = {}) {
    auto env = session_->clientEnv();
    for (auto& [k, v] : extra) env[k] = v;
    auto client = std::make_unique<HelperProcess>(bin(program),
                                                  std::vector<std::string>{"--fullscreen"}, env);
    EXPECT_TRUE(testing_support::waitForReady(*client));
    std::this_thread::sleep_for(500ms);
    return client;
  }

  std::string currentEngine() {
    std::string e = session_->output("ibus engine 2>/dev/null");
    while (!e.empty() && std::isspace(static_cast<unsigned char>(e.back()))) e.pop_back();
    return e;
  }
  std::string waitForEngine(const std::string& name) {
    std::string e;
    for (int i = 0; i < 100 && (e = currentEngine()) != name; ++i) std::this_thread::sleep_for(50ms);
    return e;
  }

  static GnomeSession* session_;
  std::unique_ptr<HelperProcess> helper_;
  std::string display_;
  int id_ = 0;
};

GnomeSession* GnomeProgramInput::session_ = nullptr;

TEST_F(GnomeProgramInput, ClicksDoubleClicksDragsAndScrollsReachTheClientWhereAsked) {
  auto client = startClient("gtk3_text_view");
  auto isClick = [](const json& j) { return j.value("ev", "") == "click"; };
  auto isRelease = [](const json& j) {
    return j.value("ev", "") == "button" && j.value("state", "") == "release";
  };
  struct Case {
    json request;
    int button, clicks;
    double x, y;
  } cases[] = {
      {pointer({{"x", 201}, {"y", 101}}), 1, 1, 201, 101},
      {pointer({{"action", "double_click"}, {"x", 640}, {"y", 360}}), 1, 2, 640, 360},
      {pointer({{"x", 1000}, {"y", 600}, {"button", "right"}}), 3, 1, 1000, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    expectOk(c.request);
    auto lines = linesUntil(*client, [&](const json& j) {
      return isClick(j) && j.value("n", 0) == c.clicks;
    });
    ASSERT_FALSE(lines.empty());
    const json& click = lines.back();
    EXPECT_EQ(click.value("button", 0), c.button);
    EXPECT_NEAR(click.value("x", -1.0), c.x, 0.5);
    EXPECT_NEAR(click.value("y", -1.0), c.y, 0.5);
    linesUntil(*client, isRelease);
  }
  // A drag presses where it starts and releases where it ends.
  expectOk(pointer({{"action", "drag"}, {"x", 100}, {"y", 300}, {"toX", 500}, {"toY", 320}}));
  auto lines = linesUntil(*client, isRelease);
  ASSERT_FALSE(lines.empty());
  EXPECT_NEAR(lines.back().value("x", -1.0), 500, 0.5);
  EXPECT_NEAR(lines.back().value("y", -1.0), 320, 0.5);
  // Wheel amounts: a positive vertical amount scrolls down, a positive horizontal one
  // left. (GTK logs a wheel step both as a step and as a smooth delta: the signs are
  // what the client is sure to show.)
  expectOk(pointer({{"action", "scroll"}, {"x", 300}, {"y", 300}, {"scrollY", 3}}));
  auto vertical = linesUntil(*client, [](const json& j) { return j.value("ev", "") == "scroll"; });
  ASSERT_FALSE(vertical.empty());
  EXPECT_EQ(vertical.back().value("dx", 0.0), 0);
  EXPECT_GT(vertical.back().value("dy", 0.0), 0);
  expectOk(pointer({{"action", "scroll"}, {"x", 300}, {"y", 300}, {"scrollX", 2}}));
  auto horizontal = linesUntil(*client, [](const json& j) {
    return j.value("ev", "") == "scroll" && j.value("dx", 0.0) != 0;
  });
  ASSERT_FALSE(horizontal.empty());
  EXPECT_LT(horizontal.back().value("dx", 0.0), 0);
}

TEST_F(GnomeProgramInput, ChordsAndTextOfEveryScriptArriveExactly) {
  const std::string engine = currentEngine();
  auto client = startClient("gtk3_text_view");
  expectOk({{"op", "key"}, {"action", "type"}, {"text", "old text"}});
  ASSERT_EQ(testing_support::waitForText(*client, "old text"), "old text");
  // Ctrl+A selects everything, Shift+X replaces it with a capital X.
  expectOk({{"op", "key"}, {"action", "press"}, {"keys", "ctrl+a"}});
  expectOk({{"op", "key"}, {"action", "press"}, {"keys", "shift+x"}});
  ASSERT_EQ(testing_support::waitForText(*client, "X"), "X");
  std::string all = "X";
  for (const std::string& t : testing_support::MIXED_TEXTS) {
    expectOk({{"op", "key"}, {"action", "type"}, {"text", t}});
    all += testing_support::expectedText(t);
  }
  const std::string cjk = distinctCjk(200);
  expectOk({{"op", "key"}, {"action", "type"}, {"text", cjk}});
  all += cjk;
  EXPECT_EQ(testing_support::waitForText(*client, all), all);
  // Between requests the user's engine is the global one (given back just after the
  // answer).
  EXPECT_EQ(waitForEngine(engine), engine);
}

TEST_F(GnomeProgramInput, AClientWithoutIbusGetsTheTextThroughTheClipboard) {
  auto client = startClient("qt5_text_view",
                            {{"QT_QPA_PLATFORM", "wayland"}, {"QT_IM_MODULE", "none"}});
  const std::string text = "Plain, then caf\u00e9 \u65e5\u672c \U0001F600.";
  expectOk({{"op", "key"}, {"action", "type"}, {"text", text}});
  EXPECT_EQ(testing_support::waitForText(*client, text), text);
}

TEST_F(GnomeProgramInput, AClientReachedByNoRouteGetsTheFailureNotOk) {
  // A bare X client: no input method, no clipboard.
  auto env = session_->clientEnv();
  for (auto& [k, v] : xwaylandEnv(*session_)) env[k] = v;
  ASSERT_FALSE(env["DISPLAY"].empty());
  HelperProcess logger(bin("input_logger"), {}, env);
  ASSERT_EQ(logger.readLine(20s).value_or(""), "ready");
  std::this_thread::sleep_for(500ms);
  json answer = request({{"op", "key"}, {"action", "type"}, {"text", "x\u65e5"}});
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  EXPECT_NE(answer.value("error", "").find("no IBus input method"), std::string::npos)
      << answer.dump();
}

TEST_F(GnomeProgramInput, TheUsersEngineIsBackHoweverTheProgramEnds) {
  const std::string engine = currentEngine();
  ASSERT_FALSE(engine.empty());
  auto client = startClient("gtk3_text_view");
  std::string all;
  for (int sig : {0, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    if (!helper_) SetUp();
    const std::string text = "\u65e5" + std::to_string(sig);
    expectOk({{"op", "key"}, {"action", "type"}, {"text", text}});
    all += text;
    EXPECT_EQ(testing_support::waitForText(*client, all), all);
    if (sig) {
      kill(helper_->pid(), sig);
    } else {
      helper_->closeInput();
    }
    helper_->wait();
    helper_.reset();
    EXPECT_EQ(waitForEngine(engine), engine);
    // The ended helper's watcher sets the engine until it has stayed for a few looks; a
    // helper that made its own engine global within that time would lose it.
    std::this_thread::sleep_for(600ms);
  }
}

}  // namespace
