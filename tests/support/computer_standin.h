// SPDX-License-Identifier: MIT
// The stand-in desktop behind the computer helper's platform seam, for unit tests: tests
// set what the system reports and read back what was posted. Test thread only; each
// test owns its stand-in and hands it to the core by reference.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "computer/platform/backend.h"

namespace computer::standin {

// A pause the core asked for, recorded between posted events.
struct Pause {
  uint32_t micros = 0;
  bool operator==(const Pause&) const = default;
};

using Posted = std::variant<platform::Event, Pause>;

struct System {
  // Displays: nullopt makes enumeration fail.
  std::optional<std::vector<platform::RawDisplay>> displays =
      std::vector<platform::RawDisplay>{};
  std::map<uint32_t, std::string> screenNames;
  std::set<uint32_t> builtin;
  int displayQueries = 0;           // calls of activeDisplayList

  // Permissions.
  bool screenGranted = false;
  int screenRequests = 0;           // calls of requestScreenCapture
  bool trusted = false;
  std::vector<bool> trustPrompts;   // the prompt flag of every accessibilityTrusted call
  bool secureInput = false;
  std::optional<int32_t> frontmostPid;

  // Display images by display id; a missing id gives no image.
  std::map<uint32_t, platform::Image> images;
  int captures = 0;                 // calls of captureDisplay
  platform::Rect capturedBounds;    // the bounds the last one was given

  // Events: how many more can be made (-1: no limit), and what was posted.
  int eventBudget = -1;
  size_t textRunCharacters = 20;  // what the backend says it takes in one text event
  std::vector<Posted> posted;       // mouse events without their display pixel...
  std::vector<platform::DisplayPoint> pixels;  // ...which is kept here, one per mouse event
  std::function<void()> onClose;    // also run by close(), when set
};

// A desktop that answers from `system` and records what the core posts there. Tests
// make one, set what it reports, hand it to the core and read back what was posted.
class StandinBackend final : public platform::Backend {
 public:
  System system;
  int opens = 0;
  int closes = 0;  // calls of close()

  // Back to a fresh system: nothing set, nothing posted.
  void reset() {
    system = System{};
    opens = closes = 0;
  }

  std::string_view name() const override { return "standin"; }
  void open() override { ++opens; }
  void close() override;

  std::optional<std::vector<platform::RawDisplay>> activeDisplayList() override;
  std::optional<std::string> screenName(uint32_t displayId) override;
  bool displayIsBuiltin(uint32_t displayId) override;
  bool screenCaptureGranted() override { return system.screenGranted; }
  void requestScreenCapture() override { ++system.screenRequests; }
  bool accessibilityTrusted(bool prompt) override;
  bool secureInputEnabled() override { return system.secureInput; }
  std::optional<int32_t> frontmostProcessId() override { return system.frontmostPid; }
  std::optional<platform::Image> captureDisplay(uint32_t displayId,
                                                const platform::Rect& bounds) override;
  std::optional<platform::MouseEvent> makeMouseEvent(platform::MouseEventType type,
                                                     platform::GlobalPoint at,
                                                     platform::DisplayPoint pixel,
                                                     platform::MouseButton button) override;
  std::optional<platform::ScrollEvent> makeScrollEvent(int32_t wheel1, int32_t wheel2) override;
  std::optional<platform::KeyEvent> makeKeyEvent(uint16_t keyCode, bool down) override;
  std::optional<platform::TextEvent> makeTextEvent(std::u16string text) override;
  void postEvent(const platform::Event& event) override;
  void pause(uint32_t micros) override { system.posted.emplace_back(Pause{micros}); }
  size_t textRunCharacters() const override { return system.textRunCharacters; }

 private:
  bool spendEvent();
};

// A solid image of the given size and colour, in the given byte order.
platform::Image solidImage(int64_t width, int64_t height, uint8_t r, uint8_t g, uint8_t b,
                           platform::PixelFormat format = platform::PixelFormat::Bgrx);

}  // namespace computer::standin
