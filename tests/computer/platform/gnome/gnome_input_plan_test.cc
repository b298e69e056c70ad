// SPDX-License-Identifier: MIT
// Typing plans over real keymaps compiled by xkbcommon: which characters go as keysyms
// of the layout and which through the input-method engine, in order and in whole runs.
#include "computer/platform/gnome/gnome_input_plan.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace {

using computer::gnome::TextRun;

std::set<uint32_t> layoutOf(const char* layouts, uint32_t index) {
  std::unique_ptr<xkb_context, void (*)(xkb_context*)> ctx(
      xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
  xkb_rule_names names = {"evdev", "pc105", layouts, "", ""};
  std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> map(
      xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  EXPECT_TRUE(map) << layouts;
  return map ? computer::gnome::typeableKeysyms(map.get(), index) : std::set<uint32_t>{};
}

// A run written as "k:" and its keysyms in hex, or "e:" and its text.
std::string describe(const std::vector<TextRun>& runs) {
  std::string out;
  for (const auto& r : runs) {
    if (!out.empty()) out += " | ";
    if (r.kind == TextRun::Kind::Engine) {
      out += "e:" + r.utf8;
    } else {
      out += "k:";
      for (size_t i = 0; i < r.keysyms.size(); ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%x", i ? "," : "", r.keysyms[i]);
        out += buf;
      }
    }
  }
  return out;
}

TEST(GnomeInputPlan, SplitsTextIntoLayoutKeysymsAndEngineRuns) {
  struct Case {
    const char* layouts;
    uint32_t index;
    std::u16string text;
    std::string runs;
  } cases[] = {
      {"us", 0, u"aB 1!", "k:61,42,20,31,21"},
      {"us", 0, u"caf\u00e9!", "k:63,61,66 | e:\u00e9 | k:21"},
      // A combining mark after a base letter of the layout.
      {"us", 0, u"e\u0301", "k:65 | e:\u0301"},
      {"us", 0, u"\u65e5\u672c\n\u8a9e\t", "e:\u65e5\u672c | k:ff0d | e:\u8a9e | k:ff09"},
      {"us", 0, u"\r\n\r", "k:ff0d,ff0d"},
      {"us", 0, u"\x01\x1b\x08\x7f", "k:ff1b,ff08,ffff"},
      // A surrogate pair is one character; halves alone type nothing.
      {"us", 0, u"\U0001F600\xd800x\xdc00", "e:\U0001F600 | k:78"},
      {"us", 0, u"a\ufffe\ufdd0b", "k:61,62"},
      // Letters of the layout, on the plain and Shift levels.
      {"fr", 0, u"\u00e9\u00e0q", "k:e9,e0,71"},
      {"de", 0, u"\u00c4\u00df", "k:c4,df"},
      // The at sign sits on AltGr in de, a level mutter does not press: the engine.
      {"de", 0, u"5@", "k:35 | e:@"},
      // The second layout of a keymap: Cyrillic keys, Latin letters through the engine.
      {"us,ru", 1, u"\u0434a", "k:6c4 | e:a"},
      {"us,ru", 0, u"\u0434a", "e:\u0434 | k:61"},
      {"us", 0, u"", ""},
  };
  for (const auto& c : cases) {
    auto layout = layoutOf(c.layouts, c.index);
    EXPECT_EQ(describe(computer::gnome::planText(c.text, layout)), c.runs) << c.layouts;
  }
}

TEST(GnomeInputPlan, TheLayoutsKeysymsAreThoseOfItsFirstTwoLevels) {
  auto us = layoutOf("us", 0);
  for (uint32_t sym : {XKB_KEY_a, XKB_KEY_A, XKB_KEY_space, XKB_KEY_Return, XKB_KEY_Tab,
                       XKB_KEY_BackSpace, XKB_KEY_asciitilde, XKB_KEY_Shift_L})
    EXPECT_TRUE(us.count(sym)) << std::hex << sym;
  for (uint32_t sym : {XKB_KEY_eacute, XKB_KEY_ssharp, XKB_KEY_Cyrillic_de})
    EXPECT_FALSE(us.count(sym)) << std::hex << sym;
}

}  // namespace
