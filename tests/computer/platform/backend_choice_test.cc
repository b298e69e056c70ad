// SPDX-License-Identifier: MIT
// The rules that pick the program's backend: the override, then the first usable
// candidate, then the first present one, then the last. The candidates here mirror the
// program's list, with what each desktop offers read from the test's environment.
#include "computer/platform/backend_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/computer_standin.h"

namespace computer::platform {
namespace {

using Vars = std::map<std::string, std::string>;

Environment environmentOf(const Vars& vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

bool set(const Environment& env, const char* name) { return env(name).has_value(); }

// What the session behind WAYLAND_DISPLAY offers, told by a variable of the test's own.
bool offers(const Environment& env, const char* what) {
  return set(env, "WAYLAND_DISPLAY") && env("TEST_WAYLAND_OFFERS") == what;
}

std::unique_ptr<Backend> noBackend() { return nullptr; }

// The program's order: GNOME, KDE, wlroots, X11.
const Candidate DESKTOPS[] = {
    {"gnome", "", [](const Environment& env) { return offers(env, "mutter"); },
     [](const Environment&) { return false; }, noBackend},
    {"kde", "", [](const Environment& env) { return offers(env, "kwin"); },
     [](const Environment&) { return false; }, noBackend},
    {"wlroots", "wayland", [](const Environment& env) { return offers(env, "wlroots"); },
     [](const Environment& env) { return set(env, "WAYLAND_DISPLAY"); }, noBackend},
    {"x11", "", [](const Environment& env) { return set(env, "DISPLAY"); },
     [](const Environment& env) { return set(env, "DISPLAY"); }, noBackend},
};

TEST(BackendChoiceTest, FollowsTheEnvironmentAndTheOverride) {
  struct Case {
    const char* what;
    Vars vars;
    const char* chosen;
  } cases[] = {
      {"neither variable: X11, which reports no display", {}, "x11"},
      {"X11 only", {{"DISPLAY", ":1"}}, "x11"},
      {"Wayland only, wlroots compositor",
       {{"WAYLAND_DISPLAY", "w"}, {"TEST_WAYLAND_OFFERS", "wlroots"}}, "wlroots"},
      {"Wayland only, compositor without screencopy", {{"WAYLAND_DISPLAY", "w"}}, "wlroots"},
      {"both, wlroots compositor",
       {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":1"}, {"TEST_WAYLAND_OFFERS", "wlroots"}},
       "wlroots"},
      {"both, compositor lacks the globals: XWayland",
       {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":1"}}, "x11"},
      {"GNOME with Xwayland: GNOME",
       {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":1"}, {"TEST_WAYLAND_OFFERS", "mutter"}},
       "gnome"},
      {"GNOME without Xwayland", {{"WAYLAND_DISPLAY", "w"}, {"TEST_WAYLAND_OFFERS", "mutter"}},
       "gnome"},
      {"KDE with Xwayland: KDE",
       {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":1"}, {"TEST_WAYLAND_OFFERS", "kwin"}}, "kde"},
      {"KDE without Xwayland", {{"WAYLAND_DISPLAY", "w"}, {"TEST_WAYLAND_OFFERS", "kwin"}},
       "kde"},
      {"override x11 under KDE",
       {{"KESTROVAN_BACKEND", "x11"}, {"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":1"},
        {"TEST_WAYLAND_OFFERS", "kwin"}},
       "x11"},
      {"override x11 under GNOME",
       {{"KESTROVAN_BACKEND", "x11"}, {"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":1"},
        {"TEST_WAYLAND_OFFERS", "mutter"}},
       "x11"},
      {"override by the older name of wlroots",
       {{"KESTROVAN_BACKEND", "wayland"}, {"DISPLAY", ":1"}}, "wlroots"},
      {"override gnome although nothing offers it", {{"KESTROVAN_BACKEND", "gnome"}}, "gnome"},
      {"unknown override is ignored",
       {{"KESTROVAN_BACKEND", "portal"}, {"WAYLAND_DISPLAY", "w"},
        {"TEST_WAYLAND_OFFERS", "wlroots"}},
       "wlroots"},
      {"override is case-sensitive", {{"KESTROVAN_BACKEND", "X11"}, {"WAYLAND_DISPLAY", "w"}},
       "wlroots"},
      {"empty override is ignored", {{"KESTROVAN_BACKEND", ""}, {"DISPLAY", ":1"}}, "x11"},
  };
  for (const Case& c : cases) {
    const Candidate* chosen = chooseBackend(DESKTOPS, environmentOf(c.vars));
    ASSERT_NE(chosen, nullptr) << c.what;
    EXPECT_EQ(chosen->name, c.chosen) << c.what;
  }
  EXPECT_EQ(chooseBackend({}, environmentOf({})), nullptr);
}

TEST(BackendChoiceTest, ProbesOnlyUntilACandidateIsUsable) {
  static std::vector<std::string> asked;
  asked.clear();
  const Candidate list[] = {
      {"first", "", [](const Environment&) { asked.push_back("first"); return false; },
       [](const Environment&) { return false; }, noBackend},
      {"second", "", [](const Environment&) { asked.push_back("second"); return true; },
       [](const Environment&) { return false; }, noBackend},
      {"third", "", [](const Environment&) { asked.push_back("third"); return true; },
       [](const Environment&) { return false; }, noBackend},
  };
  EXPECT_EQ(chooseBackend(list, environmentOf({}))->name, "second");
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "second"}));
  asked.clear();
  EXPECT_EQ(chooseBackend(list, environmentOf({{"KESTROVAN_BACKEND", "third"}}))->name, "third");
  EXPECT_TRUE(asked.empty()) << "a forced backend needs no probe";
}

// A third desktop joins with one row: its backend is made by the list and serves the
// core like any other.
TEST(BackendChoiceTest, ANewDesktopIsOneMoreCandidate) {
  const Candidate list[] = {
      {"recorder", "", [](const Environment& env) { return set(env, "RECORDER"); },
       [](const Environment&) { return false; },
       []() -> std::unique_ptr<Backend> { return std::make_unique<standin::StandinBackend>(); }},
      DESKTOPS[2],
      DESKTOPS[3],
  };
  const Candidate* chosen =
      chooseBackend(list, environmentOf({{"RECORDER", "1"}, {"DISPLAY", ":1"}}));
  ASSERT_EQ(chosen->name, "recorder");
  std::unique_ptr<Backend> backend = chosen->make();
  auto* recorder = dynamic_cast<standin::StandinBackend*>(backend.get());
  ASSERT_NE(recorder, nullptr);
  backend->open();
  backend->postEvent(KeyEvent{36, true, 0});
  backend->close();
  EXPECT_EQ(recorder->opens, 1);
  EXPECT_EQ(recorder->closes, 1);
  EXPECT_EQ(recorder->system.posted.size(), 1u);
}

TEST(BackendChoiceTest, TheProgramTriesItsDesktopsInOrder) {
  std::vector<std::string_view> names;
  for (const Candidate& c : desktopCandidates()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"gnome", "kde", "wlroots", "x11"}));
  EXPECT_EQ(desktopCandidates().back().name, "x11") << "the last resort reports no display";
}

}  // namespace
}  // namespace computer::platform
