// The "capture" op of the real program against private Xvfb servers whose root window
// shows a known picture: left half red, right half blue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/capture_check.h"
#include "tests/support/helper_process.h"
#include "tests/support/png_decode.h"
#include "tests/support/xvfb.h"

// Xlib's macros (None, Bool, Status) clash with test headers: it comes last.
#include "tests/support/x_paint.h"

namespace {

using nlohmann::json;
using testing_support::DecodedPNG;
using testing_support::HelperProcess;
using testing_support::Xvfb;

std::string program() { return testing_support::binDir() + "/kestrovan-computer"; }

// Sets the root window's background to red on the left half and blue on the right
// (full red and full blue of the screen's TrueColor visual, whatever its depth).
void paintHalves(const Xvfb& xvfb) {
  testing_support::paintRoot(xvfb.display(), [](Display* display, Pixmap pixmap, GC gc,
                                                 unsigned width, unsigned height) {
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    XSetForeground(display, gc, visual->red_mask);
    XFillRectangle(display, pixmap, gc, 0, 0, width / 2, height);
    XSetForeground(display, gc, visual->blue_mask);
    XFillRectangle(display, pixmap, gc, int(width / 2), 0, width - width / 2, height);
  });
}

json request(HelperProcess& helper, const json& line) {
  helper.writeLine(line.dump());
  auto answer = helper.readLine(std::chrono::seconds(60));
  EXPECT_TRUE(answer) << "no answer to " << line.dump();
  return answer ? json::parse(*answer) : json();
}

DecodedPNG decoded(const json& text) {
  return testing_support::expectRgbPNG(text.get<std::string>());
}

bool isRed(DecodedPNG::Pixel p) { return p.r == 255 && p.g == 0 && p.b == 0; }
bool isBlue(DecodedPNG::Pixel p) { return p.r == 0 && p.g == 0 && p.b == 255; }

// Red in the left half and blue in the right, a blend allowed in the middle column(s).
void expectHalves(const DecodedPNG& png, const std::string& what) {
  ASSERT_GT(png.width, 0u) << what;
  for (uint32_t y : {0u, png.height / 2, png.height - 1}) {
    for (uint32_t x = 0; x < png.width; ++x) {
      double middle = (x + 0.5) / png.width;
      if (middle < 0.5 - 1.5 / png.width) {
        ASSERT_TRUE(isRed(png.at(x, y))) << what << " at " << x << "," << y;
      } else if (middle > 0.5 + 1.5 / png.width) {
        ASSERT_TRUE(isBlue(png.at(x, y))) << what << " at " << x << "," << y;
      }
    }
  }
}

TEST(CaptureServe, SizesStretchesClampsAndPreview) {
  Xvfb xvfb(640, 480, {"-noreset"});
  paintHalves(xvfb);
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", xvfb.display()}});

  struct Case {
    json keys;
    int64_t width, height;      // reported
    uint32_t pngW, pngH;        // encoded
  } cases[] = {
      {json::object(), 640, 480, 640, 480},
      {{{"targetWidth", 320}, {"targetHeight", 240}}, 320, 240, 320, 240},
      {{{"targetWidth", 1000}, {"targetHeight", 700}}, 1000, 700, 1000, 700},
      {{{"targetWidth", 200}}, 200, 480, 200, 480},         // stretched, not cropped
      {{{"targetHeight", 100.0}}, 640, 100, 640, 100},
      {{{"targetWidth", "300"}, {"targetHeight", 99.5}}, 640, 480, 640, 480},
      {{{"targetWidth", 0}, {"targetHeight", -3}}, 0, -3, 1, 1},
      {{{"targetWidth", 2}, {"targetHeight", 0}}, 2, 0, 2, 1},
  };
  for (const Case& c : cases) {
    json line = c.keys;
    line["id"] = "c";
    line["op"] = "capture";
    json answer = request(helper, line);
    ASSERT_EQ(answer["ok"], true) << line.dump();
    EXPECT_EQ(answer["mimeType"], "image/png");
    EXPECT_EQ(answer["id"], "c");
    EXPECT_EQ(answer["width"], c.width) << line.dump();
    EXPECT_EQ(answer["height"], c.height) << line.dump();
    EXPECT_FALSE(answer.contains("preview"));
    DecodedPNG png = decoded(answer["data"]);
    EXPECT_EQ(png.width, c.pngW) << line.dump();
    EXPECT_EQ(png.height, c.pngH) << line.dump();
    if (png.width > 2) expectHalves(png, line.dump());
  }

  // The preview: its own size, scaled from the capture, beside a 1x1 picture.
  json answer = request(helper, {{"op", "capture"}, {"targetWidth", 1}, {"targetHeight", 1},
                                 {"previewWidth", 64}, {"previewHeight", 36}});
  ASSERT_EQ(answer["ok"], true);
  DecodedPNG picture = decoded(answer["data"]);
  EXPECT_NEAR(picture.at(0, 0).r, 128, 2);
  EXPECT_NEAR(picture.at(0, 0).b, 128, 2);
  DecodedPNG preview = decoded(answer["preview"]);
  EXPECT_EQ(preview.width, 64u);
  EXPECT_EQ(preview.height, 36u);
  expectHalves(preview, "preview");

  answer = request(helper, {{"op", "capture"}, {"previewWidth", 64}, {"previewHeight", 0}});
  EXPECT_EQ(answer["ok"], true);
  EXPECT_FALSE(answer.contains("preview"));
}

TEST(CaptureServe, ImpossibleSizeFailsAndServingGoesOn) {
  Xvfb xvfb(640, 480, {"-noreset"});
  paintHalves(xvfb);
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", xvfb.display()}});
  json answer = request(helper, {{"id", 1}, {"op", "capture"}, {"targetWidth", 100000},
                                 {"targetHeight", 100000}});
  EXPECT_EQ(answer, (json{{"id", 1}, {"ok", false}, {"error", "the capture could not be encoded"}}));
  answer = request(helper, {{"id", 2}, {"op", "capture"}, {"previewWidth", 100000},
                            {"previewHeight", 100000}});
  EXPECT_EQ(answer["ok"], true);
  EXPECT_FALSE(answer.contains("preview"));
  answer = request(helper, {{"id", 3}, {"op", "capture"}});
  EXPECT_EQ(answer["ok"], true);
  expectHalves(decoded(answer["data"]), "after the failure");
}

TEST(CaptureServe, EachMonitorIsCapturedOnItsOwn) {
  Xvfb xvfb(3840, 1080, {"-noreset"});
  paintHalves(xvfb);  // the left monitor red, the right one blue
  ASSERT_EQ(xvfb.run("xrandr --setmonitor '*LEFT' 1920/508x1080/286+0+0 screen"), 0);
  ASSERT_EQ(xvfb.run("xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none"), 0);
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", xvfb.display()}});

  json displays = request(helper, {{"op", "displays"}})["displays"];
  ASSERT_EQ(displays.size(), 2u) << displays.dump();
  for (const json& display : displays) {
    json answer = request(helper, {{"op", "capture"}, {"display", display["id"]},
                                   {"targetWidth", 480}, {"targetHeight", 270}});
    ASSERT_EQ(answer["ok"], true) << display.dump();
    DecodedPNG png = decoded(answer["data"]);
    ASSERT_EQ(png.width, 480u);
    bool left = display["originX"] == 0;
    for (uint32_t y : {0u, 135u, 269u})
      for (uint32_t x : {0u, 240u, 479u})
        EXPECT_TRUE(left ? isRed(png.at(x, y)) : isBlue(png.at(x, y)))
            << display.dump() << " at " << x << "," << y;
    // Without a size the monitor's own pixel size.
    answer = request(helper, {{"op", "capture"}, {"display", display["id"]}});
    EXPECT_EQ(answer["width"], 1920);
    EXPECT_EQ(answer["height"], 1080);
  }
  json primary = request(helper, {{"op", "capture"}, {"targetWidth", 8}, {"targetHeight", 8}});
  EXPECT_TRUE(isRed(decoded(primary["data"]).at(7, 7))) << "the primary (left) monitor";
  json unknown = request(helper, {{"op", "capture"}, {"display", "1"}});
  EXPECT_EQ(unknown["error"], "no such display");
}

TEST(CaptureServe, FullSizeCapturesHoldEveryRowOfTheirMonitorExactly) {
  // The bottom monitor starts part-way down the screen and is read in several strips,
  // the last one short; captures alternate between monitors of different sizes.
  Xvfb xvfb(1000, 1300, {"-noreset"});
  const DecodedPNG pattern = testing_support::patterned(1000, 1300);
  testing_support::paintPicture(xvfb.display(), pattern, 0, 0);
  ASSERT_EQ(xvfb.run("xrandr --setmonitor '*TOP' 1000/264x500/132+0+0 screen"), 0);
  ASSERT_EQ(xvfb.run("xrandr --setmonitor BOTTOM 1000/264x800/211+0+500 none"), 0);
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", xvfb.display()}});
  json displays = request(helper, {{"op", "displays"}})["displays"];
  ASSERT_EQ(displays.size(), 2u) << displays.dump();
  for (int round = 0; round < 2; ++round) {
    for (const json& display : displays) {
      json answer = request(helper, {{"op", "capture"}, {"display", display["id"]}});
      ASSERT_EQ(answer["ok"], true) << display.dump();
      DecodedPNG png = decoded(answer["data"]);
      ASSERT_EQ(png.width, 1000u);
      ASSERT_EQ(png.height, display["height"].get<uint32_t>());
      const uint32_t top = display["originY"].get<uint32_t>();
      for (uint32_t y = 0; y < png.height; ++y)
        for (uint32_t x = 0; x < png.width; ++x) {
          DecodedPNG::Pixel want = pattern.at(x, y + top), got = png.at(x, y);
          ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b)
              << "round " << round << ", monitor at " << top << ": pixel " << x << "," << y;
        }
    }
  }
}

