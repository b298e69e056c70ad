// SPDX-License-Identifier: MIT
// Typing under a private headless gnome-shell into toolkit text views: layout keysyms,
// the helper's IBus engine, the clipboard route, and the failure where nothing reaches.
#include "computer/platform/gnome/gnome_input_typing.h"

#include "computer/platform/gnome/gnome_input_events.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "computer/platform/helper_error.h"
#include "computer/platform/gnome/gnome_screencast.h"
#include "tests/computer/platform/gnome/gnome_fixture.h"
#include "tests/support/text_client.h"
#include "tests/support/user_clipboard.h"

#include <ibus.h>

namespace gnome_itest {
namespace {

using namespace std::chrono_literals;
using testing_support::HelperProcess;
using testing_support::UserClipboard;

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

std::u16string utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = utf8[i];
    char32_t cp;
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n; ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

const std::string MIXED =
    "Caf\u00e9 na\u00efve e\u0301 \u65e5\u672c\u8a9e \U0001F600\ttab\nline two";

// One gnome-shell for the whole suite: it takes seconds to start.
class GnomeTypingTest : public ::testing::Test {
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
    env_ = std::make_unique<SessionEnvironment>(*session_);
    bus_ = std::make_unique<GnomeBus>();
    cast_ = std::make_unique<GnomeScreenCast>(*bus_);
    auto route = cast_->inputRoute({"Meta-0"});
    ASSERT_TRUE(route);
    input_ = std::make_unique<RemoteInput>(bus_->connection(), route->session);
    ASSERT_TRUE(input_->primeKeyboard());
    layout_ = LayoutReader::connect();
    engine_ = IbusTextEngine::connect();
    clipboard_ = std::make_unique<RemoteClipboard>(bus_->connection(), route->session);
  }

  void TearDown() override {
    clipboard_.reset();
    engine_.reset();
    layout_.reset();
    input_.reset();
    cast_.reset();
    bus_.reset();
    env_.reset();
  }

  // A text view client of the session, shown fullscreen and focused.
  std::unique_ptr<HelperProcess> startClient(const std::string& program,
                                             std::map<std::string, std::string> extra = {}) {
    auto env = session_->clientEnv();
    for (auto& [k, v] : extra) env[k] = v;
    auto client = std::make_unique<HelperProcess>(testing_support::binDir() + "/" + program,
                                                  std::vector<std::string>{"--fullscreen"}, env);
    EXPECT_TRUE(testing_support::waitForReadyAndFocus(*client));
    std::this_thread::sleep_for(500ms);
    return client;
  }

  static std::string ibusAddress() {
    const char* a = ibus_get_address();
    return a ? a : "";
  }

  static bool waitForFile(const std::string& path, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::ifstream(path)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The file's contents once they equal `expected`, or what they are at the deadline.
  static std::string readFileWhen(const std::string& path, const std::string& expected,
                                  std::chrono::milliseconds timeout) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      std::ifstream f(path, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(f), {});
      if (text == expected) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return text;
  }

  // Typing waits longer for the engine than the helper does: the test machine is shared.
  TypingReport type(const std::string& utf8, TypingOptions options = slowMachine()) {
    GnomeTypist typist(*input_, layout_.get(), engine_.get(), clipboard_.get(), options);
    return typist.type(utf16(utf8));
  }

  static TypingOptions slowMachine() {
    TypingOptions o;
    o.engineWait = 1000ms;
    return o;
  }

  static GnomeSession* session_;
  std::unique_ptr<SessionEnvironment> env_;
  std::unique_ptr<GnomeBus> bus_;
  std::unique_ptr<GnomeScreenCast> cast_;
  std::unique_ptr<RemoteInput> input_;
  std::unique_ptr<LayoutReader> layout_;
  std::unique_ptr<IbusTextEngine> engine_;
  std::unique_ptr<RemoteClipboard> clipboard_;
};

GnomeSession* GnomeTypingTest::session_ = nullptr;

TEST_F(GnomeTypingTest, MixedTextAndDistinctCjkArriveExactlyInEveryIbusClient) {
  ASSERT_TRUE(engine_) << "no ibus-daemon in the session";
  auto x11 = xwaylandEnv(*session_);
  x11["GDK_BACKEND"] = "x11";
  x11["GTK_IM_MODULE"] = "ibus";
  x11["IBUS_ADDRESS"] = ibusAddress();
  const std::string address = ibusAddress();
  struct Case {
    const char* name;
    std::string program;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"GTK 3", "gtk3_text_view", {}},
      {"GTK 4", "gtk4_text_view", {}},
      {"GTK 3 on Xwayland", "gtk3_text_view", x11},
      {"Qt 5 with the ibus module", "qt5_text_view",
       {{"QT_QPA_PLATFORM", "wayland"}, {"QT_IM_MODULE", "ibus"}, {"IBUS_ADDRESS", address}}},
  };
  const std::string cjk = distinctCjk(200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = startClient(c.program, c.env);
    auto report = type(MIXED);
    EXPECT_EQ(report.engineRuns, 1);
    EXPECT_EQ(report.clipboardRuns, 0);
    EXPECT_EQ(testing_support::waitForText(*client, MIXED), MIXED);
    type(cjk);
    EXPECT_EQ(testing_support::waitForText(*client, MIXED + cjk), MIXED + cjk);
  }
}

