// One real backend of the platform seam as a table of its functions, and the rules that
// pick the table the program uses. Main thread only; the tables are constants.
#pragma once

#include <optional>
#include <string>

#include "computer/platform/platform.h"

namespace computer::platform {

// The seam's functions as one backend implements them. The program forwards every free
// function of platform.h to the table chosen at start; unit tests link the stand-in.
struct Backend {
  const char* name;
  std::optional<std::vector<RawDisplay>> (*activeDisplayList)();
  std::optional<std::string> (*screenName)(uint32_t displayId);
  bool (*displayIsBuiltin)(uint32_t displayId);
  bool (*screenCaptureGranted)();
  void (*requestScreenCapture)();
  bool (*accessibilityTrusted)(bool prompt);
  bool (*secureInputEnabled)();
  std::optional<int32_t> (*frontmostProcessId)();
  std::optional<Image> (*captureDisplay)(uint32_t displayId, const Rect& bounds);
  std::optional<MouseEvent> (*makeMouseEvent)(MouseEventType type, GlobalPoint at,
                                              MouseButton button);
  std::optional<ScrollEvent> (*makeScrollEvent)(int32_t wheel1, int32_t wheel2);
  std::optional<KeyEvent> (*makeKeyEvent)(uint16_t keyCode, bool down);
  void (*postEvent)(const Event& event);
  void (*releaseHeldInput)();
};

extern const Backend X11_BACKEND;
extern const Backend WAYLAND_BACKEND;
extern const Backend KDE_BACKEND;

enum class BackendKind { X11, Wayland };

// What the program knows at start when it picks a backend.
struct BackendFacts {
  std::optional<std::string> override;  // $KESTROVAN_BACKEND: "x11" or "wayland"
  bool waylandDisplaySet = false;       // $WAYLAND_DISPLAY is set and not empty
  bool waylandUsable = false;           // that compositor offers what the backend needs
  bool x11DisplaySet = false;           // $DISPLAY is set and not empty
};

// The backend to run: the override when it names one; else Wayland when its compositor
// is usable; else X11 when $DISPLAY is set; else Wayland when $WAYLAND_DISPLAY is set
// (a compositor without the needed globals still lists its outputs); else X11, which
// then reports no display. Any other override value is ignored.
BackendKind chooseBackend(const BackendFacts& facts);

// Whether the facts need waylandUsable at all: reaching the compositor is the only
// costly fact, so the program asks for it only when the choice depends on it.
bool needsWaylandProbe(const BackendFacts& facts);

}  // namespace computer::platform