TEST(CaptureServe, WorksWithoutSharedMemoryAndAtEveryTrueColorDepth) {
  struct Case {
    const char* name;
    int depth;
    std::vector<std::string> args;
  } cases[] = {
      {"without MIT-SHM", 24, {"-noreset", "-extension", "MIT-SHM"}},
      {"16-bit 5-6-5", 16, {"-noreset"}},
      {"15-bit", 15, {"-noreset"}},
      {"30-bit 10-10-10", 30, {"-noreset"}},
      {"30-bit without MIT-SHM", 30, {"-noreset", "-extension", "MIT-SHM"}},
  };
  for (const Case& c : cases) {
    Xvfb xvfb(320, 200, c.args, c.depth);
    paintHalves(xvfb);
    HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", xvfb.display()}});
    json answer = request(helper, {{"op", "capture"}});
    ASSERT_EQ(answer["ok"], true) << c.name;
    DecodedPNG png = decoded(answer["data"]);
    EXPECT_EQ(png.width, 320u) << c.name;
    EXPECT_EQ(png.height, 200u) << c.name;
    expectHalves(png, c.name);
    answer = request(helper, {{"op", "capture"}, {"targetWidth", 64}, {"targetHeight", 40}});
    ASSERT_EQ(answer["ok"], true) << c.name;
    expectHalves(decoded(answer["data"]), std::string(c.name) + ", scaled");
  }
}