TEST_F(GnomeTypingTest, MixedTextAndDistinctCjkArriveExactlyInATerminal) {
  ASSERT_TRUE(engine_) << "no ibus-daemon in the session";
  const std::string file = session_->dir() + "/foot.txt";
  // The terminal's program writes every byte it reads, untranslated.
  int pid = session_->spawn({"foot", "-e", "sh", "-c", "stty raw -echo; exec cat > " + file});
  ASSERT_TRUE(waitForFile(file, 10s));
  std::this_thread::sleep_for(1s);
  const std::string text = MIXED + distinctCjk(200);
  auto report = type(text);
  EXPECT_EQ(report.engineRuns, 1);
  EXPECT_EQ(readFileWhen(file, text, 5s), text);
  kill(pid, SIGTERM);
}

TEST_F(GnomeTypingTest, ShiftedTextOfTheLayoutIsExactWithAndWithoutTheEngine) {
  const std::string text = "Hello, World! ~{[1+1=2]}\tend\n";
  {
    // Through the engine: gnome-shell would pass keysyms on without their Shift.
    auto client = startClient("gtk3_text_view");
    auto report = type(text);
    EXPECT_EQ(report.engineRuns, 1);
    EXPECT_EQ(report.keysymRuns + report.clipboardRuns, 0);
    EXPECT_EQ(testing_support::waitForText(*client, text), text);
  }
  {
    // A client without an input method: keysyms, and the engine handed back.
    auto client = startClient("qt5_text_view", {{"QT_QPA_PLATFORM", "wayland"},
                                               {"QT_IM_MODULE", "none"}});
    auto report = type(text);
    EXPECT_EQ(report.keysymRuns, 1);
    EXPECT_EQ(report.engineRuns + report.clipboardRuns, 0);
    EXPECT_EQ(testing_support::waitForText(*client, text), text);
  }
  if (engine_) {
    EXPECT_FALSE(engine_->active());
  }
}

TEST_F(GnomeTypingTest, AClientFrozenDuringTheRequestStillEndsExact) {
  ASSERT_TRUE(engine_) << "no ibus-daemon in the session";
  auto client = startClient("gtk3_text_view");
  const std::string text = "frozen " + MIXED + distinctCjk(200);
  kill(client->pid(), SIGSTOP);
  std::thread thaw([&] {
    std::this_thread::sleep_for(1s);
    kill(client->pid(), SIGCONT);
  });
  auto report = type(text);
  thaw.join();
  EXPECT_EQ(report.engineRuns, 1);
  EXPECT_EQ(testing_support::waitForText(*client, text, 10s), text);
}

TEST_F(GnomeTypingTest, AClientWithoutIbusGetsThePasteAndTheClipboardIsKept) {
  // Qt without its ibus module takes no input method on GNOME: the clipboard route.
  auto client = startClient("qt5_text_view", {{"QT_QPA_PLATFORM", "wayland"},
                                             {"QT_IM_MODULE", "none"}});
  UserClipboard user;
  const ClipboardContent before = {{"text/plain;charset=utf-8", "the user's text \u00e9"},
                                   {"image/png", testing_support::imageBytes()}};
  ASSERT_TRUE(user.own(before));
  const std::string text = "ab\u00e9\u65e5\U0001F600";
  auto report = type(text);
  EXPECT_EQ(report.engineRuns, 0);
  EXPECT_EQ(report.clipboardRuns, 1);
  EXPECT_EQ(testing_support::waitForText(*client, text), text);
  // Every type of the user's content, byte for byte.
  EXPECT_EQ(user.readWhen(before).value_or(ClipboardContent{}), before);
}

TEST_F(GnomeTypingTest, AClientReachedByNoRouteGetsTheFailure) {
  // A bare X client: no input method, no clipboard.
  auto env = session_->clientEnv();
  for (auto& [k, v] : xwaylandEnv(*session_)) env[k] = v;
  ASSERT_FALSE(env["DISPLAY"].empty());
  HelperProcess logger(testing_support::binDir() + "/input_logger", {}, env);
  ASSERT_EQ(logger.readLine(20s).value_or(""), "ready");
  std::this_thread::sleep_for(500ms);
  UserClipboard user;
  const ClipboardContent before = {{"text/plain;charset=utf-8", "kept"}};
  ASSERT_TRUE(user.own(before));
  TypingOptions options = slowMachine();
  options.pasteWait = 500ms;
  try {
    type("x\u65e5", options);
    ADD_FAILURE() << "typing answered ok";
  } catch (const computer::HelperError& e) {
    EXPECT_NE(e.message().find("no IBus input method"), std::string::npos) << e.message();
  }
  EXPECT_FALSE(input_->holding());
  EXPECT_EQ(user.readWhen(before).value_or(ClipboardContent{}), before);
}

