// Test helpers for capture pixels: a picture whose every pixel differs from its
// neighbours, pixel comparison, and capturing until a picture shows. Header-only; test
// thread only; the caller owns what they return.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/helper_process.h"
#include "tests/support/png_decode.h"

namespace testing_support {

// A picture whose every pixel differs from its neighbours, so that a shift, a mirror or
// a turn shows.
inline DecodedPNG patterned(uint32_t width, uint32_t height) {
  DecodedPNG p;
  p.width = width;
  p.height = height;
  p.rgb.resize(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = &p.rgb[(size_t(y) * width + x) * 3];
      px[0] = uint8_t(x * 7 + y);
      px[1] = uint8_t(y * 5 + (x >> 8));
      px[2] = uint8_t((x ^ y) * 3);
    }
  return p;
}

inline bool samePixels(const DecodedPNG& a, const DecodedPNG& b) {
  return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// How many pixels differ; for a readable failure.
inline size_t differing(const DecodedPNG& a, const DecodedPNG& b) {
  if (a.width != b.width || a.height != b.height) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3)
    n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  return n;
}

// Captures with `request` until `shows` holds (a client draws in its own time), at most
// about five seconds; the last capture.
inline DecodedPNG captureWhen(HelperProcess& helper, const nlohmann::json& request,
                              const std::function<bool(const DecodedPNG&)>& shows) {
  DecodedPNG last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    helper.writeLine(request.dump());
    auto line = helper.readLine(std::chrono::seconds(30));
    if (!line) {
      ADD_FAILURE() << "no answer to " << request.dump();
      return last;
    }
    nlohmann::json answer = nlohmann::json::parse(*line);
    if (answer["ok"] != true) {
      ADD_FAILURE() << answer.dump();
      return last;
    }
    last = expectRgbPNG(answer["data"].get<std::string>());
    if (shows(last)) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return last;
}

}  // namespace testing_support
