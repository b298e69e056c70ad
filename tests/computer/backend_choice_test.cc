// The rules that pick the program's backend from its environment, as one table.
#include <gtest/gtest.h>

#include "computer/platform/backend.h"

namespace computer::platform {
namespace {

struct Case {
  const char* what;
  BackendFacts facts;
  BackendKind chosen;
  bool probes;  // whether the choice waits on reaching the compositor
};

const std::optional<std::string> NONE;

TEST(BackendChoiceTest, FollowsTheEnvironmentAndTheOverride) {
  const Case cases[] = {
      {"neither variable: X11, which reports no display", {NONE, false, false, false},
       BackendKind::X11, false},
      {"X11 only", {NONE, false, false, true}, BackendKind::X11, false},
      {"Wayland only, usable compositor", {NONE, true, true, false}, BackendKind::Wayland, false},
      {"Wayland only, compositor without screencopy", {NONE, true, false, false},
       BackendKind::Wayland, false},
      {"both, usable compositor", {NONE, true, true, true}, BackendKind::Wayland, true},
      {"both, compositor lacks the globals: XWayland", {NONE, true, false, true},
       BackendKind::X11, true},
      {"override x11 under a usable compositor", {"x11", true, true, true}, BackendKind::X11,
       false},
      {"override wayland with only an X server", {"wayland", false, false, true},
       BackendKind::Wayland, false},
      {"override wayland although the compositor lacks globals", {"wayland", true, false, true},
       BackendKind::Wayland, false},
      {"unknown override is ignored", {"gnome", true, true, true}, BackendKind::Wayland, true},
      {"override is case-sensitive", {"X11", true, false, true}, BackendKind::X11, true},
      {"empty override is ignored", {"", false, false, true}, BackendKind::X11, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseBackend(c.facts), c.chosen) << c.what;
    EXPECT_EQ(needsWaylandProbe(c.facts), c.probes) << c.what;
  }
}

}  // namespace
}  // namespace computer::platform
