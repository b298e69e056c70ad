// Synthetic pointer and keyboard input on wlroots compositors: one virtual pointer and
// one virtual keyboard, made on first use and kept for the life of the connection (a new
// device makes clients rebind, and the first events after it can be lost).
//
// The pointer moves with motion_absolute over the extent of the output layout, in
// 1/256 of a logical pixel; buttons carry Linux button codes; the wheel is one axis
// event per direction with its count of discrete steps. Every event ends with a frame.
//
// The keyboard holds a keymap of the helper's own (wayland_keymap.h). Text is typed
// through keys of that map, uploading a new one when a keysym is missing; the keymap
// request travels in the same ordered stream as the keys, so every client reads each
// key with the map it was pressed under, however late it reads. Chords press the
// modifier keys around the key and set the modifier state with the modifiers request,
// which is what clients read; the state is all clear again once the chord's key is up.
#include <linux/input-event-codes.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "computer/platform/helper_error.h"
#include "computer/platform/typed_text.h"
#include "computer/platform/wlroots/wlroots_backend.h"
#include "computer/platform/stop_flag.h"
#include "computer/platform/wayland/wayland_connection.h"
#include "computer/platform/wayland/wayland_keymap.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace computer::wayland {

using platform::stopRequested;

namespace {

// Positions go to the compositor in this fraction of a logical pixel, the precision
// with which clients receive them.
constexpr double POSITION_STEPS = 256;

// At most this many wheel steps per direction and event, as on X11.
constexpr int32_t WHEEL_STEP_CAP = 1000;

// The axis length of one wheel step, the value wheel mice report on Wayland.
constexpr double AXIS_PER_STEP = 15;

// After new devices are made, clients of a seat that had no such device before learn of
// it and ask for it; events sent before they did would be lost to them. A pause once
// per connection lets them catch up.
constexpr std::chrono::milliseconds NEW_DEVICE_SETTLE{50};

// The compositor may replace a virtual keyboard's keymap with its own when its input
// configuration changes (sway does on reload). Keys pressed more than this long after
// the last upload go out under a fresh upload of the same keymap.
constexpr std::chrono::milliseconds KEYMAP_REFRESH{100};

// Keys pressed between two flushes of the connection: clients and the compositor read
// as we write, and the client library's own buffer stays far from full.
constexpr int KEYS_PER_FLUSH = 32;

// The devices of one connection, and what they hold pressed.
struct Devices {
  unsigned long generation = 0;
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  std::optional<Keymap> keymap;       // the map the compositor holds for the keyboard
  std::chrono::steady_clock::time_point uploaded{};  // when it was last sent
  std::set<uint32_t> heldKeys;        // Linux key codes pressed and not released
  std::set<uint32_t> heldButtons;     // Linux button codes pressed and not released
  uint32_t modifiers = 0;             // the depressed mask last sent
  std::optional<GlobalPoint> at;      // the last position sent on this connection
};

Devices& devices() {
  static Devices d;
  return d;
}

// Proxies of a lost connection are freed without sending anything.
void forget(Link&) {
  Devices& d = devices();
  for (wl_proxy* proxy : {reinterpret_cast<wl_proxy*>(d.pointer),
                          reinterpret_cast<wl_proxy*>(d.keyboard),
                          reinterpret_cast<wl_proxy*>(d.pointerManager),
                          reinterpret_cast<wl_proxy*>(d.keyboardManager),
                          reinterpret_cast<wl_proxy*>(d.seat)})
    if (proxy) wl_proxy_destroy(proxy);
  d = Devices{};
}

uint32_t nowMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

bool uploadKeymap(Devices& d, Keymap keymap) {
  KeymapFile file = shareKeymap(keymap.text);
  if (!file) return false;
  zwp_virtual_keyboard_v1_keymap(d.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file.fd(),
                                 file.size());
  d.keymap = std::move(keymap);
  d.uploaded = std::chrono::steady_clock::now();
  return true;  // the descriptor is copied into the message; ours closes here
}

// The devices on the current connection, made when missing. Null when there is no
// compositor, or it lacks the seat or either manager.
Devices* ready(Link*& link) {
  link = openLink();
  if (!link) return nullptr;
  addDropHook(forget);
  Devices& d = devices();
  if (d.generation == link->generation && d.pointer && d.keyboard) return &d;
  if (d.generation != link->generation) forget(*link);
  const Global* seat = findGlobal(*link, wl_seat_interface.name);
  const Global* pointers = findGlobal(*link, zwlr_virtual_pointer_manager_v1_interface.name);
  const Global* keyboards = findGlobal(*link, zwp_virtual_keyboard_manager_v1_interface.name);
  if (!seat || !pointers || !keyboards) return nullptr;
  auto initial = buildKeymap({});
  if (!initial) return nullptr;
  d.generation = link->generation;
  d.seat = static_cast<wl_seat*>(bindGlobal(*link, *seat, &wl_seat_interface, 1));
  d.pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
      bindGlobal(*link, *pointers, &zwlr_virtual_pointer_manager_v1_interface, 1));
  d.keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
      bindGlobal(*link, *keyboards, &zwp_virtual_keyboard_manager_v1_interface, 1));
  d.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(d.pointerManager, d.seat);
  d.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(d.keyboardManager, d.seat);
  if (!uploadKeymap(d, std::move(*initial))) return nullptr;
  // The compositor has made both devices (or refused them) before the first event.
  if (!flushQueued(*link) || !roundtrip(*link)) return nullptr;
  std::this_thread::sleep_for(NEW_DEVICE_SETTLE);
  return &d;
}

