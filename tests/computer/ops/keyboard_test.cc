// SPDX-License-Identifier: MIT
// The "key" op over the stand-in: gates, chord parsing with its exact messages, and the
// chunking of typed text into user-perceived characters.
#include "computer/ops/keyboard.h"

#include <unicode/unistr.h>

#include "computer/ops/key_tables.h"
#include "tests/computer/ops/input_fixture.h"

namespace computer {
namespace {

using namespace std::string_literals;

class KeyTest : public InputTest {
 protected:
  Json press(const std::string& chord) {
    return {{"op", "key"}, {"action", "press"}, {"keys", chord}};
  }
};

TEST_F(KeyTest, TablesHoldTheirEntriesOnce) {
  EXPECT_EQ(KEYCODES.size(), 29u);
  EXPECT_EQ(CHORD_KEYCODES.size(), 47u);
  for (const auto& k : CHORD_KEYCODES) {
    EXPECT_EQ(k.name.size(), 1u);
    EXPECT_FALSE(lookupKey(KEYCODES, k.name)) << k.name;
  }
}

TEST_F(KeyTest, GatesRunInOrder) {
  auto& s = backend.system;
  s.trusted = false;
  s.secureInput = true;
  expectRefused({{"op", "key"}, {"action", "nonsense"}},
                "Accessibility permission has not been granted to Kestrovan.");
  s.trusted = true;
  const std::string secure =
      "A password field has secure input active; the system discards synthesized keystrokes.";
  expectRefused(press("tab"), secure);
  expectRefused({{"op", "key"}, {"action", "nonsense"}}, secure);
  s.secureInput = false;
  for (const Json& action : {Json(nullptr), Json("Type"), Json(""), Json(1), Json("PRESS")}) {
    Json request{{"op", "key"}, {"text", "x"}};
    if (!action.is_null()) request["action"] = action;
    expectRefused(request, "unknown key action");
  }
}

TEST_F(KeyTest, ChordsPostOneKeyWithTheirFlags) {
  struct Case {
    std::string chord;
    uint16_t code;
    uint64_t flags;
  } cases[] = {
      {"Cmd+Shift+T", 17, FLAG_COMMAND | FLAG_SHIFT},
      {"A", 0, 0},
      {"a", 0, 0},
      {"ctrl+ctrl+a", 0, FLAG_CONTROL},
      {"fn+f1", 122, FLAG_SECONDARY_FN},
      {"enter", 36, 0},
      {"return", 36, 0},
      {"+cmd+c+", 8, FLAG_COMMAND},
      {"command+meta+super+z", 6, FLAG_COMMAND},
      {"control+alt+option+opt+delete", 51, FLAG_CONTROL | FLAG_ALTERNATE},
      {"function+shift+F12", 111, FLAG_SECONDARY_FN | FLAG_SHIFT},
      {"CTRL+ESC", 53, FLAG_CONTROL},
      {"alt+\\", 42, FLAG_ALTERNATE},
      {"cmd+`", 50, FLAG_COMMAND},
      {"shift+=", 24, FLAG_SHIFT},
      {"ForwardDelete", 117, 0},
      {"pagedown", 121, 0},
      {"9", 25, 0},
  };
  for (const Case& c : cases) {
    posted().clear();
    expectOk(press(c.chord));
    EXPECT_EQ(posted(), (std::vector<Posted>{key(c.code, true, c.flags),
                                             key(c.code, false, c.flags)}))
        << c.chord;
  }
}

TEST_F(KeyTest, BadChordsPostNothingAndSayWhy) {
  struct Case {
    std::string chord, error;
  } cases[] = {
      {"", "empty key combination"},
      {"+", "empty key combination"},
      {"++", "empty key combination"},
      {"cmd + c", "unknown modifier \"cmd \" in \"cmd + c\""},
      {"CTRL+FOO", "unknown key \"foo\" in \"CTRL+FOO\""},
      {"foo+bar", "unknown modifier \"foo\" in \"foo+bar\""},
      {"shift", "unknown key \"shift\" in \"shift\""},
      {"cmd++", "unknown key \"cmd\" in \"cmd++\""},
      {" a", "unknown key \" a\" in \" a\""},
      {"cmd+aa", "unknown key \"aa\" in \"cmd+aa\""},
      {"Shift+É", "unknown key \"é\" in \"Shift+É\""},
      // İ lower-cases to i and a combining dot: two code points, no key.
      {"cmd+\xC4\xB0", "unknown key \"i\xCC\x87\" in \"cmd+\xC4\xB0\""},
      {"\xC4\xB0+a", "unknown modifier \"i\xCC\x87\" in \"\xC4\xB0+a\""},
      {"cmd+shift", "unknown key \"shift\" in \"cmd+shift\""},
      {"a+cmd", "unknown modifier \"a\" in \"a+cmd\""},
      // A NUL character stays in the text, key and chord alike.
      {"ctrl+x\0y"s, "unknown key \"x\0y\" in \"ctrl+x\0y\""s},
      {"x\0+a"s, "unknown modifier \"x\0\" in \"x\0+a\""s},
  };
  for (const Case& c : cases) expectRefused(press(c.chord), c.error);
  Json missing{{"op", "key"}, {"action", "press"}, {"keys", 5}};
  expectRefused(missing, "empty key combination");

  // Event creation failing: nothing posted either.
  backend.system.eventBudget = 1;
  expectRefused(press("cmd+c"), "could not create a key event");
}

TEST_F(KeyTest, TextTravelsInChunksOfTwentyCharacters) {
  std::string letters;
  for (int i = 0; i < 45; ++i) letters.push_back(static_cast<char>('a' + i % 26));
  expectOk({{"op", "key"}, {"action", "type"}, {"text", letters}});
  std::u16string u(letters.begin(), letters.end());
  std::vector<Posted> expected;
  for (auto [from, n] : {std::pair{0, 20}, {20, 20}, {40, 5}}) {
    std::u16string chunk = u.substr(from, n);
    expected.push_back(text(chunk));
    expected.push_back(pause(6000));
  }
  EXPECT_EQ(posted(), expected);

  for (const Json& empty : {Json(""), Json(nullptr), Json(7)}) {
    posted().clear();
    Json request{{"op", "key"}, {"action", "type"}};
    if (!empty.is_null()) request["text"] = empty;
    expectOk(request);
    EXPECT_TRUE(posted().empty()) << request.dump();
  }
}

TEST_F(KeyTest, ClustersOfSeveralCodePointsCountAsOneCharacter) {
  const std::u16string family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 8 units
  const std::u16string flag = u"\U0001F1EB\U0001F1F7";                          // 4 units
  const std::u16string accent = u"e\u0301";                                     // 2 units
  struct Case {
    std::u16string text;
    std::vector<std::u16string> chunks;
  } cases[] = {
      {family + std::u16string(19, u'x') + flag,
       {family + std::u16string(19, u'x'), flag}},
      {std::u16string(19, u'x') + accent + accent, {std::u16string(19, u'x') + accent, accent}},
      {flag + flag + flag, {flag + flag + flag}},
      {u"\r\n" + std::u16string(19, u'y') + u"\r\nz", {u"\r\n" + std::u16string(19, u'y'),
                                                        u"\r\nz"}},
  };
  for (const Case& c : cases) {
    std::string utf8;
    icu::UnicodeString(c.text.data(), static_cast<int32_t>(c.text.size())).toUTF8String(utf8);
    EXPECT_EQ(textChunks(utf8), c.chunks) << utf8;
  }
  // One text event carries the whole chunk, even past 20 code units.
  expectOk({{"op", "key"}, {"action", "type"}, {"text", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"}});
  EXPECT_EQ(posted(),
            (std::vector<Posted>{text(u"\U0001F468\u200D\U0001F469"), pause(6000)}));
}

TEST_F(KeyTest, ABackendWithoutARunLimitGetsEachTextWhole) {
  backend.system.textRunCharacters = 0;
  const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC";  // two CJK characters
  std::string typed;
  for (int i = 0; i < 30; ++i) typed += cjk;
  expectOk({{"op", "key"}, {"action", "type"}, {"text", typed}});
  std::u16string whole;
  for (int i = 0; i < 30; ++i) whole += u"\u65E5\u672C";
  EXPECT_EQ(posted(), (std::vector<Posted>{text(whole), pause(6000)}));
  EXPECT_TRUE(textChunks("", 0).empty());
}

TEST_F(KeyTest, AFailingChunkKeepsTheChunksBeforeIt) {
  backend.system.eventBudget = 1;  // the first chunk, then nothing more
  Json a = answer({{"op", "key"}, {"action", "type"}, {"text", std::string(30, 'q')}});
  EXPECT_EQ(a["error"], "could not create a key event");
  EXPECT_EQ(posted(), (std::vector<Posted>{text(std::u16string(20, u'q')), pause(6000)}));
}

}  // namespace
}  // namespace computer
