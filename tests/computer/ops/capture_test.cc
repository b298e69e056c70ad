// The "capture" op, encodePNG and Base64 over the stand-in system: the order of the
// checks, target and preview sizes, the pixels of the PNGs, and the failed encoding.
#include "computer/ops/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "computer/image/base64.h"
#include "computer/image/encode_png.h"
#include "computer/image/png_writer.h"
#include "tests/support/computer_standin.h"
#include "tests/support/png_decode.h"
#include "tests/support/test_image.h"

namespace computer {
namespace {

using testing_support::DecodedPNG;

using testing_support::Colour;
using testing_support::makeImage;
using testing_support::Rgb;

Rgb halves(int64_t x, int64_t width) { return x < width / 2 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}; }

DecodedPNG decodedText(const Json& text) {
  return testing_support::expectRgbPNG(text.get<std::string>());
}

DecodedPNG decodedBytes(const std::optional<std::vector<uint8_t>>& bytes) {
  EXPECT_TRUE(bytes);
  auto png = bytes ? testing_support::decodePNG(*bytes) : std::nullopt;
  EXPECT_TRUE(png) << "not a PNG";
  return png.value_or(DecodedPNG{});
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

// An image whose rows arrive a few at a time from another thread, as a display read in
// strips does: until a row arrives it holds junk. `failAfter` rows in, the read fails.
struct ArrivingImage {
  Image image;
  std::thread writer;
  std::shared_ptr<std::atomic<int64_t>> ready = std::make_shared<std::atomic<int64_t>>(0);
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);

  ArrivingImage(const Image& finished, int64_t stripRows, int64_t failAfter = INT64_MAX) {
    image = finished;
    auto pixels = std::make_shared<std::vector<uint8_t>>(finished.stride * size_t(finished.height), 0x5A);
    image.pixels = pixels->data();
    image.owner = pixels;
    image.waitForRows = [ready = ready, failed = failed](int64_t count) {
      for (int64_t now = ready->load(); now < count; now = ready->load()) ready->wait(now);
      return !failed->load();
    };
    writer = std::thread([=, this] {
      for (int64_t top = 0; top < finished.height; top += stripRows) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        const int64_t end = std::min(finished.height, top + stripRows);
        if (end > failAfter) {
          failed->store(true);
          ready->store(finished.height);
          ready->notify_all();
          return;
        }
        std::memcpy(pixels->data() + size_t(top) * finished.stride,
                    finished.pixels + size_t(top) * finished.stride,
                    size_t(end - top) * finished.stride);
        ready->store(end);
        ready->notify_all();
      }
    });
  }
  ~ArrivingImage() { writer.join(); }
};

