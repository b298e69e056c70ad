// SPDX-License-Identifier: MIT
#include "computer/platform/gnome/gnome_display_state.h"

#include <gtest/gtest.h>

#include <string>

namespace computer::gnome {
namespace {

// A GetCurrentState reply in mutter's text form, built from monitor and logical-monitor
// entries, so that each case states only the layout it is about.
struct Layout {
  std::string monitors;  // entries of a((ssss)a(siiddada{sv})a{sv})
  std::string logical;   // entries of a(iiduba(ssss)a{sv})
  unsigned layoutMode = 1;
};

GVariant* stateOf(const Layout& l) {
  std::string text = "(uint32 7, [" + l.monitors + "], [" + l.logical + "], {'layout-mode': <uint32 " +
                     std::to_string(l.layoutMode) + ">})";
  GError* error = nullptr;
  GVariant* v = g_variant_parse(
      G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})"), text.c_str(),
      nullptr, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "") << "\n" << text;
  if (error) g_error_free(error);
  return g_variant_ref_sink(v);
}

std::string monitor(const std::string& connector, int w, int h, const std::string& props,
                    bool current = true) {
  return "(('" + connector + "', 'V', 'P', 'S'), [('" + std::to_string(w) + "x" +
         std::to_string(h) + "@60', " + std::to_string(w) + ", " + std::to_string(h) +
         ", 60.0, 1.0, [1.0, 2.0], {'is-current': <" + (current ? "true" : "false") +
         ">}), ('640x480@60', 640, 480, 60.0, 1.0, [1.0], @a{sv} {})], " + props + ")";
}

std::string logical(int x, int y, double scale, unsigned transform, bool primary,
                    const std::string& connector) {
  return "(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(scale) +
         ", uint32 " + std::to_string(transform) + ", " + (primary ? "true" : "false") + ", [('" +
         connector + "', 'V', 'P', 'S')], @a{sv} {})";
}

std::vector<MonitorState> parse(const Layout& l) {
  GVariant* v = stateOf(l);
  auto monitors = parseCurrentState(v);
  g_variant_unref(v);
  EXPECT_TRUE(monitors.has_value());
  return monitors.value_or(std::vector<MonitorState>{});
}

TEST(GnomeDisplayState, TwoMonitorsSideBySideInLayoutOrder) {
  auto m = parse({monitor("DP-1", 1920, 1080, "{'display-name': <'Dell 27\"'>}") + ", " +
                      monitor("eDP-1", 1280, 720, "{'is-builtin': <true>}"),
                  logical(1920, 0, 1.0, 0, false, "eDP-1") + ", " +
                      logical(0, 0, 1.0, 0, true, "DP-1"),
                  2});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].connector, "eDP-1");
  EXPECT_EQ(m[0].label, "eDP-1");  // no display-name: the connector
  EXPECT_TRUE(m[0].builtin);
  EXPECT_FALSE(m[0].primary);
  EXPECT_EQ(m[0].x, 1920);
  EXPECT_EQ(m[1].label, "Dell 27\"");
  EXPECT_TRUE(m[1].primary);
  EXPECT_FALSE(m[1].builtin);
  EXPECT_EQ(m[1].pixelWidth, 1920);
  EXPECT_EQ(m[1].pixelHeight, 1080);
}

// Scale is pixels over layout width in both layout modes; a quarter turn swaps sides.
TEST(GnomeDisplayState, LayoutSizeFollowsLayoutModeScaleAndTransform) {
  struct Case {
    unsigned mode;
    double scale;
    unsigned transform;
    double layoutWidth, layoutHeight;
    int64_t pixelWidth, pixelHeight;
  } cases[] = {
      {1, 1.0, 0, 1920, 1080, 1920, 1080},  // logical, unscaled
      {1, 2.0, 0, 960, 540, 1920, 1080},    // logical, doubled
      {1, 1.5, 0, 1280, 720, 1920, 1080},   // logical, fractional
      {1, 1.25, 0, 1536, 864, 1920, 1080},
      {2, 2.0, 0, 1920, 1080, 1920, 1080},  // physical: the layout is in pixels
      {1, 1.0, 1, 1080, 1920, 1080, 1920},  // 90 degrees
      {1, 2.0, 3, 540, 960, 1080, 1920},    // 270 degrees, doubled
      {1, 1.0, 2, 1920, 1080, 1920, 1080},  // 180 degrees
      {1, 1.0, 5, 1080, 1920, 1080, 1920},  // flipped, 90 degrees
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " scale " + std::to_string(c.scale) +
                 " transform " + std::to_string(c.transform));
    auto m = parse({monitor("HDMI-1", 1920, 1080, "@a{sv} {}"),
                    logical(10, -20, c.scale, c.transform, true, "HDMI-1"), c.mode});
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].logicalWidth, c.layoutWidth);
    EXPECT_EQ(m[0].logicalHeight, c.layoutHeight);
    EXPECT_EQ(m[0].pixelWidth, c.pixelWidth);
    EXPECT_EQ(m[0].pixelHeight, c.pixelHeight);
    EXPECT_EQ(m[0].x, 10);
    EXPECT_EQ(m[0].y, -20);
  }
}

