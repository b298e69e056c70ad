// The XKB keymaps that the Wayland backend uploads to its virtual keyboard: the US keys
// of the key tables and the modifiers at fixed places, plus one key per text keysym.
// Pure functions, any thread; a Keymap owns its text, a KeymapFile owns its descriptor.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "computer/platform/keys.h"

namespace computer::wayland {

using platform::Key;
using platform::ModifierKey;

// The keysym that types one code point: line feed and carriage return are Return, tab
// is Tab, backspace, escape and delete their keys; other control characters,
// surrogates and non-characters beyond Unicode have none (0).
uint32_t keysymOfCodePoint(char32_t codePoint);

// The Linux event code of a fixed key whose unshifted keysym is `keysym`, if any:
// text typed through such a key needs no keymap change.
std::optional<uint32_t> fixedEvdevOf(uint32_t keysym);

// How many text keysyms one keymap holds besides its fixed keys: every key code of the
// X range (8-255) that the fixed keys leave free, so that X clients read it too.
size_t textKeyCapacity();

// One compiled and serialised keymap.
struct Keymap {
  std::string text;                              // standalone XKB text, no NUL
  std::map<uint32_t, uint32_t> textKeys;         // text keysym -> Linux event code
  std::vector<uint32_t> textOrder;               // the text keysyms, in placing order
  std::map<uint64_t, uint32_t> modifierMasks;    // KEY_FLAG_* -> mask of that modifier
};

// Composes a keymap of the fixed keys and one single-level key per keysym of
// `textKeysyms` (duplicates and fixed keysyms are placed once; at most
// textKeyCapacity() of them), compiles it with xkbcommon and serialises the result.
// nullopt when xkbcommon refuses it or there are too many keysyms.
std::optional<Keymap> buildKeymap(const std::vector<uint32_t>& textKeysyms);

// The keysyms of the next keymap when `upcoming[from..]` must be typed: the distinct
// keysyms of the upcoming text that no fixed key types, in order of first use and as
// many as fit, followed by those of `current` (most recently placed first) while room
// remains, so that text typed shortly before does not force another change.
std::vector<uint32_t> nextTextKeysyms(const std::vector<uint32_t>& upcoming, size_t from,
                                      const std::vector<uint32_t>& current);

// A sealed, read-only in-memory file holding a keymap text and its final NUL, ready to
// be handed to the compositor. The descriptor is closed when the value is dropped.
class KeymapFile {
 public:
  KeymapFile() = default;
  KeymapFile(int fd, uint32_t size) : fd_(fd), size_(size) {}
  KeymapFile(KeymapFile&& other) noexcept;
  KeymapFile& operator=(KeymapFile&& other) noexcept;
  KeymapFile(const KeymapFile&) = delete;
  KeymapFile& operator=(const KeymapFile&) = delete;
  ~KeymapFile();

  int fd() const { return fd_; }
  uint32_t size() const { return size_; }  // bytes, the NUL included
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  uint32_t size_ = 0;
};

// The text in a sealed memory file; an empty value when the file cannot be made.
KeymapFile shareKeymap(const std::string& text);

}  // namespace computer::wayland
