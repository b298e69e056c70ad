// Input cases only X11 has, against a private Xvfb and the logging client
// (tests/support/input_logger.cc): positions clamped to the screen, a server without
// XTEST. The cases every desktop shares are in input_itest.cc.
#include <gtest/gtest.h>

#include "tests/support/x11_session.h"

namespace {

using testing_support::X11Logger;
using testing_support::X11Session;

TEST(InputX11, PositionsFarOffScreenAreClamped) {
  X11Session s;
  auto logger = s.startLogger();
  for (double v : {1e300, -1e300, 40000.0, -40000.0})
    s.expectOk({{"op", "pointer"}, {"action", "move"}, {"x", v}, {"y", -v}});
  s.expectOk({{"op", "pointer"}, {"x", 1e300}, {"y", 1e300}, {"button", "right"}});
  auto lines = logger->lines([](auto& w) { return w[0] == "release"; });
  EXPECT_EQ(lines.back(), (X11Logger::Line{"release", "3", "1023", "767", "400"}));
}

TEST(InputX11, WithoutXTestBothOpsAskForAccessibility) {
  X11Session s({"-extension", "XTEST"});
  const std::string refused = "Accessibility permission has not been granted to Kestrovan.";
  EXPECT_EQ(s.request({{"op", "pointer"}})["error"], refused);
  EXPECT_EQ(s.request({{"op", "pointer"}, {"display", "404"}})["error"], refused);
  EXPECT_EQ(s.request({{"op", "key"}, {"action", "type"}, {"text", "x"}})["error"], refused);
  EXPECT_EQ(s.request({{"op", "key"}, {"action", "nonsense"}})["error"], refused);
}

}  // namespace