TEST(CaptureServe, RefusesAScreenWithoutTrueColor) {
  Xvfb xvfb(320, 200, {"-noreset"}, 8);
  HelperProcess helper(program(), {"--serve"}, {{"DISPLAY", xvfb.display()}});
  json answer = request(helper, {{"op", "capture"}});
  EXPECT_EQ(answer["error"], "the display could not be captured");
}

// Width and height from the IHDR chunk at the start of a Base64 PNG.
std::pair<uint32_t, uint32_t> pngSize(const json& text) {
  auto head = testing_support::base64Decode(text.get<std::string>().substr(0, 32));
  if (!head || head->size() < 24) return {0, 0};
  auto big32 = [&](size_t at) {
    return uint32_t((*head)[at]) << 24 | uint32_t((*head)[at + 1]) << 16 |
           uint32_t((*head)[at + 2]) << 8 | (*head)[at + 3];
  };
  return {big32(16), big32(20)};
}

TEST(CaptureServe, TargetsOfTwoTo28PixelsNeedNoMoreMemoryThanTheTarget) {
  // Under AddressSanitizer no single allocation may pass a little over the target's
  // own 1 GiB (4 bytes a pixel); one that asks for more fails the request.
  Xvfb xvfb(640, 480, {"-noreset"});
  paintHalves(xvfb);
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = std::string(asan ? asan : "") +
                            ":max_allocation_size_mb=1100:allocator_may_return_null=1";
  HelperProcess helper(program(), {"--serve"},
                       {{"DISPLAY", xvfb.display()}, {"ASAN_OPTIONS", asanOptions}});
  // 2^28 pixels; and a row far wider than the screen, which a scaler working in passes
  // would first widen at a fraction of the screen's height (16 GiB here).
  const std::pair<int64_t, int64_t> sizes[] = {{16384, 16384}, {int64_t(1) << 24, 1}};
  for (auto [width, height] : sizes) {
    helper.writeLine(json{{"op", "capture"}, {"targetWidth", width}, {"targetHeight", height}}.dump());
    auto line = helper.readLine(std::chrono::seconds(110));  // a gigabyte to fill and compress
    ASSERT_TRUE(line) << width << "x" << height;
    json answer = json::parse(*line);
    ASSERT_EQ(answer["ok"], true) << width << "x" << height << ": " << line->substr(0, 200);
    EXPECT_EQ(pngSize(answer["data"]), std::make_pair(uint32_t(width), uint32_t(height)));
  }
}

long residentKilobytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(CaptureServe, MemoryStaysFlatOverManyCaptures) {
  Xvfb xvfb(800, 600, {"-noreset"});
  paintHalves(xvfb);
  // Under AddressSanitizer freed memory waits in a quarantine: none here, so that
  // resident memory shows what the helper holds.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = std::string(asan ? asan : "") +
                            ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  HelperProcess helper(program(), {"--serve"},
                       {{"DISPLAY", xvfb.display()}, {"ASAN_OPTIONS", asanOptions}});
  const json line = {{"op", "capture"}, {"targetWidth", 400}, {"targetHeight", 300},
                     {"previewWidth", 100}, {"previewHeight", 75}};
  long settled = 0;
  for (int i = 0; i < 400; ++i) {
    json answer = request(helper, i % 4 == 3 ? json{{"op", "capture"}} : line);
    ASSERT_EQ(answer["ok"], true) << i;
    if (i == 49) settled = residentKilobytes(helper.pid());
  }
  long after = residentKilobytes(helper.pid());
  EXPECT_LT(after - settled, 4096) << "resident memory grew from " << settled << " kB to "
                                   << after << " kB";
}

}  // namespace