// ---------------------------------------------------------------- pointer

struct LayoutBox {
  double x = 0, y = 0, width = 0, height = 0;
};

// The extent of all outputs in logical coordinates, the space of global points, as the
// request that posts the event last read them.
std::optional<LayoutBox> layoutBox() {
  std::vector<RawDisplay> displays = knownDisplayList();
  if (displays.empty()) displays = activeDisplayList().value_or(std::vector<RawDisplay>{});
  if (displays.empty()) return std::nullopt;
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (const RawDisplay& display : displays) {
    left = std::min(left, display.bounds.x);
    top = std::min(top, display.bounds.y);
    right = std::max(right, display.bounds.x + display.bounds.width);
    bottom = std::max(bottom, display.bounds.y + display.bounds.height);
  }
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  return LayoutBox{left, top, right - left, bottom - top};
}

// A position along one axis in half steps, at the middle of its step: the pointer then
// lies inside the pixel asked for, never on the edge between two outputs, which a
// compositor may give to either side.
uint32_t axisPosition(double global, double origin, uint32_t steps) {
  double v = std::round((global - origin) * POSITION_STEPS);
  if (!(v > 0)) v = 0;  // NaN too
  if (v >= steps) v = steps - 1;
  return static_cast<uint32_t>(v) * 2 + 1;
}

void moveTo(Devices& d, GlobalPoint at) {
  auto box = layoutBox();
  if (!box) return;
  uint32_t xSteps = static_cast<uint32_t>(std::round(box->width * POSITION_STEPS));
  uint32_t ySteps = static_cast<uint32_t>(std::round(box->height * POSITION_STEPS));
  if (xSteps == 0 || ySteps == 0) return;
  zwlr_virtual_pointer_v1_motion_absolute(d.pointer, nowMillis(),
                                          axisPosition(at.x, box->x, xSteps),
                                          axisPosition(at.y, box->y, ySteps), xSteps * 2,
                                          ySteps * 2);
  zwlr_virtual_pointer_v1_frame(d.pointer);
  d.at = at;
}

uint32_t linuxButton(MouseButton button) {
  switch (button) {
    case MouseButton::Right: return BTN_RIGHT;
    case MouseButton::Center: return BTN_MIDDLE;
    case MouseButton::Left: break;
  }
  return BTN_LEFT;
}

bool isPress(MouseEventType type) {
  return type == MouseEventType::LeftMouseDown || type == MouseEventType::RightMouseDown ||
         type == MouseEventType::OtherMouseDown;
}

bool isRelease(MouseEventType type) {
  return type == MouseEventType::LeftMouseUp || type == MouseEventType::RightMouseUp ||
         type == MouseEventType::OtherMouseUp;
}

