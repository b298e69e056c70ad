// Shared fixture of the pointer and key unit tests: a trusted stand-in system with two
// displays, and a way to run one request through the dispatcher and read its answer.
// Test thread only.
#pragma once

#include <gtest/gtest.h>

#include "computer/serve/dispatch.h"
#include "tests/support/computer_standin.h"

namespace computer {

using platform::Event;
using platform::GlobalPoint;
using platform::KeyEvent;
using platform::MouseButton;
using platform::MouseEvent;
using platform::MouseEventType;
using platform::ScrollEvent;
using platform::TextEvent;
using standin::Pause;
using standin::Posted;

class InputTest : public ::testing::Test {
 protected:
  standin::StandinBackend backend;

  void SetUp() override {
    backend.reset();
    auto& s = backend.system;
    s.trusted = true;
    // Display 7: 1440x900 points at the origin, not primary. Display 9: primary,
    // 2880x1800 pixels over 1440 points, placed to the right of display 7.
    s.displays = std::vector<platform::RawDisplay>{
        {7, {0, 0, 1440, 900}, platform::DisplayMode{1440, 900, 1440}, false},
        {9, {1440, 0, 1440, 900}, platform::DisplayMode{2880, 1800, 1440}, true},
    };
  }
  void TearDown() override { backend.reset(); }

  // The answer line of one request, parsed.
  Json answer(const Json& request) {
    ::testing::internal::CaptureStdout();
    handle(backend, request);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "exactly one line: " << out;
    return Json::parse(out);
  }

  // Runs a request that must succeed.
  void expectOk(const Json& request) {
    Json a = answer(request);
    EXPECT_EQ(a["ok"], true) << request.dump() << " -> " << a.dump();
  }

  // Runs a request that must fail with `error` and post nothing.
  void expectRefused(const Json& request, const std::string& error) {
    Json a = answer(request);
    EXPECT_EQ(a["ok"], false) << request.dump();
    EXPECT_EQ(a["error"], error) << request.dump();
    EXPECT_TRUE(posted().empty()) << request.dump();
  }

  std::vector<Posted>& posted() { return backend.system.posted; }
};

inline Posted mouse(MouseEventType type, GlobalPoint at, MouseButton button = MouseButton::Left,
                    int64_t clickState = 0) {
  return Event(MouseEvent{type, at, {}, button, clickState});
}
inline Posted moved(GlobalPoint at) { return mouse(MouseEventType::MouseMoved, at); }
inline Posted scroll(int32_t wheel1, int32_t wheel2) { return Event(ScrollEvent{wheel1, wheel2}); }
inline Posted key(uint16_t code, bool down, uint64_t flags) {
  return Event(KeyEvent{code, down, flags});
}
inline Posted text(std::u16string chunk) { return Event(TextEvent{std::move(chunk)}); }
inline Posted pause(uint32_t micros) { return Pause{micros}; }

}  // namespace computer
