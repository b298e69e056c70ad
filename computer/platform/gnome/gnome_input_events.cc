// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_input_events.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "computer/platform/keys.h"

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
  // Mutter's horizontal steps > 0 reach clients as scrolling left (measured on 43.8),
  // the sign wheel 2 already has.
  if (wheel2 != 0) input.axisDiscrete(1, static_cast<int32_t>(-steps(wheel2)));
}

bool postKey(RemoteInput& input, uint16_t keyCode, bool down, uint64_t flags) {
  auto key = platform::keyByCode(keyCode);
  if (!key) return false;
  std::vector<platform::ModifierKey> modifiers;
  for (const auto& m : platform::MODIFIER_KEYS)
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

ChordSender::~ChordSender() { end(); }

void ChordSender::begin() {
  activated_ = engine_ && !engine_->active() && engine_->activate();
  pacing_ = engine_ && engine_->active() && engine_->focused();
  if (pacing_) seenAtStart_ = engine_->keysSeen();
}

void ChordSender::end() {
  if (activated_) engine_->deactivate();
  activated_ = pacing_ = false;
}

void ChordSender::settle(uint64_t keysSent) {
  if (!pacing_) return;
  engine_->pumpUntil([&] { return engine_->keysSeen() >= seenAtStart_ + keysSent; },
                     std::chrono::milliseconds(1000));
  // gnome-shell hands the keys on in its main loop once the daemon's answer reaches it,
  // which also answers this; the answer may still be on its way: a little more time.
  input_.flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

bool ChordSender::key(uint16_t keyCode, bool down, uint64_t flags) {
  auto k = platform::keyByCode(keyCode);
  if (!k) return false;
  std::vector<uint32_t> modifiers;
  for (const auto& m : platform::MODIFIER_KEYS)
    if (flags & m.flag) modifiers.push_back(m.evdev);
  if (down) {
    if (!modifiers.empty()) begin();
    for (uint32_t m : modifiers) input_.keycode(m, true);
    input_.keycode(k->evdev, true);
    return true;
  }
  input_.keycode(k->evdev, false);
  // The modifiers and the key, down and up.
  settle(modifiers.size() + 2);
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) input_.keycode(*m, false);
  end();
  return true;
}

void ChordSender::chord(const std::vector<uint32_t>& modifiers, uint32_t key) {
  begin();
  for (uint32_t m : modifiers) input_.keycode(m, true);
  input_.keycode(key, true);
  input_.keycode(key, false);
  settle(modifiers.size() + 2);
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) input_.keycode(*m, false);
  input_.flush();
  end();
}

}  // namespace computer::gnome