void button(Devices& d, uint32_t code, bool press) {
  zwlr_virtual_pointer_v1_button(d.pointer, nowMillis(), code,
                                 press ? WL_POINTER_BUTTON_STATE_PRESSED
                                       : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(d.pointer);
  if (press)
    d.heldButtons.insert(code);
  else
    d.heldButtons.erase(code);
}

void postMouse(Devices& d, const MouseEvent& event) {
  // Button events carry no position: the pointer moves first unless it is there.
  if (!(isPress(event.type) || isRelease(event.type)) || d.at != event.at) moveTo(d, event.at);
  if (isPress(event.type)) button(d, linuxButton(event.button), true);
  if (isRelease(event.type)) button(d, linuxButton(event.button), false);
}

// One wheel direction: `steps` > 0 scrolls down or right, the Wayland axis signs.
void wheel(Devices& d, uint32_t axis, int64_t steps) {
  if (steps == 0) return;
  steps = std::clamp<int64_t>(steps, -WHEEL_STEP_CAP, WHEEL_STEP_CAP);
  zwlr_virtual_pointer_v1_axis_discrete(d.pointer, nowMillis(), axis,
                                        wl_fixed_from_double(AXIS_PER_STEP * steps),
                                        static_cast<int32_t>(steps));
}

// Wheel 1 > 0 scrolls up, wheel 2 > 0 scrolls left: both the opposite of Wayland's axes.
void postScroll(Devices& d, const ScrollEvent& event) {
  if (event.wheel1 == 0 && event.wheel2 == 0) return;
  zwlr_virtual_pointer_v1_axis_source(d.pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
  wheel(d, WL_POINTER_AXIS_VERTICAL_SCROLL, -static_cast<int64_t>(event.wheel1));
  wheel(d, WL_POINTER_AXIS_HORIZONTAL_SCROLL, -static_cast<int64_t>(event.wheel2));
  zwlr_virtual_pointer_v1_frame(d.pointer);
}

// ---------------------------------------------------------------- keyboard

void key(Devices& d, uint32_t code, bool press) {
  zwp_virtual_keyboard_v1_key(d.keyboard, nowMillis(), code,
                              press ? WL_KEYBOARD_KEY_STATE_PRESSED
                                    : WL_KEYBOARD_KEY_STATE_RELEASED);
  if (press)
    d.heldKeys.insert(code);
  else
    d.heldKeys.erase(code);
}

void setModifiers(Devices& d, uint32_t mask) {
  zwp_virtual_keyboard_v1_modifiers(d.keyboard, mask, 0, 0, 0);
  d.modifiers = mask;
}

// The keysyms that type a UTF-16 string; characters with no key are skipped.
std::vector<uint32_t> textKeysyms(const std::u16string& text) {
  std::vector<uint32_t> keysyms;
  for (char32_t cp : platform::typedCodePoints(text))
    if (uint32_t keysym = keysymOfCodePoint(cp)) keysyms.push_back(keysym);
  return keysyms;
}

void typeText(Link& link, Devices& d, const std::u16string& text) {
  if (d.modifiers != 0) setModifiers(d, 0);
  std::vector<uint32_t> keysyms = textKeysyms(text);
  for (size_t i = 0; i < keysyms.size(); ++i) {
    std::optional<uint32_t> code = fixedEvdevOf(keysyms[i]);
    if (!code && d.keymap) {
      auto placed = d.keymap->textKeys.find(keysyms[i]);
      if (placed != d.keymap->textKeys.end()) code = placed->second;
    }
    if (!code) {
      // The keymap changes in the stream of keys: keys before it were read with the
      // old one, keys after it with the new one.
      auto next = buildKeymap(nextTextKeysyms(
          keysyms, i, d.keymap ? d.keymap->textOrder : std::vector<uint32_t>{}));
      if (!next || !uploadKeymap(d, std::move(*next))) continue;
      code = d.keymap->textKeys.at(keysyms[i]);
    }
    key(d, *code, true);
    key(d, *code, false);
    if ((i + 1) % KEYS_PER_FLUSH == 0 && !flushQueued(link)) return;
  }
}

// Key down: each modifier key down with the modifier state that includes it, then the
// key. Key up: the key, then the modifier keys in reverse order, the state shrinking
// with each, so that it is all clear at the end.
void pressKeyCode(Devices& d, const KeyEvent& event) {
  std::optional<Key> fixed = platform::keyByCode(event.keyCode);
  std::vector<ModifierKey> modifiers;
  for (const ModifierKey& m : platform::MODIFIER_KEYS)
    if (event.flags & m.flag) modifiers.push_back(m);
  auto maskOf = [&](const ModifierKey& m) {
    return d.keymap ? d.keymap->modifierMasks.at(m.flag) : 0u;
  };
  if (event.down) {
    uint32_t mask = 0;
    for (const ModifierKey& m : modifiers) {
      key(d, m.evdev, true);
      setModifiers(d, mask |= maskOf(m));
    }
    if (mask == 0 && d.modifiers != 0) setModifiers(d, 0);
    if (fixed) key(d, fixed->evdev, true);
  } else {
    if (fixed) key(d, fixed->evdev, false);
    uint32_t mask = d.modifiers;
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
      key(d, m->evdev, false);
      setModifiers(d, mask &= ~maskOf(*m));
    }
    if (d.modifiers != 0) setModifiers(d, 0);
  }
}

// Whether the event carries on what the devices hold: while a button is held, every
// pointer event belongs to the gesture that pressed it (a drag's steps, its release); a
// key going up ends what a chord holds.
bool continuesHeld(const Devices& d, const Event& event) {
  if (std::holds_alternative<MouseEvent>(event) || std::holds_alternative<ScrollEvent>(event))
    return !d.heldButtons.empty();
  if (const auto* k = std::get_if<KeyEvent>(&event))
    return !k->down && (!d.heldKeys.empty() || d.modifiers != 0);
  return false;
}

// Releases what the keyboard holds, behind whatever is queued.
void releaseKeyboard(Devices& d) {
  for (uint32_t code : std::set<uint32_t>(d.heldKeys)) key(d, code, false);
  if (d.modifiers != 0) setModifiers(d, 0);
}

// Keys that the compositor did not take in time: whatever they pressed is released
// behind them, and the request fails.
[[noreturn]] void failKeys(Link& link, Devices& d) {
  releaseKeyboard(d);
  flushQueued(link);
  throw HelperError::bad("could not create a key event");
}

}  // namespace

