// Typing under a private headless gnome-shell into toolkit text views: layout keysyms,
// the helper's IBus engine, the clipboard route, and the failure where nothing reaches.
#include "computer/platform/gnome/gnome_input_typing.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "computer/helper_error.h"
#include "computer/platform/gnome/gnome_screencast.h"
#include "tests/computer/platform/gnome/gnome_fixture.h"
#include "tests/support/text_client.h"

namespace gnome_itest {
namespace {

using namespace std::chrono_literals;
using testing_support::HelperProcess;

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
    EXPECT_TRUE(testing_support::waitForReady(*client));
    std::this_thread::sleep_for(500ms);
    return client;
  }

  TypingReport type(const std::string& utf8, TypingOptions options = {}) {
    GnomeTypist typist(*input_, layout_.get(), engine_.get(), clipboard_.get(), options);
    return typist.type(utf16(utf8));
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

TEST_F(GnomeTypingTest, MixedTextAndDistinctCjkArriveExactlyInGtk3) {
  ASSERT_TRUE(engine_) << "no ibus-daemon in the session";
  auto client = startClient("gtk3_text_view");
  auto report = type(MIXED);
  EXPECT_GT(report.engineRuns, 0);
  EXPECT_EQ(report.clipboardRuns, 0);
  EXPECT_EQ(testing_support::waitForText(*client, MIXED), MIXED);
  std::string cjk = distinctCjk(200);
  type(cjk);
  EXPECT_EQ(testing_support::waitForText(*client, MIXED + cjk), MIXED + cjk);
}

}  // namespace
}  // namespace gnome_itest
