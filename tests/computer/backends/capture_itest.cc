// The "displays" and "capture" ops against every desktop of desktopSessions(): how each
// display is listed, and the exact pixels of a known picture on each, full size, scaled
// and with a preview. Cases that only one desktop has live in x11_capture_itest.cc,
// x11_displays_itest.cc and wlroots_itest.cc.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/capture_check.h"
#include "tests/support/desktop_session.h"

namespace {

using nlohmann::json;
using testing_support::DecodedPNG;
using testing_support::DesktopSession;

class Displays : public testing_support::SessionTest {};
class Capture : public testing_support::SessionTest {};

TEST_P(Displays, EachHasAStableDecimalIdAndOneIsPrimaryAtTheOrigin) {
  DesktopSession& s = session();
  json displays = s.request({{"op", "displays"}})["displays"];
  ASSERT_TRUE(displays.is_array() && !displays.empty()) << displays.dump();
  std::set<std::string> ids;
  int primaries = 0;
  for (const json& d : displays) {
    SCOPED_TRACE(d.dump());
    EXPECT_EQ(d.size(), 8u);
    // The id is a decimal string without sign or leading zero.
    const std::string id = d["id"];
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(id == "0" || id[0] != '0');
    ids.insert(id);
    EXPECT_GT(d["width"].get<int64_t>(), 0);
    EXPECT_GT(d["height"].get<int64_t>(), 0);
    EXPECT_GT(d["scale"].get<double>(), 0);
    EXPECT_FALSE(d["label"].get<std::string>().empty());
    if (d["primary"] == true) {
      ++primaries;
      EXPECT_EQ(d["originX"], 0);
      EXPECT_EQ(d["originY"], 0);
    }
  }
  EXPECT_EQ(ids.size(), displays.size()) << "ids are distinct";
  EXPECT_EQ(primaries, 1);
  // Asked again, the same list; and the same list comes with the --grants line.
  EXPECT_EQ(s.request({{"op", "displays"}})["displays"], displays);
  auto mode = testing_support::runProgram(testing_support::bin("kestrovan-computer"),
                                          {"--grants"}, "", s.helperEnv());
  EXPECT_EQ(mode.status, 0);
  EXPECT_EQ(json::parse(mode.out)["displays"], displays);
}

TEST_P(Capture, EachDisplayShowsExactlyItsPictureFullSizeScaledAndPreviewed) {
  DesktopSession& s = session();
  ASSERT_FALSE(s.displayIds().empty());
  std::vector<DecodedPNG> pictures;
  for (const json& d : s.displays()) {
    pictures.push_back(testing_support::patterned(d["width"], d["height"]));
    s.showPicture(d["id"], pictures.back());
  }
  for (size_t i = 0; i < pictures.size(); ++i) {
    const json& d = s.displays()[i];
    SCOPED_TRACE(d.dump());
    // Without a size: the display's own pixels, whatever its scale.
    json full = {{"op", "capture"}, {"display", d["id"]}};
    DecodedPNG got = testing_support::captureWhen(
        s.helper(), full, [&](const DecodedPNG& p) { return samePixels(p, pictures[i]); });
    EXPECT_EQ(testing_support::differing(got, pictures[i]), 0u);
    json answer = s.request(full);
    EXPECT_EQ(answer["width"], d["width"]);
    EXPECT_EQ(answer["height"], d["height"]);

    // Scaled, with a preview, from the same capture.
    json scaled = s.request({{"op", "capture"}, {"display", d["id"]}, {"targetWidth", 480},
                             {"targetHeight", 270}, {"previewWidth", 64}, {"previewHeight", 36}});
    ASSERT_EQ(scaled["ok"], true) << scaled.dump().substr(0, 200);
    EXPECT_EQ(scaled["mimeType"], "image/png");
    EXPECT_EQ(scaled["width"], 480);
    EXPECT_EQ(scaled["height"], 270);
    DecodedPNG small = testing_support::expectRgbPNG(scaled["data"].get<std::string>());
    DecodedPNG preview = testing_support::expectRgbPNG(scaled["preview"].get<std::string>());
    EXPECT_EQ(small.width, 480u);
    EXPECT_EQ(small.height, 270u);
    EXPECT_EQ(preview.width, 64u);
    EXPECT_EQ(preview.height, 36u);
  }
  // Without a display: the primary one.
  size_t primary = 0;
  for (size_t i = 0; i < pictures.size(); ++i)
    if (s.displays()[i]["primary"] == true) primary = i;
  DecodedPNG got = testing_support::captureWhen(
      s.helper(), {{"op", "capture"}},
      [&](const DecodedPNG& p) { return samePixels(p, pictures[primary]); });
  EXPECT_EQ(testing_support::differing(got, pictures[primary]), 0u) << "the primary display";
  // A display that is not listed.
  json unknown = s.request({{"op", "capture"}, {"display", "4000000000"}});
  EXPECT_EQ(unknown, (json{{"id", unknown["id"]}, {"ok", false}, {"error", "no such display"}}));
}

INSTANTIATE_TEST_SUITE_P(, Displays, ::testing::ValuesIn(testing_support::desktopSessions()),
                         testing_support::sessionName);
INSTANTIATE_TEST_SUITE_P(, Capture, ::testing::ValuesIn(testing_support::desktopSessions()),
                         testing_support::sessionName);

}  // namespace