TEST_F(GnomeTypingTest, TheEngineAndTheClipboardAreTheUsersAfterTheHelperEnds) {
  ASSERT_TRUE(engine_) << "no ibus-daemon in the session";
  auto currentEngine = [&] {
    std::string e = session_->output("ibus engine 2>/dev/null");
    while (!e.empty() && std::isspace(static_cast<unsigned char>(e.back()))) e.pop_back();
    return e;
  };
  auto waitForEngine = [&](const std::string& name) {
    std::string e;
    for (int i = 0; i < 100 && (e = currentEngine()) != name; ++i) std::this_thread::sleep_for(50ms);
    return e;
  };
  const std::string userEngine = currentEngine();
  ASSERT_FALSE(userEngine.empty());
  // The typing routes of this test process stay out of the way (its engine's watcher puts
  // the user's engine back).
  clipboard_.reset();
  engine_.reset();
  ASSERT_EQ(waitForEngine(userEngine), userEngine);
  std::this_thread::sleep_for(700ms);
  auto client = startClient("gtk3_text_view");
  // Mutter keeps one type of a clipboard whose owner has gone (text before images): each
  // content is one that survives whole.
  const ClipboardContent contents[] = {
      {{"text/plain;charset=utf-8", "the user's text \u00e9\u65e5"}},
      {{"image/png", testing_support::imageBytes()}},
  };
  int round = 0;
  for (int sig : {0, SIGKILL}) {
    for (const auto& before : contents) {
      SCOPED_TRACE(std::string(sig ? "killed, " : "normal exit, ") + before[0].first);
      UserClipboard user;
      ASSERT_TRUE(user.own(before));
      HelperProcess probe(testing_support::binDir() + "/gnome_typing_probe", {},
                          session_->clientEnv());
      ASSERT_EQ(probe.readLine(20s).value_or(""), "ready");
      std::string text = "\u65e5" + std::to_string(++round);
      probe.writeLine("engine " + text);
      EXPECT_EQ(probe.readLine(20s).value_or(""), "ok");
      probe.writeLine("clipboard \u00e9" + std::to_string(round));
      EXPECT_EQ(probe.readLine(20s).value_or(""), "ok");
      if (sig) {
        kill(probe.pid(), sig);
      } else {
        probe.closeInput();
      }
      probe.wait();
      // The watcher sets the engine again once the daemon has dropped it.
      EXPECT_EQ(waitForEngine(userEngine), userEngine);
      std::this_thread::sleep_for(700ms);
      EXPECT_EQ(user.readWhen(before).value_or(ClipboardContent{}), before);
    }
  }
}

TEST_F(GnomeTypingTest, ChordsReachIbusClientsAndClientsWithoutIbusWithTheirModifiers) {
  // Key codes of the key tables: A is 0, X is 7.
  constexpr uint16_t KEY_A = 0, KEY_X = 7;
  constexpr uint64_t SHIFT = 0x20000, CONTROL = 0x40000;
  const std::map<std::string, std::string> none = {};
  const std::map<std::string, std::string> qtPlain = {{"QT_QPA_PLATFORM", "wayland"},
                                                      {"QT_IM_MODULE", "none"}};
  struct Case {
    const char* name;
    const char* program;
    const std::map<std::string, std::string>* env;
  } cases[] = {{"GTK 3 (IBus)", "gtk3_text_view", &none},
               {"Qt 5 without an input method", "qt5_text_view", &qtPlain}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = startClient(c.program, *c.env);
    type("old text");
    ASSERT_EQ(testing_support::waitForText(*client, "old text"), "old text");
    ChordSender chords(*input_, engine_.get());
    // Ctrl+A selects everything, Shift+X then replaces it with a capital X.
    for (auto [key, flags] : {std::pair{KEY_A, CONTROL}, std::pair{KEY_X, SHIFT}}) {
      ASSERT_TRUE(chords.key(key, true, flags));
      ASSERT_TRUE(chords.key(key, false, flags));
    }
    ASSERT_TRUE(input_->flush());
    EXPECT_EQ(testing_support::waitForText(*client, "X"), "X");
    EXPECT_FALSE(input_->holding());
    if (engine_) {
      EXPECT_FALSE(engine_->active());
    }
  }
}

}  // namespace
}  // namespace gnome_itest
