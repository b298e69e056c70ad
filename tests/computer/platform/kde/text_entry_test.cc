// SPDX-License-Identifier: MIT
// The choice between keys and the clipboard for a run of text, and its UTF-8 form.
#include "computer/platform/kde/text_entry.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

namespace computer::kde {
namespace {

LayoutKeys usKeys() {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::optional<LayoutKeys> keys = LayoutKeys::fromKeymap(text, 0);
  free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return *keys;
}

TEST(TextEntry, TextOfTheLayoutGoesAsKeysAnythingElseNot) {
  const LayoutKeys keys = usKeys();
  auto strokes = strokesFor({U'H', U'i', U'!', U'\n', U'\t'}, keys);
  ASSERT_TRUE(strokes);
  EXPECT_EQ(*strokes, (std::vector<Stroke>{{{KEY_LEFTSHIFT}, KEY_H},
                                           {{}, KEY_I},
                                           {{KEY_LEFTSHIFT}, KEY_1},
                                           {{}, KEY_ENTER},
                                           {{}, KEY_TAB}}));
  EXPECT_EQ(strokesFor({}, keys), std::vector<Stroke>{});
  // One character beyond the layout sends the whole run through the clipboard.
  EXPECT_FALSE(strokesFor({U'c', U'a', U'f', U'\u00e9'}, keys));
  EXPECT_FALSE(strokesFor({U'a', U'\U0001F600'}, keys));
}

TEST(TextEntry, Utf8OfEveryPlane) {
  EXPECT_EQ(utf8Of({U'a', U'\u00e9', U'\u65e5', U'\U0001F600', U'\n'}),
            "a\u00e9\u65e5\U0001F600\n");
  EXPECT_EQ(utf8Of({}), "");
}

}  // namespace
}  // namespace computer::kde
