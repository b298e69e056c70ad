// The stand-in system behind the computer helper's platform seam, for unit tests: tests
// set what the system reports and read back what was posted. Test thread only; the
// state lives until reset() and belongs to the stand-in.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "computer/platform/platform.h"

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
  std::vector<Posted> posted;
  int heldReleases = 0;             // calls of releaseHeldInput
  std::function<void()> onRelease;  // also run by releaseHeldInput, when set
};

// The stand-in's system; reset() puts it back to the defaults above.
System& system();
void reset();

// A solid image of the given size and colour, in the given byte order.
platform::Image solidImage(int64_t width, int64_t height, uint8_t r, uint8_t g, uint8_t b,
                           platform::PixelFormat format = platform::PixelFormat::Bgrx);

}  // namespace computer::standin
