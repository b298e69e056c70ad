// Synthetic pointer and keyboard input on X11 through the XTEST extension.
//
// Pointer events become XTest motion and button events at root coordinates; a wheel
// amount becomes one press and release of a wheel button per line. Key events with a key
// code press the keysym of that US ANSI key, wrapped in presses of the modifier keys that
// its flags name. Key events with a Unicode string type every code point: through a
// keycode of the layout that already carries its keysym, else through a spare keycode
// bound to it. A binding stays until that spare keycode is needed again, least recently
// used first, because clients read the keymap only when they handle an event.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "computer/platform/platform.h"
#include "computer/platform/x11_backend.h"
#include "computer/platform/x11_connection.h"

namespace computer::x11 {

using namespace platform;

namespace {

using Clock = std::chrono::steady_clock;

// At most this many wheel clicks are posted per wheel and event: a client handles
// every click separately, and a request for millions of lines would hold the server.
constexpr int64_t WHEEL_CLICK_CAP = 1000;

// A spare keycode pressed less than this long ago is not rebound before the time is
// up: the client that received the press must have looked it up in the keymap first.
constexpr auto REBIND_SETTLE = std::chrono::milliseconds(40);

// The root property that lists the spare keycodes bound by any run of this helper, so
// that a later run can reuse them instead of losing them as spares.
constexpr const char* SPARE_PROPERTY = "_KESTROVAN_SPARE_KEYCODES";

// ---------------------------------------------------------------- pointer

int rootCoordinate(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(std::round(v), -32768.0, 32767.0));
}

unsigned int xButton(MouseButton button) {
  switch (button) {
    case MouseButton::Right: return 3;
    case MouseButton::Center: return 2;
    case MouseButton::Left: break;
  }
  return 1;
}

bool isPress(MouseEventType type) {
  return type == MouseEventType::LeftMouseDown || type == MouseEventType::RightMouseDown ||
         type == MouseEventType::OtherMouseDown;
}

bool isRelease(MouseEventType type) {
  return type == MouseEventType::LeftMouseUp || type == MouseEventType::RightMouseUp ||
         type == MouseEventType::OtherMouseUp;
}

void moveTo(Display* display, GlobalPoint at) {
  int x = rootCoordinate(at.x), y = rootCoordinate(at.y);
  Window root, child;
  int rootX, rootY, winX, winY;
  unsigned int mask;
  // Button events carry no position on X: place the pointer first unless it is there.
  if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX,
                    &winY, &mask) &&
      root == DefaultRootWindow(display) && rootX == x && rootY == y)
    return;
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
}

void postMouse(Display* display, const MouseEvent& event) {
  if (isPress(event.type) || isRelease(event.type)) {
    moveTo(display, event.at);
    XTestFakeButtonEvent(display, xButton(event.button), isPress(event.type), CurrentTime);
    return;
  }
  XTestFakeMotionEvent(display, DefaultScreen(display), rootCoordinate(event.at.x),
                       rootCoordinate(event.at.y), CurrentTime);
}

void clickWheel(Display* display, unsigned int button, int64_t lines) {
  for (int64_t i = 0; i < std::min(lines, WHEEL_CLICK_CAP); ++i) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
}

// Wheel 1 > 0 scrolls up (button 4), < 0 down (5); wheel 2 > 0 left (6), < 0 right (7).
void postScroll(Display* display, const ScrollEvent& event) {
  int64_t vertical = event.wheel1, horizontal = event.wheel2;
  clickWheel(display, vertical > 0 ? 4 : 5, vertical > 0 ? vertical : -vertical);
  clickWheel(display, horizontal > 0 ? 6 : 7, horizontal > 0 ? horizontal : -horizontal);
}

// ---------------------------------------------------------------- keymap

// The core keymap as read at the start of one posting, kept up to date with the
// bindings this posting makes.
struct KeyMap {
  int min = 0, max = 0, perCode = 0;
  std::vector<KeySym> syms;

  KeySym at(int code, int column) const {
    if (code < min || code > max || column >= perCode) return NoSymbol;
    return syms[static_cast<size_t>((code - min) * perCode + column)];
  }
  bool empty(int code) const {
    for (int c = 0; c < perCode; ++c)
      if (at(code, c) != NoSymbol) return false;
    return true;
  }
  void bind(int code, KeySym level1, KeySym level2) {
    for (int c = 0; c < perCode; ++c)
      syms[static_cast<size_t>((code - min) * perCode + c)] =
          c == 0 ? level1 : c == 1 ? level2 : NoSymbol;
  }
};

