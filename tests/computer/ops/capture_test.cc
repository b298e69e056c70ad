// SPDX-License-Identifier: MIT
// The "capture" op over the stand-in system: the order of the checks, target and
// preview sizes, the pixels of the PNGs, and a read that fails while rows arrive.
#include "computer/ops/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "tests/support/arriving_image.h"
#include "tests/support/computer_standin.h"
#include "tests/support/png_decode.h"
#include "tests/support/test_image.h"

namespace computer {
namespace {

using testing_support::ArrivingImage;
using testing_support::DecodedPNG;

using testing_support::makeImage;
using testing_support::Rgb;

Rgb halves(int64_t x, int64_t width) { return x < width / 2 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}; }

DecodedPNG decodedText(const Json& text) {
  return testing_support::expectRgbPNG(text.get<std::string>());
}

class CaptureTest : public ::testing::Test {
 protected:
  standin::StandinBackend backend;

  static constexpr uint32_t LEFT = 5, RIGHT = 9;

  void SetUp() override {
    backend.reset();
    auto& system = backend.system;
    system.displays = std::vector<platform::RawDisplay>{
        {LEFT, {0, 0, 64, 48}, platform::DisplayMode{64, 48, 64}, false},
        {RIGHT, {64, 0, 40, 30}, platform::DisplayMode{40, 30, 40}, true},
    };
    system.screenGranted = true;
    system.images[LEFT] = makeImage(64, 48, [](int64_t x, int64_t) { return halves(x, 64); });
    system.images[RIGHT] = standin::solidImage(40, 30, 0, 200, 0);
  }
  void TearDown() override { backend.reset(); }

