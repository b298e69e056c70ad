// Keymaps are composed as XKB text in the few sections xkbcommon needs (key codes,
// three key types, the modifier actions, the symbols), compiled with xkbcommon to check
// them and to learn the modifier masks, and serialised by it into standalone text.
#include "computer/platform/wayland_keymap.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <set>

#include "computer/platform/platform.h"

namespace computer::wayland {

namespace {

// XKB key codes are Linux event codes plus 8; X clients read codes up to 255.
constexpr uint32_t XKB_OFFSET = 8;
constexpr uint32_t LAST_EVDEV = 255 - XKB_OFFSET;

// The keys of the key tables at their places on a US keyboard.
constexpr std::array<FixedKey, 73> FIXED_KEYS{{
    {36, KEY_ENTER, XKB_KEY_Return, XKB_KEY_Return},
    {48, KEY_TAB, XKB_KEY_Tab, XKB_KEY_Tab},
    {49, KEY_SPACE, XKB_KEY_space, XKB_KEY_space},
    {51, KEY_BACKSPACE, XKB_KEY_BackSpace, XKB_KEY_BackSpace},
    {53, KEY_ESC, XKB_KEY_Escape, XKB_KEY_Escape},
    {117, KEY_DELETE, XKB_KEY_Delete, XKB_KEY_Delete},
    {123, KEY_LEFT, XKB_KEY_Left, XKB_KEY_Left},
    {124, KEY_RIGHT, XKB_KEY_Right, XKB_KEY_Right},
    {125, KEY_DOWN, XKB_KEY_Down, XKB_KEY_Down},
    {126, KEY_UP, XKB_KEY_Up, XKB_KEY_Up},
    {115, KEY_HOME, XKB_KEY_Home, XKB_KEY_Home},
    {119, KEY_END, XKB_KEY_End, XKB_KEY_End},
    {116, KEY_PAGEUP, XKB_KEY_Prior, XKB_KEY_Prior},
    {121, KEY_PAGEDOWN, XKB_KEY_Next, XKB_KEY_Next},
    {122, KEY_F1, XKB_KEY_F1, XKB_KEY_F1},
    {120, KEY_F2, XKB_KEY_F2, XKB_KEY_F2},
    {99, KEY_F3, XKB_KEY_F3, XKB_KEY_F3},
    {118, KEY_F4, XKB_KEY_F4, XKB_KEY_F4},
    {96, KEY_F5, XKB_KEY_F5, XKB_KEY_F5},
    {97, KEY_F6, XKB_KEY_F6, XKB_KEY_F6},
    {98, KEY_F7, XKB_KEY_F7, XKB_KEY_F7},
    {100, KEY_F8, XKB_KEY_F8, XKB_KEY_F8},
    {101, KEY_F9, XKB_KEY_F9, XKB_KEY_F9},
    {109, KEY_F10, XKB_KEY_F10, XKB_KEY_F10},
    {103, KEY_F11, XKB_KEY_F11, XKB_KEY_F11},
    {111, KEY_F12, XKB_KEY_F12, XKB_KEY_F12},
    {0, KEY_A, XKB_KEY_a, XKB_KEY_A},
    {11, KEY_B, XKB_KEY_b, XKB_KEY_B},
    {8, KEY_C, XKB_KEY_c, XKB_KEY_C},
    {2, KEY_D, XKB_KEY_d, XKB_KEY_D},
    {14, KEY_E, XKB_KEY_e, XKB_KEY_E},
    {3, KEY_F, XKB_KEY_f, XKB_KEY_F},
    {5, KEY_G, XKB_KEY_g, XKB_KEY_G},
    {4, KEY_H, XKB_KEY_h, XKB_KEY_H},
    {34, KEY_I, XKB_KEY_i, XKB_KEY_I},
    {38, KEY_J, XKB_KEY_j, XKB_KEY_J},
    {40, KEY_K, XKB_KEY_k, XKB_KEY_K},
    {37, KEY_L, XKB_KEY_l, XKB_KEY_L},
    {46, KEY_M, XKB_KEY_m, XKB_KEY_M},
    {45, KEY_N, XKB_KEY_n, XKB_KEY_N},
    {31, KEY_O, XKB_KEY_o, XKB_KEY_O},
    {35, KEY_P, XKB_KEY_p, XKB_KEY_P},
    {12, KEY_Q, XKB_KEY_q, XKB_KEY_Q},
    {15, KEY_R, XKB_KEY_r, XKB_KEY_R},
    {1, KEY_S, XKB_KEY_s, XKB_KEY_S},
    {17, KEY_T, XKB_KEY_t, XKB_KEY_T},
    {32, KEY_U, XKB_KEY_u, XKB_KEY_U},
    {9, KEY_V, XKB_KEY_v, XKB_KEY_V},
    {13, KEY_W, XKB_KEY_w, XKB_KEY_W},
    {7, KEY_X, XKB_KEY_x, XKB_KEY_X},
    {16, KEY_Y, XKB_KEY_y, XKB_KEY_Y},
    {6, KEY_Z, XKB_KEY_z, XKB_KEY_Z},
    {29, KEY_0, XKB_KEY_0, XKB_KEY_parenright},
    {18, KEY_1, XKB_KEY_1, XKB_KEY_exclam},
    {19, KEY_2, XKB_KEY_2, XKB_KEY_at},
    {20, KEY_3, XKB_KEY_3, XKB_KEY_numbersign},
    {21, KEY_4, XKB_KEY_4, XKB_KEY_dollar},
    {23, KEY_5, XKB_KEY_5, XKB_KEY_percent},
    {22, KEY_6, XKB_KEY_6, XKB_KEY_asciicircum},
    {26, KEY_7, XKB_KEY_7, XKB_KEY_ampersand},
    {28, KEY_8, XKB_KEY_8, XKB_KEY_asterisk},
    {25, KEY_9, XKB_KEY_9, XKB_KEY_parenleft},
    {43, KEY_COMMA, XKB_KEY_comma, XKB_KEY_less},
    {47, KEY_DOT, XKB_KEY_period, XKB_KEY_greater},
    {44, KEY_SLASH, XKB_KEY_slash, XKB_KEY_question},
    {41, KEY_SEMICOLON, XKB_KEY_semicolon, XKB_KEY_colon},
    {39, KEY_APOSTROPHE, XKB_KEY_apostrophe, XKB_KEY_quotedbl},
    {27, KEY_MINUS, XKB_KEY_minus, XKB_KEY_underscore},
    {24, KEY_EQUAL, XKB_KEY_equal, XKB_KEY_plus},
    {33, KEY_LEFTBRACE, XKB_KEY_bracketleft, XKB_KEY_braceleft},
    {30, KEY_RIGHTBRACE, XKB_KEY_bracketright, XKB_KEY_braceright},
    {42, KEY_BACKSLASH, XKB_KEY_backslash, XKB_KEY_bar},
    {50, KEY_GRAVE, XKB_KEY_grave, XKB_KEY_asciitilde},
}};

// The real modifier each modifier key sets, by its XKB name.
struct ModifierPlace {
  ModifierKey key;
  const char* realModifier;
};

const std::array<ModifierPlace, 4>& modifierPlaces() {
  static const std::array<ModifierPlace, 4> PLACES{{
      {{platform::KEY_FLAG_COMMAND, KEY_LEFTMETA, XKB_KEY_Super_L}, XKB_MOD_NAME_LOGO},
      {{platform::KEY_FLAG_CONTROL, KEY_LEFTCTRL, XKB_KEY_Control_L}, XKB_MOD_NAME_CTRL},
      {{platform::KEY_FLAG_ALTERNATE, KEY_LEFTALT, XKB_KEY_Alt_L}, XKB_MOD_NAME_ALT},
      {{platform::KEY_FLAG_SHIFT, KEY_LEFTSHIFT, XKB_KEY_Shift_L}, XKB_MOD_NAME_SHIFT},
  }};
  return PLACES;
}

// The Linux event codes free for text keys, lowest first.
const std::vector<uint32_t>& textEvdevCodes() {
  static const std::vector<uint32_t> CODES = [] {
    std::set<uint32_t> taken;
    for (const FixedKey& k : FIXED_KEYS) taken.insert(k.evdev);
    for (const ModifierPlace& m : modifierPlaces()) taken.insert(m.key.evdev);
    std::vector<uint32_t> codes;
    for (uint32_t code = 1; code <= LAST_EVDEV; ++code)
      if (!taken.count(code)) codes.push_back(code);
    return codes;
  }();
  return CODES;
}

std::string keyName(uint32_t evdev) {
  std::string digits = std::to_string(evdev + XKB_OFFSET);
  return "<K" + std::string(3 - digits.size(), '0') + digits + ">";
}

std::string keysymName(uint32_t keysym) {
  char name[64];
  int n = xkb_keysym_get_name(keysym, name, sizeof name);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof name) return "NoSymbol";
  return name;
}

// The XKB text of a keymap: fixed keys, modifiers and the text keys at their codes.
std::string composeText(const std::vector<std::pair<uint32_t, uint32_t>>& textKeys) {
  std::string keycodes, symbols;
  auto addKey = [&](uint32_t evdev, const std::string& body) {
    keycodes += "  " + keyName(evdev) + " = " + std::to_string(evdev + XKB_OFFSET) + ";\n";
    symbols += "  key " + keyName(evdev) + " { " + body + " };\n";
  };
  for (const FixedKey& k : FIXED_KEYS) {
    if (k.base == k.shifted)
      addKey(k.evdev, "type = \"ONE_LEVEL\", [ " + keysymName(k.base) + " ]");
    else
      addKey(k.evdev, std::string("type = \"") +
                          (k.base >= XKB_KEY_a && k.base <= XKB_KEY_z ? "ALPHABETIC"
                                                                      : "TWO_LEVEL") +
                          "\", [ " + keysymName(k.base) + ", " + keysymName(k.shifted) + " ]");
  }
  for (const ModifierPlace& m : modifierPlaces()) {
    addKey(m.key.evdev, "type = \"ONE_LEVEL\", [ " + keysymName(m.key.keysym) + " ]");
    symbols += "  modifier_map " + std::string(m.realModifier) + " { " +
               keyName(m.key.evdev) + " };\n";
  }
  for (auto [keysym, evdev] : textKeys)
    addKey(evdev, "type = \"ONE_LEVEL\", [ " + keysymName(keysym) + " ]");

  return "xkb_keymap {\n"
         "xkb_keycodes \"kestrovan\" {\n  minimum = 8;\n  maximum = 255;\n" + keycodes +
         "};\n"
         "xkb_types \"kestrovan\" {\n"
         "  virtual_modifiers Alt,Super;\n"
         "  type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
         "  type \"TWO_LEVEL\" { modifiers = Shift; map[Shift] = Level2;\n"
         "    level_name[Level1] = \"Base\"; level_name[Level2] = \"Shift\"; };\n"
         "  type \"ALPHABETIC\" { modifiers = Shift+Lock; map[Shift] = Level2;\n"
         "    map[Lock] = Level2; level_name[Level1] = \"Base\";\n"
         "    level_name[Level2] = \"Caps\"; };\n"
         "};\n"
         "xkb_compatibility \"kestrovan\" {\n"
         "  virtual_modifiers Alt,Super;\n"
         "  interpret Shift_L { action = SetMods(modifiers = Shift); };\n"
         "  interpret Control_L { action = SetMods(modifiers = Control); };\n"
         "  interpret Alt_L { useModMapMods = level1; virtualModifier = Alt;\n"
         "    action = SetMods(modifiers = modMapMods); };\n"
         "  interpret Super_L { useModMapMods = level1; virtualModifier = Super;\n"
         "    action = SetMods(modifiers = modMapMods); };\n"
         "};\n"
         "xkb_symbols \"kestrovan\" {\n" + symbols +
         "};\n"
         "};\n";
}

struct ContextFree {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapFree {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

// One context for every compile: it never looks at include paths or the environment.
xkb_context* compileContext() {
  static std::unique_ptr<xkb_context, ContextFree> context(
      xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                     XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
  if (context) xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
  return context.get();
}

}  // namespace

const std::vector<ModifierKey>& modifierKeys() {
  static const std::vector<ModifierKey> KEYS = [] {
    std::vector<ModifierKey> keys;
    for (const ModifierPlace& m : modifierPlaces()) keys.push_back(m.key);
    return keys;
  }();
  return KEYS;
}

std::optional<FixedKey> fixedKey(uint16_t keyCode) {
  for (const FixedKey& k : FIXED_KEYS)
    if (k.keyCode == keyCode) return k;
  return std::nullopt;
}

uint32_t keysymOfCodePoint(char32_t cp) {
  switch (cp) {
    case U'\n': case U'\r': return XKB_KEY_Return;
    case U'\t': return XKB_KEY_Tab;
    case 0x08: return XKB_KEY_BackSpace;
    case 0x1B: return XKB_KEY_Escape;
    case 0x7F: return XKB_KEY_Delete;
  }
  if (cp < 0x20 || (cp >= 0x80 && cp < 0xA0)) return 0;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return xkb_utf32_to_keysym(cp);
}

std::optional<uint32_t> fixedEvdevOf(uint32_t keysym) {
  for (const FixedKey& k : FIXED_KEYS)
    if (k.base == keysym) return k.evdev;
  return std::nullopt;
}

size_t textKeyCapacity() { return textEvdevCodes().size(); }

std::optional<Keymap> buildKeymap(const std::vector<uint32_t>& textKeysyms) {
  Keymap keymap;
  std::vector<std::pair<uint32_t, uint32_t>> placed;
  const std::vector<uint32_t>& codes = textEvdevCodes();
  for (uint32_t keysym : textKeysyms) {
    if (keysym == 0 || fixedEvdevOf(keysym) || keymap.textKeys.count(keysym)) continue;
    if (placed.size() == codes.size()) return std::nullopt;
    uint32_t evdev = codes[placed.size()];
    placed.emplace_back(keysym, evdev);
    keymap.textKeys[keysym] = evdev;
    keymap.textOrder.push_back(keysym);
  }
  xkb_context* context = compileContext();
  if (!context) return std::nullopt;
  std::string text = composeText(placed);
  std::unique_ptr<xkb_keymap, KeymapFree> compiled(xkb_keymap_new_from_string(
      context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!compiled) return std::nullopt;
  for (const ModifierPlace& m : modifierPlaces()) {
    xkb_mod_index_t index = xkb_keymap_mod_get_index(compiled.get(), m.realModifier);
    if (index == XKB_MOD_INVALID) return std::nullopt;
    keymap.modifierMasks[m.key.flag] = 1u << index;
  }
  std::unique_ptr<char, decltype(&free)> serialised(
      xkb_keymap_get_as_string(compiled.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &free);
  if (!serialised) return std::nullopt;
  keymap.text = serialised.get();
  return keymap;
}

std::vector<uint32_t> nextTextKeysyms(const std::vector<uint32_t>& upcoming, size_t from,
                                      const std::vector<uint32_t>& current) {
  size_t capacity = textKeyCapacity();
  std::vector<uint32_t> next;
  std::set<uint32_t> seen;
  auto add = [&](uint32_t keysym) {
    if (next.size() < capacity && keysym != 0 && !fixedEvdevOf(keysym) &&
        seen.insert(keysym).second)
      next.push_back(keysym);
  };
  for (size_t i = from; i < upcoming.size() && next.size() < capacity; ++i) add(upcoming[i]);
  for (auto it = current.rbegin(); it != current.rend() && next.size() < capacity; ++it)
    add(*it);
  return next;
}

KeymapFile::KeymapFile(KeymapFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
}

KeymapFile& KeymapFile::operator=(KeymapFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

KeymapFile::~KeymapFile() {
  if (fd_ >= 0) ::close(fd_);
}

KeymapFile shareKeymap(const std::string& text) {
  int fd = memfd_create("kestrovan-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return {};
  KeymapFile file(fd, static_cast<uint32_t>(text.size() + 1));
  const char* data = text.c_str();
  size_t left = text.size() + 1;
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    data += n;
    left -= static_cast<size_t>(n);
  }
  // Sealed: the compositor may map it without fearing that it shrinks under it.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return {};
  return file;
}

}  // namespace computer::wayland