KeyMap readKeyMap(Display* display) {
  KeyMap map;
  XDisplayKeycodes(display, &map.min, &map.max);
  int count = map.max - map.min + 1;
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(map.min), count, &map.perCode);
  if (!syms) {
    map.perCode = 0;
    return map;
  }
  map.syms.assign(syms, syms + static_cast<size_t>(count) * map.perCode);
  XFree(syms);
  return map;
}

// One level of a spare keycode this process has bound: its keysym and when it was last
// pressed. Each spare keycode holds two characters, the second typed with Shift.
struct SpareUse {
  KeySym sym = NoSymbol;
  Clock::time_point lastPress{};
};
using SpareLevels = std::array<SpareUse, 2>;

// The backend's bookkeeping of the spare keycodes it bound, across requests.
std::map<int, SpareLevels>& spareUses() {
  static std::map<int, SpareLevels> uses;
  return uses;
}

void notePress(int code, bool shifted) {
  auto use = spareUses().find(code);
  if (use != spareUses().end()) use->second[shifted ? 1 : 0].lastPress = Clock::now();
}

// Everything one posting needs: the connection, the keymap and the spare keycodes.
struct Typist {
  Display* display = nullptr;
  KeyMap map;
  Atom spareAtom = None;
  std::vector<int> spares;   // usable spare keycodes
  std::vector<int> listed;   // keycodes named by the root property
};

std::vector<int> readSpareProperty(Display* display, Atom atom) {
  std::vector<int> codes;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 256, False, XA_INTEGER,
                         &type, &format, &count, &after, &data) == Success &&
      data && type == XA_INTEGER && format == 8)
    for (unsigned long i = 0; i < count; ++i) codes.push_back(data[i]);
  if (data) XFree(data);
  return codes;
}

bool isModifierKey(XModifierKeymap* modifiers, int code) {
  if (!modifiers) return false;
  for (int i = 0; i < 8 * modifiers->max_keypermod; ++i)
    if (modifiers->modifiermap[i] == code) return true;
  return false;
}

Typist openTypist(Display* display) {
  Typist t;
  t.display = display;
  t.map = readKeyMap(display);
  t.spareAtom = XInternAtom(display, SPARE_PROPERTY, False);
  t.listed = readSpareProperty(display, t.spareAtom);
  XModifierKeymap* modifiers = XGetModifierMapping(display);
  auto& uses = spareUses();
  for (int code = t.map.min; code <= t.map.max && t.map.perCode > 0; ++code) {
    if (isModifierKey(modifiers, code)) continue;
    auto use = uses.find(code);
    // The server shows a keycode bound to the same keysym twice with one level only.
    bool ours = use != uses.end() && t.map.at(code, 0) == use->second[0].sym &&
                (t.map.at(code, 1) == use->second[1].sym ||
                 (t.map.at(code, 1) == NoSymbol && use->second[1].sym == use->second[0].sym));
    bool listed = std::find(t.listed.begin(), t.listed.end(), code) != t.listed.end();
    if (t.map.empty(code) || ours || listed) {
      t.spares.push_back(code);
    } else if (use != uses.end()) {
      uses.erase(use);  // another client rebound it: no longer ours
    }
  }
  if (modifiers) XFreeModifiermap(modifiers);
  return t;
}

struct KeyPlace {
  int code = 0;
  bool shift = false;
};

// A keycode that carries the keysym: the unshifted level first, then the shifted one.
std::optional<KeyPlace> findKey(const KeyMap& map, KeySym sym) {
  for (int column : {0, 1})
    for (int code = map.min; code <= map.max; ++code)
      if (map.at(code, column) == sym) return KeyPlace{code, column == 1};
  return std::nullopt;
}

