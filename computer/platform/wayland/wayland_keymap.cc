// SPDX-License-Identifier: MIT
// Keymaps are composed as XKB text in the few sections xkbcommon needs (key codes,
// three key types, the modifier actions, the symbols), compiled with xkbcommon to check
// them and to learn the modifier masks, and serialised by it into standalone text.
#include "computer/platform/wayland/wayland_keymap.h"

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

#include "computer/platform/backend.h"
#include "computer/platform/typed_text.h"

namespace computer::wayland {

namespace {

// XKB key codes are Linux event codes plus 8; X clients read codes up to 255.
constexpr uint32_t XKB_OFFSET = 8;
constexpr uint32_t LAST_EVDEV = 255 - XKB_OFFSET;

// The real modifier each modifier key sets, by its XKB name.
struct ModifierPlace {
  ModifierKey key;
  const char* realModifier;
};

const std::array<ModifierPlace, 4>& modifierPlaces() {
  static const std::array<ModifierPlace, 4> PLACES{{
      {platform::MODIFIER_KEYS[0], XKB_MOD_NAME_LOGO},
      {platform::MODIFIER_KEYS[1], XKB_MOD_NAME_CTRL},
      {platform::MODIFIER_KEYS[2], XKB_MOD_NAME_ALT},
      {platform::MODIFIER_KEYS[3], XKB_MOD_NAME_SHIFT},
  }};
  return PLACES;
}

// The Linux event codes free for text keys, lowest first.
const std::vector<uint32_t>& textEvdevCodes() {
  static const std::vector<uint32_t> CODES = [] {
    std::set<uint32_t> taken;
    for (const Key& k : platform::KEYS) taken.insert(k.evdev);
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
  for (const Key& k : platform::KEYS) {
    if (k.keysym == k.shifted)
      addKey(k.evdev, "type = \"ONE_LEVEL\", [ " + keysymName(k.keysym) + " ]");
    else
      addKey(k.evdev, std::string("type = \"") +
                          (k.keysym >= XKB_KEY_a && k.keysym <= XKB_KEY_z ? "ALPHABETIC"
                                                                      : "TWO_LEVEL") +
                          "\", [ " + keysymName(k.keysym) + ", " + keysymName(k.shifted) + " ]");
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

// A context of its own for each compile: it never looks at include paths or the
// environment, so making one costs little next to the compile.
std::unique_ptr<xkb_context, ContextFree> compileContext() {
  std::unique_ptr<xkb_context, ContextFree> context(
      xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                     XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
  if (context) xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
  return context;
}

}  // namespace

uint32_t keysymOfCodePoint(char32_t cp) {
  if (std::optional<uint32_t> control = platform::controlKeysym(cp)) return *control;
  return xkb_utf32_to_keysym(cp);
}

std::optional<uint32_t> fixedEvdevOf(uint32_t keysym) {
  for (const Key& k : platform::KEYS)
    if (k.keysym == keysym) return k.evdev;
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
  auto context = compileContext();
  if (!context) return std::nullopt;
  std::string text = composeText(placed);
  std::unique_ptr<xkb_keymap, KeymapFree> compiled(xkb_keymap_new_from_string(
      context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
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