TEST(EncodePNGTest, RowsStillArrivingAreWaitedForByEveryBandAndSize) {
  // Tall and wide enough for several compressed bands and scaling bands per thread.
  const Image finished = makeImage(700, 900, [](int64_t x, int64_t y) {
    return Rgb{uint8_t(x ^ y), uint8_t(y * 7), uint8_t((x * y) >> 4)};
  });
  const std::vector<std::vector<TargetSize>> requests = {
      {{700, 900}},                 // compressed as it is
      {{700, 900}, {64, 48}},       // with a preview
      {{350, 450}, {100, 75}},      // both scaled, in one pass
      {{7, 2}},                     // a few rows: every thread sums a share of the source
      {{1400, 1800}},               // enlarged
  };
  for (const auto& sizes : requests) {
    // Each size scaled on its own and then compressed, nothing made while compressing.
    std::vector<std::optional<std::vector<uint8_t>>> expected;
    for (const TargetSize& size : sizes) {
      std::optional<Image> scaled = scaleImage(finished, size.width, size.height);
      ASSERT_TRUE(scaled);
      expected.push_back(writePNG(*scaled));
    }
    for (int64_t strip : {1, 37, 900}) {
      ArrivingImage arriving(finished, strip);
      auto made = encodePNGs(arriving.image, sizes);
      ASSERT_EQ(made.size(), expected.size());
      for (size_t k = 0; k < made.size(); ++k)
        EXPECT_EQ(decodedBytes(made[k]).rgb, decodedBytes(expected[k]).rgb)
            << sizes[k].width << "x" << sizes[k].height << " from strips of " << strip;
    }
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

TEST(EncodePNGTest, PixelsSurviveInBothByteOrdersAndAnyStride) {
  // A picture tall enough to be compressed in several bands, with detail in every row.
  auto colour = [](int64_t x, int64_t y) {
    return Rgb{uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t((x ^ y) * 5)};
  };
  for (PixelFormat format : {PixelFormat::Bgrx, PixelFormat::Rgbx}) {
    Image image = makeImage(301, 700, colour, format);
    DecodedPNG png = decodedBytes(encodePNG(image, 301, 700));
    ASSERT_EQ(png.width, 301u);
    ASSERT_EQ(png.height, 700u);
    int wrong = 0;
    for (uint32_t y = 0; y < 700; ++y)
      for (uint32_t x = 0; x < 301; ++x) {
        Rgb want = colour(x, y);
        auto got = png.at(x, y);
        wrong += got.r != want.r || got.g != want.g || got.b != want.b;
      }
    EXPECT_EQ(wrong, 0) << (format == PixelFormat::Bgrx ? "Bgrx" : "Rgbx");
  }
}

TEST(EncodePNGTest, FlatGradientNoiseAndTextDecodeToExactlyTheirPixelsAtAnyWidth) {
  // Decoded with zlib by the test's own reader, independent of the writer. Heights
  // from one row to several bands; widths odd, tiny and not a multiple of the
  // writer's vector width.
  auto noise = [](int64_t x, int64_t y) {
    uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
    return Rgb{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
  };
  auto text = [](int64_t x, int64_t y) {
    // Dark strokes on a light page: short runs in lines, with blank gaps between lines.
    bool ink = (y % 14) < 9 && ((x * 7 + y * 3) % 11 < 3 || (x / 5 + y) % 9 == 0);
    return ink ? Rgb{30, 30, 40} : Rgb{250, 250, 245};
  };
  struct Picture {
    const char* name;
    std::function<Rgb(int64_t, int64_t)> colour;
  } pictures[] = {
      {"flat", [](int64_t, int64_t) { return Rgb{40, 90, 200}; }},
      {"gradient", [](int64_t x, int64_t y) { return Rgb{uint8_t(x), uint8_t(y), uint8_t(x + y)}; }},
      {"noise", noise},
      {"text", text},
  };
  for (const Picture& picture : pictures)
    for (int64_t width : {1, 3, 17, 333})
      for (int64_t height : {1, 129, 515}) {
        Image image = makeImage(width, height, picture.colour);
        DecodedPNG png = decodedBytes(encodePNG(image, width, height));
        ASSERT_EQ(png.width, uint32_t(width)) << picture.name;
        ASSERT_EQ(png.height, uint32_t(height)) << picture.name;
        int wrong = 0;
        for (int64_t y = 0; y < height; ++y)
          for (int64_t x = 0; x < width; ++x) {
            Rgb want = picture.colour(x, y);
            auto got = png.at(uint32_t(x), uint32_t(y));
            wrong += got.r != want.r || got.g != want.g || got.b != want.b;
          }
        EXPECT_EQ(wrong, 0) << picture.name << " " << width << "x" << height;
      }
}

TEST(EncodePNGTest, ShrinkingAveragesAreasAndEnlargingInterpolates) {
  // One-pixel black and white stripes halved: every pixel is grey, none black or white.
  Image stripes = makeImage(64, 64, [](int64_t x, int64_t y) {
    uint8_t v = (x + y) % 2 ? 255 : 0;
    return Rgb{v, v, v};
  });
  DecodedPNG half = decodedBytes(encodePNG(stripes, 32, 32));
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) ASSERT_NEAR(half.at(x, y).g, 128, 3) << x << "," << y;
  DecodedPNG odd = decodedBytes(encodePNG(stripes, 25, 7));  // non-integral factors
  for (uint32_t y = 1; y + 1 < 7; ++y)
    for (uint32_t x = 1; x + 1 < 25; ++x) ASSERT_NEAR(odd.at(x, y).g, 128, 20) << x << "," << y;

  // Black beside white, widened: a ramp with values in between, rising left to right.
  Image pair = makeImage(2, 1, [](int64_t x, int64_t) {
    uint8_t v = x ? 255 : 0;
    return Rgb{v, v, v};
  });
  DecodedPNG wide = decodedBytes(encodePNG(pair, 16, 3));
  EXPECT_EQ(wide.at(0, 1).g, 0);
  EXPECT_EQ(wide.at(15, 1).g, 255);
  int between = 0;
  for (uint32_t x = 1; x < 16; ++x) {
    EXPECT_GE(wide.at(x, 1).g, wide.at(x - 1, 1).g);
    between += wide.at(x, 1).g > 10 && wide.at(x, 1).g < 245;
  }
  EXPECT_GE(between, 4);

  // Solid colours stay exact whatever the scale, down to a single pixel of a big
  // screen (where the weights of one pass would round to nothing).
  Image solid = standin::solidImage(2000, 1500, 12, 200, 99, PixelFormat::Rgbx);
  for (auto [w, h] : {std::pair{2000, 1500}, {7, 5}, {2500, 3}, {1, 1}, {1, 1500}}) {
    DecodedPNG png = decodedBytes(encodePNG(solid, w, h));
    ASSERT_EQ(png.width, uint32_t(w));
    auto p = png.at(uint32_t(w) - 1, uint32_t(h) - 1);
    EXPECT_EQ(p.r, 12);
    EXPECT_EQ(p.g, 200);
    EXPECT_EQ(p.b, 99);
  }
}

TEST(Base64Test, KnownVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="}, {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& [bytes, text] : vectors)
    EXPECT_EQ(base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), text);

  std::vector<uint8_t> all(256 * 3 + 1);
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i * 37);
  std::string text = base64Encode(all.data(), all.size());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(testing_support::base64Decode(text), all);

  // Every length up to a few wide steps and every tail after them; all 64 characters.
  std::vector<uint8_t> bytes(80);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 2654435761u >> 11);
  for (size_t size = 0; size <= bytes.size(); ++size) {
    std::string encoded = base64Encode(bytes.data(), size);
    ASSERT_EQ(encoded.size(), (size + 2) / 3 * 4);
    EXPECT_EQ(testing_support::base64Decode(encoded),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(size)))
        << size << " bytes";
  }
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (const std::string& twice : {alphabet + alphabet, alphabet + alphabet + alphabet}) {
    std::vector<uint8_t> decoded = testing_support::base64Decode(twice).value();
    EXPECT_EQ(base64Encode(decoded.data(), decoded.size()), twice);
  }
}

}  // namespace
}  // namespace computer