// Binds the least recently pressed level of the spare keycodes to `sym`, keeping the
// other level of that keycode as it is; nullopt when there is no spare keycode. With
// `unshifted`, only the first level is used (a chord's key must not add Shift).
std::optional<KeyPlace> bindSpare(Typist& t, KeySym sym, bool unshifted = false) {
  if (t.spares.empty()) return std::nullopt;
  auto& uses = spareUses();
  auto lastPress = [&](const KeyPlace& p) {
    auto it = uses.find(p.code);
    return it == uses.end() ? Clock::time_point{} : it->second[p.shift ? 1 : 0].lastPress;
  };
  std::optional<KeyPlace> slot;
  for (bool shift : {false, true})
    for (int code : t.spares)
      if (!(shift && unshifted))
      if (!slot || lastPress({code, shift}) < lastPress(*slot)) slot = KeyPlace{code, shift};
  Clock::time_point settled = lastPress(*slot) + REBIND_SETTLE;
  if (Clock::now() < settled) {
    // Everything sent so far must have reached the clients, and they must have had
    // the time to look up the earlier press of this keycode.
    XSync(t.display, False);
    std::this_thread::sleep_until(settled);
  }
  SpareLevels& levels = uses[slot->code];
  int mine = slot->shift ? 1 : 0;
  KeySym other = t.map.at(slot->code, 1 - mine);
  if (levels[1 - mine].sym != other) levels[1 - mine] = SpareUse{other, {}};
  if (other == NoSymbol) levels[1 - mine].sym = other = sym;
  levels[mine] = SpareUse{sym, {}};
  // Both levels are always set: a lone letter would otherwise be taken as its lower and
  // upper case pair, and an upper-case letter would type its lower case unshifted.
  KeySym syms[2] = {levels[0].sym, levels[1].sym};
  XChangeKeyboardMapping(t.display, slot->code, 2, syms, 1);
  t.map.bind(slot->code, syms[0], syms[1]);
  if (std::find(t.listed.begin(), t.listed.end(), slot->code) == t.listed.end()) {
    unsigned char byte = static_cast<unsigned char>(slot->code);
    XChangeProperty(t.display, DefaultRootWindow(t.display), t.spareAtom, XA_INTEGER, 8,
                    PropModeAppend, &byte, 1);
    t.listed.push_back(slot->code);
  }
  return slot;
}

