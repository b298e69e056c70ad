// SPDX-License-Identifier: MIT
// Which keys of a layout type which characters, read from keymaps compiled the way KWin
// sends them: US, German (third level on AltGr) and a two-layout map.
#include "computer/platform/kde/layout_keys.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <string>

namespace computer::kde {
namespace {

std::string keymapText(const char* layout, const char* variant = "") {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string out = text;
  free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return out;
}

TEST(LayoutKeys, UsLayoutTypesAsciiWithShiftWhereNeeded) {
  auto keys = LayoutKeys::fromKeymap(keymapText("us"), 0);
  ASSERT_TRUE(keys);
  struct Case {
    char32_t point;
    Stroke stroke;
  } cases[] = {
      {U'a', {{}, KEY_A}},
      {U'A', {{KEY_LEFTSHIFT}, KEY_A}},
      {U'1', {{}, KEY_1}},
      {U'!', {{KEY_LEFTSHIFT}, KEY_1}},
      {U' ', {{}, KEY_SPACE}},
      {U'~', {{KEY_LEFTSHIFT}, KEY_GRAVE}},
      {U'\t', {{}, KEY_TAB}},
      {U'\n', {{}, KEY_ENTER}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(uint32_t(c.point));
    EXPECT_EQ(keys->strokeFor(c.point), c.stroke);
  }
  for (char32_t none : {U'\u00e9', U'\u65e5', U'\U0001F600', U'\u0301'})
    EXPECT_FALSE(keys->strokeFor(none)) << uint32_t(none);
  EXPECT_EQ(keys->controlKey(), KEY_LEFTCTRL);
  EXPECT_EQ(keys->keyOfKeysym(XKB_KEY_v), KEY_V);
}

TEST(LayoutKeys, ThirdLevelCharactersNeedAltGr) {
  auto keys = LayoutKeys::fromKeymap(keymapText("de"), 0);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->strokeFor(U'\u00e4'), (Stroke{{}, KEY_APOSTROPHE}));
  EXPECT_EQ(keys->strokeFor(U'z'), (Stroke{{}, KEY_Y}));
  std::optional<Stroke> at = keys->strokeFor(U'@');
  ASSERT_TRUE(at);
  EXPECT_EQ(at->key, KEY_Q);
  ASSERT_EQ(at->modifiers.size(), 1u);
  EXPECT_EQ(at->modifiers[0], keys->keyOfKeysym(XKB_KEY_ISO_Level3_Shift)) << "AltGr";
  // Dead keys type nothing on their own.
  EXPECT_FALSE(keys->strokeFor(U'\u00b4'));
}

TEST(LayoutKeys, TheActiveLayoutOfSeveralIsRead) {
  const std::string both = keymapText("us,ru");
  auto us = LayoutKeys::fromKeymap(both, 0);
  auto ru = LayoutKeys::fromKeymap(both, 1);
  ASSERT_TRUE(us && ru);
  EXPECT_EQ(us->strokeFor(U'q'), (Stroke{{}, KEY_Q}));
  EXPECT_FALSE(us->strokeFor(U'\u0439'));
  EXPECT_EQ(ru->strokeFor(U'\u0439'), (Stroke{{}, KEY_Q}));
  // A layout index past the end reads the first.
  auto past = LayoutKeys::fromKeymap(both, 7);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->strokeFor(U'q'), (Stroke{{}, KEY_Q}));
}

TEST(LayoutKeys, TextThatIsNoKeymapIsRefused) {
  EXPECT_FALSE(LayoutKeys::fromKeymap("", 0));
  EXPECT_FALSE(LayoutKeys::fromKeymap("xkb_keymap { nonsense", 0));
}

}  // namespace
}  // namespace computer::kde