  Json capture(const Json& request) {
    ::testing::internal::CaptureStdout();
    captureOp(backend, request, request.contains("id") ? RequestId(request["id"]) : std::nullopt);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "exactly one line";
    return Json::parse(out);
  }
};

TEST_F(CaptureTest, ChecksRunInOrderAndFailuresCarryNoPayload) {
  const char* permission = "Screen recording permission has not been granted to Kestrovan.";
  struct Case {
    const char* name;
    Json display;
    bool granted;
    bool image;
    const char* error;
    int captures;
  } cases[] = {
      {"unknown display, no permission", "77", false, true, "no such display", 0},
      {"empty display text", "", true, true, "no such display", 0},
      {"id with spaces", " 5", true, true, "no such display", 0},
      {"no permission", "5", false, true, permission, 0},
      {"no image", "5", true, false, "the display could not be captured", 1},
  };
  for (const Case& c : cases) {
    SetUp();
    backend.system.screenGranted = c.granted;
    if (!c.image) backend.system.images.clear();
    Json answer = capture({{"id", "r"}, {"op", "capture"}, {"display", c.display}});
    EXPECT_EQ(answer, (Json{{"id", "r"}, {"ok", false}, {"error", c.error}})) << c.name;
    EXPECT_EQ(backend.system.captures, c.captures) << c.name;
    EXPECT_EQ(backend.system.screenRequests, 0) << c.name << ": no permission dialogue";
  }
}

TEST_F(CaptureTest, DisplayTextChoosesTheDisplayAndOtherTypesMeanThePrimary) {
  struct Case {
    Json display;
    int64_t width;
  } cases[] = {{"5", 64}, {"9", 40}, {nullptr, 40}, {5, 40}, {Json::array({"5"}), 40}};
  for (const Case& c : cases) {
    Json request = {{"op", "capture"}};
    if (!c.display.is_null()) request["display"] = c.display;
    Json answer = capture(request);
    ASSERT_EQ(answer["ok"], true) << c.display;
    EXPECT_EQ(answer["mimeType"], "image/png");
    EXPECT_EQ(answer["width"], c.width) << c.display;
    EXPECT_EQ(decodedText(answer["data"]).width, uint32_t(c.width)) << c.display;
    EXPECT_FALSE(answer.contains("preview"));
  }
}

TEST_F(CaptureTest, ReadsTheDisplayListOnceAndCapturesTheChosenDisplaysRectangle) {
  for (const char* display : {"5", "9"}) {
    SetUp();
    Json answer = capture({{"op", "capture"}, {"display", display}, {"previewWidth", 4},
                           {"previewHeight", 3}});
    ASSERT_EQ(answer["ok"], true) << display;
    EXPECT_EQ(backend.system.displayQueries, 1) << display;
    EXPECT_EQ(backend.system.captures, 1) << display;
    const platform::Rect& bounds = backend.system.capturedBounds;
    const platform::Rect want = std::string(display) == "5" ? platform::Rect{0, 0, 64, 48}
                                                            : platform::Rect{64, 0, 40, 30};
    EXPECT_EQ(bounds.x, want.x) << display;
    EXPECT_EQ(bounds.y, want.y) << display;
    EXPECT_EQ(bounds.width, want.width) << display;
    EXPECT_EQ(bounds.height, want.height) << display;
  }
}

TEST_F(CaptureTest, TargetSizesFallBackOneByOneAndClampAtOnePixel) {
  struct Case {
    Json width, height;                  // request values; null: key left out
    int64_t reportedW, reportedH;        // "width" and "height" of the answer
    uint32_t pngW, pngH;
  } cases[] = {
      {nullptr, nullptr, 64, 48, 64, 48},
      {32, nullptr, 32, 48, 32, 48},
      {nullptr, 96, 64, 96, 64, 96},
      {20.0, 10.0, 20, 10, 20, 10},            // integral numbers count
      {20.5, "10", 64, 48, 64, 48},            // a fraction and a string do not
      {true, Json::array({3}), 64, 48, 64, 48},
      {1e30, 7, 64, 7, 64, 7},                 // beyond 64 bits: absent
      {0, -5, 0, -5, 1, 1},                    // clamped, reported as asked
      {-9223372036854775807LL - 1, 3, -9223372036854775807LL - 1, 3, 1, 3},
  };
  for (const Case& c : cases) {
    Json request = {{"op", "capture"}, {"display", "5"}};
    if (!c.width.is_null()) request["targetWidth"] = c.width;
    if (!c.height.is_null()) request["targetHeight"] = c.height;
    Json answer = capture(request);
    ASSERT_EQ(answer["ok"], true) << request.dump();
    EXPECT_EQ(answer["width"], c.reportedW) << request.dump();
    EXPECT_EQ(answer["height"], c.reportedH) << request.dump();
    DecodedPNG png = decodedText(answer["data"]);
    EXPECT_EQ(png.width, c.pngW) << request.dump();
    EXPECT_EQ(png.height, c.pngH) << request.dump();
  }
}

TEST_F(CaptureTest, PreviewOnlyWithTwoPositiveIntegersAndOfExactlyThatSize) {
  struct Case {
    Json width, height;
    bool present;
  } cases[] = {
      {16, 12, true},   {16.0, 3, true},  {16, nullptr, false}, {nullptr, 12, false},
      {0, 12, false},   {16, -1, false},  {"16", 12, false},    {16, 12.5, false},
      {100000, 100000, false},  // cannot be encoded: left out, the capture succeeds
  };
  for (const Case& c : cases) {
    Json request = {{"op", "capture"}, {"display", "5"}, {"targetWidth", 8}};
    if (!c.width.is_null()) request["previewWidth"] = c.width;
    if (!c.height.is_null()) request["previewHeight"] = c.height;
    Json answer = capture(request);
    ASSERT_EQ(answer["ok"], true) << request.dump();
    EXPECT_EQ(answer.contains("preview"), c.present) << request.dump();
    if (!c.present) continue;
    DecodedPNG preview = decodedText(answer["preview"]);
    EXPECT_EQ(preview.width, c.width.get<uint32_t>()) << request.dump();
    EXPECT_EQ(preview.height, c.height.get<uint32_t>()) << request.dump();
  }
}

TEST_F(CaptureTest, PreviewIsScaledFromTheCaptureNotFromTheFirstPNG) {
  // A 1x1 picture is one purple pixel; a 2x1 preview still tells red from blue.
  Json answer = capture({{"op", "capture"}, {"display", "5"}, {"targetWidth", 1},
                         {"targetHeight", 1}, {"previewWidth", 2}, {"previewHeight", 1}});
  ASSERT_EQ(answer["ok"], true);
  DecodedPNG picture = decodedText(answer["data"]);
  auto purple = picture.at(0, 0);
  EXPECT_NEAR(purple.r, 128, 2);
  EXPECT_NEAR(purple.b, 128, 2);
  DecodedPNG preview = decodedText(answer["preview"]);
  EXPECT_EQ(preview.at(0, 0).r, 255);
  EXPECT_EQ(preview.at(0, 0).b, 0);
  EXPECT_EQ(preview.at(1, 0).r, 0);
  EXPECT_EQ(preview.at(1, 0).b, 255);
}

TEST_F(CaptureTest, ImpossibleSizeFailsAndTheNextRequestSucceeds) {
  const Json sizes[][2] = {
      {100000, 100000},
      {(1 << 14) + 1, 1 << 14},              // one row over 2^28 pixels
      {Json(int64_t(1) << 40), Json(int64_t(1) << 40)},  // the product overflows 64 bits
      {Json(INT64_MAX), 1},
  };
  for (const auto& size : sizes) {
    Json answer = capture({{"id", 1}, {"op", "capture"}, {"display", "5"},
                           {"targetWidth", size[0]}, {"targetHeight", size[1]}});
    EXPECT_EQ(answer, (Json{{"id", 1}, {"ok", false}, {"error", "the capture could not be encoded"}}))
        << size[0] << "x" << size[1];
    Json next = capture({{"id", 2}, {"op", "capture"}, {"display", "5"}});
    EXPECT_EQ(next["ok"], true);
  }
}

TEST_F(CaptureTest, AReadThatFailsWhileRowsArriveIsNotACapture) {
  const Image finished = makeImage(64, 48, [](int64_t x, int64_t) { return halves(x, 64); });
  for (const Json& request :
       {Json{{"id", 1}, {"op", "capture"}, {"display", "5"}},
        Json{{"id", 1}, {"op", "capture"}, {"display", "5"}, {"targetWidth", 20},
             {"targetHeight", 10}, {"previewWidth", 8}, {"previewHeight", 6}}}) {
    {
      ArrivingImage arriving(finished, 8, 20);
      backend.system.images[LEFT] = arriving.image;
      Json answer = capture(request);
      EXPECT_EQ(answer, (Json{{"id", 1}, {"ok", false}, {"error", "the display could not be captured"}}))
          << request;
      backend.system.images[LEFT] = finished;
    }
    EXPECT_EQ(capture(request)["ok"], true) << "the next capture reads afresh";
  }
}

}  // namespace
}  // namespace computer
