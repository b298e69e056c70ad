// The Wayland backend's keymaps, compiled back with xkbcommon the way a client reads
// them: every keysym types its own text, fixed keys sit at their US places, the
// modifier masks are the ones the map defines, and the shared file holds the text.
#include "computer/platform/wayland/wayland_keymap.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <fcntl.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <set>

#include "computer/platform/backend.h"

namespace computer::wayland {
namespace {

struct Client {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;

  explicit Client(const std::string& text) {
    keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap) state = xkb_state_new(keymap);
  }
  ~Client() {
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }
  std::string utf8(uint32_t evdev) {
    char buf[64];
    xkb_state_key_get_utf8(state, evdev + 8, buf, sizeof buf);
    return buf;
  }
  xkb_keysym_t sym(uint32_t evdev) { return xkb_state_key_get_one_sym(state, evdev + 8); }
};

std::u32string codePoints(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = utf8[i];
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Text a client reconstructs from the keys the backend would press for `text`.
std::string typedBack(const std::string& text) {
  std::vector<uint32_t> keysyms;
  for (char32_t cp : codePoints(text)) keysyms.push_back(keysymOfCodePoint(cp));
  auto keymap = buildKeymap(keysyms);
  if (!keymap) return "<no keymap>";
  Client client(keymap->text);
  if (!client.state) return "<client refused the keymap>";
  std::string out;
  for (uint32_t keysym : keysyms) {
    auto fixed = fixedEvdevOf(keysym);
    uint32_t evdev = fixed ? *fixed : keymap->textKeys.at(keysym);
    out += client.utf8(evdev);
  }
  return out;
}

TEST(WaylandKeymap, EveryKindOfTextTypesBackExactly) {
  const char* texts[] = {
      "Hello, World! 0123456789 ~`!@#$%^&*()_+-=[]{}|\\;:'\",.<>/?",
      "caf\u00e9 na\u00efve \u00fcber Stra\u00dfe \u00c5ngstr\u00f6m \u0141\u00f3d\u017a",
      "\u2190\u2192\u2191\u2193 \u20ac \u00a3",
      "\u65e5\u672c\u8a9e\u3068\u4e2d\u6587 \ud55c\uad6d\uc5b4",
      "\U0001F469\u200D\U0001F4BB \U0001F44D\U0001F3FD \U0001F1EB\U0001F1F7 \u2764\uFE0F",
      "e\u0301 a\u0308\u0304 \u0915\u094D\u0937",  // combining marks, a conjunct
  };
  for (const char* text : texts) EXPECT_EQ(typedBack(text), text);
}

TEST(WaylandKeymap, FixedKeysSitAtTheirUsPlacesWithShiftedLevels) {
  auto keymap = buildKeymap({});
  ASSERT_TRUE(keymap);
  Client client(keymap->text);
  ASSERT_TRUE(client.state);
  struct Case {
    uint16_t keyCode;
    uint32_t evdev;
    xkb_keysym_t base, shifted;
  } cases[] = {
      {0, KEY_A, XKB_KEY_a, XKB_KEY_A},          {17, KEY_T, XKB_KEY_t, XKB_KEY_T},
      {18, KEY_1, XKB_KEY_1, XKB_KEY_exclam},     {42, KEY_BACKSLASH, XKB_KEY_backslash, XKB_KEY_bar},
      {36, KEY_ENTER, XKB_KEY_Return, XKB_KEY_Return}, {123, KEY_LEFT, XKB_KEY_Left, XKB_KEY_Left},
      {111, KEY_F12, XKB_KEY_F12, XKB_KEY_F12},   {117, KEY_DELETE, XKB_KEY_Delete, XKB_KEY_Delete},
  };
  xkb_mod_mask_t shift = keymap->modifierMasks.at(platform::KEY_FLAG_SHIFT);
  for (const Case& c : cases) {
    auto key = platform::keyByCode(c.keyCode);
    ASSERT_TRUE(key) << c.keyCode;
    EXPECT_EQ(key->evdev, c.evdev) << c.keyCode;
    xkb_state_update_mask(client.state, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(client.sym(c.evdev), c.base) << c.keyCode;
    xkb_state_update_mask(client.state, shift, 0, 0, 0, 0, 0);
    EXPECT_EQ(client.sym(c.evdev), c.shifted) << c.keyCode;
  }
  EXPECT_FALSE(platform::keyByCode(1000));
}

TEST(WaylandKeymap, ModifierMasksAreTheClientsModifiers) {
  auto keymap = buildKeymap({});
  ASSERT_TRUE(keymap);
  Client client(keymap->text);
  ASSERT_TRUE(client.state);
  struct Case {
    uint64_t flag;
    const char* name;
    xkb_keysym_t keysym;
  } cases[] = {
      {platform::KEY_FLAG_SHIFT, XKB_MOD_NAME_SHIFT, XKB_KEY_Shift_L},
      {platform::KEY_FLAG_CONTROL, XKB_MOD_NAME_CTRL, XKB_KEY_Control_L},
      {platform::KEY_FLAG_ALTERNATE, XKB_MOD_NAME_ALT, XKB_KEY_Alt_L},
      {platform::KEY_FLAG_COMMAND, XKB_MOD_NAME_LOGO, XKB_KEY_Super_L},
  };
  ASSERT_EQ(platform::MODIFIER_KEYS.size(), 4u);
  for (const Case& c : cases) {
    xkb_state_update_mask(client.state, keymap->modifierMasks.at(c.flag), 0, 0, 0, 0, 0);
    EXPECT_EQ(xkb_state_mod_name_is_active(client.state, c.name, XKB_STATE_MODS_EFFECTIVE), 1)
        << c.name;
    int others = 0;
    for (const Case& o : cases)
      others += xkb_state_mod_name_is_active(client.state, o.name, XKB_STATE_MODS_EFFECTIVE);
    EXPECT_EQ(others, 1) << c.name;
    bool found = false;
    for (const ModifierKey& m : platform::MODIFIER_KEYS)
      if (m.flag == c.flag) {
        found = true;
        EXPECT_EQ(client.sym(m.evdev), c.keysym) << c.name;
        // Pressing the key itself sets the same modifier in a client that tracks keys.
        xkb_state* fresh = xkb_state_new(client.keymap);
        xkb_state_update_key(fresh, m.evdev + 8, XKB_KEY_DOWN);
        EXPECT_EQ(xkb_state_serialize_mods(fresh, XKB_STATE_MODS_DEPRESSED),
                  keymap->modifierMasks.at(c.flag))
            << c.name;
        xkb_state_unref(fresh);
      }
    EXPECT_TRUE(found) << c.name;
  }
  // The command modifier comes first and shift last: the pressing order of a chord.
  EXPECT_EQ(platform::MODIFIER_KEYS.front().flag, platform::KEY_FLAG_COMMAND);
  EXPECT_EQ(platform::MODIFIER_KEYS.back().flag, platform::KEY_FLAG_SHIFT);
}

TEST(WaylandKeymap, ControlCharactersAndFixedKeysNeedNoTextKey) {
  struct Case {
    char32_t cp;
    xkb_keysym_t keysym;
  } cases[] = {
      {U'\n', XKB_KEY_Return}, {U'\r', XKB_KEY_Return}, {U'\t', XKB_KEY_Tab},
      {0x1B, XKB_KEY_Escape},  {0x7F, XKB_KEY_Delete},   {0x01, 0},
      {0x85, 0},               {0xD800, 0},             {0x110000, 0},
      {U'a', XKB_KEY_a},       {U'A', XKB_KEY_A},       {0xE9, XKB_KEY_eacute},
      {0x65E5, 0x10065E5},     {0x1F469, 0x101F469},
  };
  for (const Case& c : cases) EXPECT_EQ(keysymOfCodePoint(c.cp), c.keysym) << int(c.cp);
  auto keymap = buildKeymap({XKB_KEY_a, XKB_KEY_Return, XKB_KEY_space, XKB_KEY_A, XKB_KEY_A});
  ASSERT_TRUE(keymap);
  EXPECT_EQ(keymap->textOrder, std::vector<uint32_t>{XKB_KEY_A});
}

TEST(WaylandKeymap, CapacityIsTheFreeXKeyCodes) {
  size_t capacity = textKeyCapacity();
  EXPECT_GE(capacity, 150u);
  std::vector<uint32_t> keysyms;
  for (uint32_t i = 0; i < capacity; ++i) keysyms.push_back(0x1004E00 + i);
  auto full = buildKeymap(keysyms);
  ASSERT_TRUE(full);
  std::set<uint32_t> codes;
  for (auto [keysym, evdev] : full->textKeys) {
    EXPECT_LE(evdev + 8, 255u);
    EXPECT_FALSE(platform::keyByCode(0) && evdev == platform::keyByCode(0)->evdev);
    codes.insert(evdev);
  }
  EXPECT_EQ(codes.size(), capacity);
  Client client(full->text);
  ASSERT_TRUE(client.state);
  EXPECT_EQ(client.sym(full->textKeys.at(0x1004E00 + capacity - 1)), 0x1004E00 + capacity - 1);
  keysyms.push_back(0x1009FFF);
  EXPECT_FALSE(buildKeymap(keysyms));
}

TEST(WaylandKeymap, NextKeymapPutsUpcomingTextFirstThenRecentKeys) {
  size_t capacity = textKeyCapacity();
  // Upcoming text: fixed keysyms are skipped, repeats count once, order of first use.
  std::vector<uint32_t> upcoming = {XKB_KEY_a, 0x1000001, 0x1000002, 0x1000001, XKB_KEY_A};
  std::vector<uint32_t> current = {0x1000100, 0x1000101, 0x1000002};
  EXPECT_EQ(nextTextKeysyms(upcoming, 1, current),
            (std::vector<uint32_t>{0x1000001, 0x1000002, XKB_KEY_A, 0x1000101, 0x1000100}));
  EXPECT_EQ(nextTextKeysyms(upcoming, 3, {}), (std::vector<uint32_t>{0x1000001, XKB_KEY_A}));
  // More distinct upcoming keysyms than fit: the first `capacity` of them.
  std::vector<uint32_t> many;
  for (uint32_t i = 0; i < capacity + 10; ++i) many.push_back(0x1010000 + i);
  auto next = nextTextKeysyms(many, 0, current);
  ASSERT_EQ(next.size(), capacity);
  EXPECT_EQ(next.back(), 0x1010000 + capacity - 1);
}

TEST(WaylandKeymap, SharedFileIsSealedAndHoldsTheTextWithItsNul) {
  std::string text = "xkb_keymap { };";
  KeymapFile file = shareKeymap(text);
  ASSERT_TRUE(file);
  EXPECT_EQ(file.size(), text.size() + 1);
  int seals = fcntl(file.fd(), F_GET_SEALS);
  EXPECT_TRUE(seals & F_SEAL_WRITE);
  EXPECT_TRUE(seals & F_SEAL_SHRINK);
  EXPECT_TRUE(seals & F_SEAL_SEAL);
  EXPECT_LT(::write(file.fd(), "x", 1), 0);
  void* map = mmap(nullptr, file.size(), PROT_READ, MAP_PRIVATE, file.fd(), 0);
  ASSERT_NE(map, MAP_FAILED);
  EXPECT_EQ(std::string(static_cast<const char*>(map), file.size()), text + '\0');
  munmap(map, file.size());
  KeymapFile moved = std::move(file);
  EXPECT_FALSE(file);
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace computer::wayland
