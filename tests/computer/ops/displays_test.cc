// The display inventory over the stand-in system: records from raw displays, labels,
// the choice of a display and the "displays" op.
#include "computer/ops/displays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/computer_standin.h"

namespace computer {
namespace {

using platform::DisplayMode;
using platform::RawDisplay;
using platform::Rect;

class DisplaysTest : public ::testing::Test {
 protected:
  standin::StandinBackend backend;

  void SetUp() override { backend.reset(); }
  void TearDown() override { backend.reset(); }
  void setDisplays(std::vector<RawDisplay> displays) { backend.system.displays = displays; }
};

Json runDisplaysOp(platform::Backend& backend, const Json& request, const RequestId& id) {
  ::testing::internal::CaptureStdout();
  displaysOp(backend, request, id);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line";
  return Json::parse(out);
}

TEST_F(DisplaysTest, SizeAndScaleComeFromTheModeElseFromTheBounds) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Rect bounds;
    std::optional<DisplayMode> mode;
    int64_t width, height;
    double scale;
  } cases[] = {
      {"retina mode", {0, 0, 1440, 900}, DisplayMode{2880, 1800, 1440}, 2880, 1800, 2.0},
      {"plain mode", {0, 0, 1920, 1080}, DisplayMode{1920, 1080, 1920}, 1920, 1080, 1.0},
      {"fractional", {0, 0, 1280, 800}, DisplayMode{1920, 1200, 1280}, 1920, 1200, 1.5},
      {"no mode", {0, 0, 1440.7, 900.9}, std::nullopt, 1440, 900, 1.0},
      {"no mode, empty bounds", {0, 0, 0, 0}, std::nullopt, 0, 0, 1.0},
      {"zero point width", {0, 0, 1440, 900}, DisplayMode{2880, 1800, 0}, 2880, 1800, 1.0},
      {"negative point width", {0, 0, 1440, 900}, DisplayMode{2880, 1800, -5}, 2880, 1800, 1.0},
      {"NaN point width", {0, 0, 1440, 900}, DisplayMode{2880, 1800, NaN}, 2880, 1800, 1.0},
      {"zero pixels", {0, 0, 1440, 900}, DisplayMode{0, 0, 1440}, 0, 0, 1.0},
      {"vanishing point width", {0, 0, 1, 1}, DisplayMode{2880, 1800, 1e-320}, 2880, 1800, 1.0},
  };
  for (const Case& c : cases) {
    setDisplays({RawDisplay{7, c.bounds, c.mode, true}});
    std::vector<DisplayInfo> displays = activeDisplays(backend);
    ASSERT_EQ(displays.size(), 1u) << c.name;
    EXPECT_EQ(displays[0].width, c.width) << c.name;
    EXPECT_EQ(displays[0].height, c.height) << c.name;
    EXPECT_EQ(displays[0].scale, c.scale) << c.name;
    EXPECT_GT(displays[0].scale, 0) << c.name;
  }
}

TEST_F(DisplaysTest, JsonHasEightMembersWithOriginsTruncatedTowardZero) {
  struct Case {
    double x, y;
    int64_t originX, originY;
  } cases[] = {
      {0, 0, 0, 0},
      {-1440, -900, -1440, -900},
      {-1439.9, 899.9, -1439, 899},
      {-0.5, 0.5, 0, 0},
      {2560.25, -1080.75, 2560, -1080},
      {1e300, -1e300, INT64_MAX, INT64_MIN},
      {std::numeric_limits<double>::quiet_NaN(), 3, 0, 3},
  };
  for (const Case& c : cases) {
    setDisplays({RawDisplay{4294967295u, {c.x, c.y, 1440, 900}, DisplayMode{2880, 1800, 1440},
                            false}});
    std::vector<DisplayInfo> displays = activeDisplays(backend);
    ASSERT_EQ(displays.size(), 1u);
    Json json = displays[0].json();
    EXPECT_EQ(json.size(), 8u);
    EXPECT_EQ(json["id"], "4294967295");
    EXPECT_EQ(json["label"], "Display 4294967295");
    EXPECT_EQ(json["width"], 2880);
    EXPECT_EQ(json["height"], 1800);
    EXPECT_EQ(json["scale"], 2.0);
    EXPECT_EQ(json["originX"], c.originX) << c.x;
    EXPECT_EQ(json["originY"], c.originY) << c.y;
    EXPECT_TRUE(json["originX"].is_number_integer());
    EXPECT_EQ(json["primary"], false);
  }
}

TEST_F(DisplaysTest, LabelsFallBackFromScreenNameToBuiltInToNumber) {
  backend.system.screenNames = {{1, "Studio Panel"}, {2, ""}};
  backend.system.builtin = {1, 3};
  struct Case {
    uint32_t id;
    std::string label;
  } cases[] = {
      {1, "Studio Panel"},        // the screen's name wins over built-in
      {2, ""},                    // an empty name is still the screen's name
      {3, "Built-in Display"},
      {4, "Display 4"},
      {0, "Display 0"},
      {4294967295u, "Display 4294967295"},
  };
  for (const Case& c : cases) EXPECT_EQ(displayName(backend, c.id), c.label) << c.id;

  setDisplays({RawDisplay{3, {0, 0, 10, 10}, std::nullopt, true},
               RawDisplay{1, {10, 0, 10, 10}, std::nullopt, false}});
  std::vector<DisplayInfo> displays = activeDisplays(backend);
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].label, "Built-in Display");
  EXPECT_EQ(displays[1].label, "Studio Panel");
}

