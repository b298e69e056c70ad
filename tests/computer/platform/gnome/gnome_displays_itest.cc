// SPDX-License-Identifier: MIT
// The display list against a private headless mutter with two virtual monitors.
#include "computer/platform/gnome/gnome_displays.h"

#include <gtest/gtest.h>

#include "tests/computer/platform/gnome/gnome_fixture.h"

namespace computer::gnome {
namespace {

using namespace gnome_itest;

GnomeSession::Options fractional() {
  GnomeSession::Options options;
  options.settings = {
      {"org.gnome.mutter", "experimental-features", "['scale-monitor-framebuffer']"}};
  return options;
}

TEST(GnomeDisplaysIntegration, TwoMonitorsWithPositionsPrimaryAndLabels) {
  GnomeSession session;
  SessionEnvironment env(session);
  GnomeBus bus;
  ASSERT_TRUE(bus.connected());
  GnomeDisplays displays(bus);
  auto list = displays.list();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  const auto& a = (*list)[0];
  const auto& b = (*list)[1];
  EXPECT_TRUE(a.main);
  EXPECT_FALSE(b.main);
  EXPECT_EQ(a.bounds.x, 0);
  EXPECT_EQ(a.bounds.y, 0);
  EXPECT_EQ(a.bounds.width, 1920);
  EXPECT_EQ(a.bounds.height, 1080);
  EXPECT_EQ(b.bounds.x, 1920);
  EXPECT_EQ(b.bounds.width, 1280);
  ASSERT_TRUE(a.mode && b.mode);
  EXPECT_EQ(a.mode->pixelWidth, 1920);
  EXPECT_EQ(a.mode->pixelHeight, 1080);
  EXPECT_EQ(b.mode->pixelWidth, 1280);
  EXPECT_EQ(b.mode->pixelHeight, 720);
  EXPECT_EQ(b.mode->pointWidth, 1280);

  auto first = displays.monitor(a.id);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->connector, "Meta-0");
  EXPECT_EQ(first->label, "MetaVendor");  // mutter's display-name of a virtual monitor
  EXPECT_FALSE(first->builtin);
  EXPECT_FALSE(displays.monitor(a.id ^ b.id ^ 1).has_value());
}

// A new layout shows on the next request: a fractional scale, a new place, the primary
// moved, the same ids; a monitor switched off leaves the list and its id selects nothing.
TEST(GnomeDisplaysIntegration, LayoutChangesShowOnTheNextRequest) {
  GnomeSession session(fractional());
  SessionEnvironment env(session);
  GnomeBus bus;
  GnomeDisplays displays(bus);
  auto before = displays.list();
  ASSERT_TRUE(before && before->size() == 2u);
  const uint32_t id0 = (*before)[0].id, id1 = (*before)[1].id;
  const unsigned long changesBefore = displays.changes();

  ASSERT_TRUE(applyLayout(bus, {{"Meta-1", 0, 0, 1.0, true}, {"Meta-0", 1280, 0, 1.5, false}}));
  auto after = displays.list();
  ASSERT_TRUE(after && after->size() == 2u);
  const auto& big = (*after)[0].id == id0 ? (*after)[0] : (*after)[1];
  const auto& small = (*after)[0].id == id1 ? (*after)[0] : (*after)[1];
  ASSERT_EQ(big.id, id0);
  ASSERT_EQ(small.id, id1);
  EXPECT_TRUE(small.main);
  EXPECT_FALSE(big.main);
  EXPECT_EQ(big.bounds.x, 1280);
  EXPECT_EQ(big.bounds.width, 1280);  // 1920 pixels at 1.5
  EXPECT_EQ(big.bounds.height, 720);
  ASSERT_TRUE(big.mode.has_value());
  EXPECT_EQ(big.mode->pixelWidth, 1920);
  EXPECT_NEAR(double(big.mode->pixelWidth) / big.mode->pointWidth, 1.5, 1e-6);
  EXPECT_TRUE(bus.pumpUntil([&] { return displays.changes() > changesBefore; },
                            std::chrono::seconds(5)));

  ASSERT_TRUE(applyLayout(bus, {{"Meta-0", 0, 0, 1.0, true}}));
  auto single = displays.list();
  ASSERT_TRUE(single && single->size() == 1u);
  EXPECT_EQ((*single)[0].id, id0);
  EXPECT_FALSE(displays.monitor(id1).has_value());
}

TEST(GnomeDisplaysIntegration, NoCompositorMeansNoList) {
  GnomeSession session;
  SessionEnvironment env(session);
  GnomeBus bus;
  GnomeDisplays displays(bus);
  ASSERT_TRUE(displays.list().has_value());
  EXPECT_TRUE(offersMutterInterfaces(bus));
  session.stopCompositor();
  EXPECT_FALSE(displays.list().has_value());
  EXPECT_FALSE(offersMutterInterfaces(bus));
  session.startCompositor();
  EXPECT_TRUE(offersMutterInterfaces(bus));
  auto back = displays.list();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), 2u);
}

}  // namespace
}  // namespace computer::gnome