void tapKey(Typist& t, KeyPlace place) {
  std::optional<KeyPlace> shift = place.shift ? findKey(t.map, XK_Shift_L) : std::nullopt;
  if (shift) XTestFakeKeyEvent(t.display, shift->code, True, CurrentTime);
  XTestFakeKeyEvent(t.display, place.code, True, CurrentTime);
  XTestFakeKeyEvent(t.display, place.code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(t.display, shift->code, False, CurrentTime);
  notePress(place.code, place.shift);
}

// Where the keysym can be typed, binding a spare keycode when the layout lacks it.
std::optional<KeyPlace> placeOf(Typist& t, KeySym sym) {
  if (auto place = findKey(t.map, sym)) return place;
  return bindSpare(t, sym);
}

// The keysym that types a code point; NoSymbol for control characters with no key.
KeySym keysymOf(char32_t cp) {
  switch (cp) {
    case U'\n': case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case 0x08: return XK_BackSpace;
    case 0x1B: return XK_Escape;
    case 0x7F: return XK_Delete;
  }
  if (cp < 0x20 || (cp >= 0x80 && cp < 0xA0)) return NoSymbol;
  if (cp >= 0xD800 && cp <= 0xDFFF) return NoSymbol;
  if (cp <= 0xFF) return cp;
  return 0x01000000 + cp;
}

void typeUnicode(Typist& t, const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    // A carriage return before a line feed is one line break.
    if (cp == U'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    KeySym sym = keysymOf(cp);
    if (sym == NoSymbol) continue;
    if (auto place = placeOf(t, sym)) tapKey(t, *place);
  }
}

// The keysym of each US ANSI virtual key code the key tables use.
KeySym keysymOfKeyCode(uint16_t code) {
  static const std::map<uint16_t, KeySym> KEYSYMS = {
      {36, XK_Return}, {48, XK_Tab}, {49, XK_space}, {51, XK_BackSpace}, {53, XK_Escape},
      {117, XK_Delete}, {123, XK_Left}, {124, XK_Right}, {125, XK_Down}, {126, XK_Up},
      {115, XK_Home}, {119, XK_End}, {116, XK_Prior}, {121, XK_Next},
      {122, XK_F1}, {120, XK_F2}, {99, XK_F3}, {118, XK_F4}, {96, XK_F5}, {97, XK_F6},
      {98, XK_F7}, {100, XK_F8}, {101, XK_F9}, {109, XK_F10}, {103, XK_F11}, {111, XK_F12},
      {0, XK_a}, {11, XK_b}, {8, XK_c}, {2, XK_d}, {14, XK_e}, {3, XK_f}, {5, XK_g},
      {4, XK_h}, {34, XK_i}, {38, XK_j}, {40, XK_k}, {37, XK_l}, {46, XK_m}, {45, XK_n},
      {31, XK_o}, {35, XK_p}, {12, XK_q}, {15, XK_r}, {1, XK_s}, {17, XK_t}, {32, XK_u},
      {9, XK_v}, {13, XK_w}, {7, XK_x}, {16, XK_y}, {6, XK_z},
      {29, XK_0}, {18, XK_1}, {19, XK_2}, {20, XK_3}, {21, XK_4}, {23, XK_5}, {22, XK_6},
      {26, XK_7}, {28, XK_8}, {25, XK_9},
      {43, XK_comma}, {47, XK_period}, {44, XK_slash}, {41, XK_semicolon},
      {39, XK_apostrophe}, {27, XK_minus}, {24, XK_equal}, {33, XK_bracketleft},
      {30, XK_bracketright}, {42, XK_backslash}, {50, XK_grave},
  };
  auto it = KEYSYMS.find(code);
  return it == KEYSYMS.end() ? NoSymbol : it->second;
}

// The modifier keys of the flags, in pressing order; fn has no X key.
std::vector<KeySym> modifierKeys(uint64_t flags) {
  std::vector<KeySym> keys;
  if (flags & KEY_FLAG_COMMAND) keys.push_back(XK_Super_L);
  if (flags & KEY_FLAG_CONTROL) keys.push_back(XK_Control_L);
  if (flags & KEY_FLAG_ALTERNATE) keys.push_back(XK_Alt_L);
  if (flags & KEY_FLAG_SHIFT) keys.push_back(XK_Shift_L);
  return keys;
}

// Key down: modifiers down in order, then the key. Key up: the key, then the modifiers
// up in reverse order. Only the unshifted level of a keycode is used, so the key is
// the one named and Shift comes only from the flags.
void postKeyCode(Typist& t, const KeyEvent& event) {
  std::vector<int> modifiers;
  for (KeySym sym : modifierKeys(event.flags))
    if (auto place = findKey(t.map, sym); place && !place->shift) modifiers.push_back(place->code);
  KeySym sym = keysymOfKeyCode(event.keyCode);
  std::optional<int> code;
  if (sym != NoSymbol) {
    std::optional<KeyPlace> place = findKey(t.map, sym);
    if (!place || place->shift) place = bindSpare(t, sym, true);
    if (place) code = place->code;
  }
  if (event.down) {
    for (int m : modifiers) XTestFakeKeyEvent(t.display, m, True, CurrentTime);
    if (code) XTestFakeKeyEvent(t.display, *code, True, CurrentTime);
  } else {
    if (code) XTestFakeKeyEvent(t.display, *code, False, CurrentTime);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
      XTestFakeKeyEvent(t.display, *m, False, CurrentTime);
  }
  if (code) notePress(*code, false);
}

void postKey(Display* display, const KeyEvent& event) {
  // A Unicode string is typed whole with the key-down event; its key-up adds nothing.
  if (!event.unicode.empty() && !event.down) return;
  Typist t = openTypist(display);
  if (t.map.perCode == 0) return;
  if (event.unicode.empty())
    postKeyCode(t, event);
  else
    typeUnicode(t, event.unicode);
}

}  // namespace

std::optional<MouseEvent> makeMouseEvent(MouseEventType type, GlobalPoint at,
                                         MouseButton button) {
  return MouseEvent{type, at, button, 0};
}

std::optional<ScrollEvent> makeScrollEvent(int32_t wheel1, int32_t wheel2) {
  return ScrollEvent{wheel1, wheel2};
}

std::optional<KeyEvent> makeKeyEvent(uint16_t keyCode, bool down) {
  return KeyEvent{keyCode, down, 0, {}};
}

void postEvent(const Event& event) {
  if (const KeyEvent* key = std::get_if<KeyEvent>(&event); key && !key->unicode.empty() &&
                                                          !key->down)
    return;  // nothing to send: no connection needed
  x11::Connection connection = x11::openConnection();
  if (!connection) return;
  Display* display = connection.get();
  int eventBase, errorBase, major, minor;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) return;
  x11::trapErrors(display);
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) postMouse(display, *mouse);
  else if (const auto* wheel = std::get_if<ScrollEvent>(&event)) postScroll(display, *wheel);
  else if (const auto* key = std::get_if<KeyEvent>(&event)) postKey(display, *key);
  XFlush(display);
  x11::trappedError(display);  // errors are dropped: the event is skipped, never fatal
}

}  // namespace computer::x11