TEST_F(DisplaysTest, ListKeepsSystemOrderAndFailureGivesNothing) {
  setDisplays({RawDisplay{9, {1920, 0, 1920, 1080}, std::nullopt, false},
               RawDisplay{2, {0, 0, 1920, 1080}, std::nullopt, true},
               RawDisplay{5, {-1920, 0, 1920, 1080}, std::nullopt, false}});
  std::vector<DisplayInfo> displays = activeDisplays(backend);
  ASSERT_EQ(displays.size(), 3u);
  EXPECT_EQ(displays[0].id, 9u);
  EXPECT_EQ(displays[1].id, 2u);
  EXPECT_EQ(displays[2].id, 5u);
  EXPECT_TRUE(displays[1].primary);

  backend.system.displays = std::nullopt;  // enumeration error
  EXPECT_TRUE(activeDisplays(backend).empty());
  EXPECT_EQ(findDisplay(backend, std::nullopt), std::nullopt);
  setDisplays({});
  EXPECT_TRUE(activeDisplays(backend).empty());
  EXPECT_EQ(findDisplay(backend, std::nullopt), std::nullopt);
  EXPECT_EQ(findDisplay(backend, "0"), std::nullopt);
}

TEST_F(DisplaysTest, FindDisplayUsesPlainStringEqualityAndThePrimaryDefault) {
  setDisplays({RawDisplay{12, {0, 0, 10, 10}, std::nullopt, false},
               RawDisplay{34, {10, 0, 10, 10}, std::nullopt, true},
               RawDisplay{56, {20, 0, 10, 10}, std::nullopt, true}});
  struct Case {
    std::optional<std::string> text;
    std::optional<uint32_t> found;
  } cases[] = {
      {std::nullopt, 34},  // the first primary display
      {"12", 12},
      {"56", 56},
      {"012", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"+12", std::nullopt},
      {"-12", std::nullopt},
      {"12.0", std::nullopt},
      {"0x0c", std::nullopt},
      {"", std::nullopt},
      {"1", std::nullopt},       // the index of a display is no id
      {"Display 12", std::nullopt},
      {std::string("12\0", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<DisplayInfo> display = findDisplay(backend, c.text);
    std::string name = c.text ? "\"" + *c.text + "\"" : "absent";
    ASSERT_EQ(display.has_value(), c.found.has_value()) << name;
    if (display) {
      EXPECT_EQ(display->id, *c.found) << name;
    }
  }

  // With no primary display, the first one of the list is the default.
  setDisplays({RawDisplay{12, {0, 0, 10, 10}, std::nullopt, false},
               RawDisplay{34, {10, 0, 10, 10}, std::nullopt, false}});
  ASSERT_TRUE(findDisplay(backend, std::nullopt));
  EXPECT_EQ(findDisplay(backend, std::nullopt)->id, 12u);
}

TEST_F(DisplaysTest, FindDisplayReadsTheSystemAfresh) {
  setDisplays({RawDisplay{1, {0, 0, 10, 10}, std::nullopt, true}});
  EXPECT_TRUE(findDisplay(backend, "1"));
  EXPECT_FALSE(findDisplay(backend, "2"));
  setDisplays({RawDisplay{2, {0, 0, 10, 10}, std::nullopt, true}});
  EXPECT_FALSE(findDisplay(backend, "1"));
  EXPECT_TRUE(findDisplay(backend, "2"));
}

TEST_F(DisplaysTest, OpAnswersTheListInOrderAndNeverFails) {
  setDisplays({RawDisplay{2, {-1440, -900, 1440, 900}, DisplayMode{2880, 1800, 1440}, false},
               RawDisplay{1, {0, 0, 1920, 1080}, std::nullopt, true}});
  Json answer =
      runDisplaysOp(backend, Json{{"op", "displays"}, {"id", "a"}, {"display", "2"}}, Json("a"));
  EXPECT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer["id"], "a");
  EXPECT_EQ(answer["ok"], true);
  ASSERT_EQ(answer["displays"].size(), 2u);
  EXPECT_EQ(answer["displays"][0],
            (Json{{"id", "2"}, {"label", "Display 2"}, {"width", 2880}, {"height", 1800},
                  {"scale", 2.0}, {"originX", -1440}, {"originY", -900}, {"primary", false}}));
  EXPECT_EQ(answer["displays"][1]["id"], "1");

  for (auto displays : {std::optional<std::vector<RawDisplay>>{std::vector<RawDisplay>{}},
                        std::optional<std::vector<RawDisplay>>{}}) {
    backend.system.displays = displays;
    Json empty = runDisplaysOp(backend, Json{{"op", "displays"}}, std::nullopt);
    EXPECT_EQ(empty, (Json{{"displays", Json::array()}, {"id", nullptr}, {"ok", true}}));
  }
}

}  // namespace
}  // namespace computer