void postEvent(const Event& event) {
  // Key and text events must reach the compositor or fail; pointer events may be skipped.
  const bool keyEvent = std::holds_alternative<KeyEvent>(event) ||
                        std::holds_alternative<TextEvent>(event);
  // Once a stop signal is pending nothing more is posted; the exit releases what is held.
  if (stopRequested()) {
    if (keyEvent) throw HelperError::bad("could not create a key event");
    return;
  }
  Link* link = nullptr;
  Devices* d = ready(link);
  if (!d) {
    if (keyEvent) throw HelperError::bad("could not create a key event");
    return;
  }
  // New input goes only to a compositor that keeps up: one that is behind gets what is
  // left of the request's wait to catch up; if it does not, a pointer event is skipped
  // and a key event fails. What carries on a held button or key is queued behind it
  // instead, so that the compositor ends what it holds as soon as it reads again.
  if (behind(*link) && !continuesHeld(*d, event) && !roundtrip(*link)) {
    if (keyEvent) failKeys(*link, *d);
    return;
  }
  if (const auto* k = std::get_if<KeyEvent>(&event);
      ((k && k->down) || std::holds_alternative<TextEvent>(event)) && d->keymap &&
      std::chrono::steady_clock::now() - d->uploaded > KEYMAP_REFRESH) {
    Keymap same = *d->keymap;
    uploadKeymap(*d, std::move(same));
  }
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) {
    postMouse(*d, *mouse);
  } else if (const auto* scroll = std::get_if<ScrollEvent>(&event)) {
    postScroll(*d, *scroll);
  } else if (const auto* k = std::get_if<KeyEvent>(&event)) {
    pressKeyCode(*d, *k);
  } else if (const auto* text = std::get_if<TextEvent>(&event)) {
    typeText(*link, *d, text->text);
  }
  // The compositor has handled every event before the helper answers the request: a
  // helper that exits next would otherwise lose the unread end of the stream. The wait
  // is bounded (ANSWER_TIMEOUT in all, however many events a request posts); key
  // events it did not confirm fail the request.
  const bool handled = flushQueued(*link) && roundtrip(*link);
  if (!handled && keyEvent) failKeys(*link, *d);
}

void releaseHeldInput() {
  Devices& d = devices();
  if (!d.pointer || !d.keyboard) return;
  const bool holding = !d.heldKeys.empty() || !d.heldButtons.empty() || d.modifiers != 0;
  Link* link = openLink();
  if (!link || link->generation != d.generation) return;  // the compositor let go already
  if (!holding && !behind(*link)) return;
  releaseKeyboard(d);
  for (uint32_t code : std::set<uint32_t>(d.heldButtons)) button(d, code, false);
  // A compositor drops the unread requests of a client that went away, releases queued
  // behind a stall included: it gets the whole timeout once more to read them.
  roundtrip(*link, ANSWER_TIMEOUT, Patience::Full);
}

}  // namespace computer::wayland