TEST(GnomeDisplayState, MonitorsOutsideTheLayoutAndMirrors) {
  // A disabled monitor (in no logical monitor) is left out; two mirrored monitors share
  // one logical monitor and both show.
  auto m = parse({monitor("DP-1", 1920, 1080, "@a{sv} {}") + ", " +
                      monitor("DP-2", 1920, 1080, "@a{sv} {}") + ", " +
                      monitor("DP-3", 1920, 1080, "@a{sv} {}"),
                  "(0, 0, 1.0, uint32 0, true, [('DP-1', 'V', 'P', 'S'), ('DP-2', 'V', 'P', "
                  "'S')], @a{sv} {})"});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].connector, "DP-1");
  EXPECT_EQ(m[1].connector, "DP-2");
  EXPECT_TRUE(m[1].primary);
}

TEST(GnomeDisplayState, MonitorWithoutCurrentModeHasNone) {
  auto m = parse({monitor("DP-1", 1920, 1080, "@a{sv} {}", false),
                  logical(0, 0, 1.0, 0, true, "DP-1")});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_FALSE(m[0].hasMode);
  DisplayIds ids;
  auto raw = rawDisplays(m, ids);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_FALSE(raw[0].mode.has_value());
}

TEST(GnomeDisplayState, WrongTypeIsRejected) {
  EXPECT_FALSE(parseCurrentState(nullptr).has_value());
  GVariant* other = g_variant_ref_sink(g_variant_new("(u)", 3u));
  EXPECT_FALSE(parseCurrentState(other).has_value());
  g_variant_unref(other);
}

TEST(GnomeDisplayState, RawDisplaysCarryLayoutAndPixels) {
  auto m = parse({monitor("DP-1", 1920, 1080, "@a{sv} {}") + ", " +
                      monitor("DP-2", 1280, 720, "@a{sv} {}"),
                  logical(0, 0, 1.5, 0, true, "DP-1") + ", " +
                      logical(1280, 0, 1.0, 0, false, "DP-2")});
  DisplayIds ids;
  auto raw = rawDisplays(m, ids);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_TRUE(raw[0].main);
  EXPECT_EQ(raw[0].bounds.width, 1280);
  EXPECT_EQ(raw[0].bounds.height, 720);
  ASSERT_TRUE(raw[0].mode.has_value());
  EXPECT_EQ(raw[0].mode->pixelWidth, 1920);
  EXPECT_EQ(raw[0].mode->pointWidth, 1280);
  EXPECT_EQ(raw[1].bounds.x, 1280);
  EXPECT_NE(raw[0].id, raw[1].id);
  EXPECT_EQ(ids.connectorOf(raw[1].id), "DP-2");
}

TEST(GnomeDisplayIds, StableWhileConnectedAndAcrossTables) {
  DisplayIds a, b;
  const uint32_t dp1 = a.idFor("DP-1");
  const uint32_t hdmi = a.idFor("HDMI-1");
  EXPECT_NE(dp1, hdmi);
  EXPECT_NE(dp1, 0u);
  EXPECT_EQ(a.idFor("DP-1"), dp1);
  // Another run of the helper (a new table) gives the same ids.
  EXPECT_EQ(b.idFor("HDMI-1"), hdmi);
  EXPECT_EQ(b.idFor("DP-1"), dp1);
  // A connector that left is forgotten.
  MonitorState only;
  only.connector = "HDMI-1";
  a.keepOnly({only});
  EXPECT_FALSE(a.connectorOf(dp1).has_value());
  EXPECT_EQ(a.connectorOf(hdmi), "HDMI-1");
  EXPECT_FALSE(a.connectorOf(12345).has_value());
}

}  // namespace
}  // namespace computer::gnome
