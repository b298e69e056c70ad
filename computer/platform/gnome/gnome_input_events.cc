#include "computer/platform/gnome/gnome_input_events.h"

#include <algorithm>
#include <vector>

#include "computer/platform/wayland_keymap.h"

namespace computer::gnome {

uint32_t evdevButton(uint32_t button) {
  switch (button) {
    case 0: return EVDEV_BUTTON_LEFT;
    case 1: return EVDEV_BUTTON_RIGHT;
    case 2: return EVDEV_BUTTON_MIDDLE;
    default: return 0;
  }
}

void postScroll(RemoteInput& input, int32_t wheel1, int32_t wheel2) {
  auto steps = [](int32_t wheel) {
    return std::clamp<int64_t>(-static_cast<int64_t>(wheel), -WHEEL_STEP_CAP, WHEEL_STEP_CAP);
  };
  if (wheel1 != 0) input.axisDiscrete(0, static_cast<int32_t>(steps(wheel1)));
  if (wheel2 != 0) input.axisDiscrete(1, static_cast<int32_t>(steps(wheel2)));
}

bool postKey(RemoteInput& input, uint16_t keyCode, bool down, uint64_t flags) {
  auto key = wayland::fixedKey(keyCode);
  if (!key) return false;
  std::vector<wayland::ModifierKey> modifiers;
  for (const auto& m : wayland::modifierKeys())
    if (flags & m.flag) modifiers.push_back(m);
  if (down) {
    for (const auto& m : modifiers) input.keycode(m.evdev, true);
    input.keycode(key->evdev, true);
  } else {
    input.keycode(key->evdev, false);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) input.keycode(m->evdev, false);
  }
  return true;
}

}  // namespace computer::gnome
