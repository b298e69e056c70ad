// SPDX-License-Identifier: MIT
// Test helper: raw deflate streams inflated by zlib (the tests' own reader, independent of
// the coder) and pictures as the RGB bytes a decoder should give. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_image.h"

namespace testing_support {

// The picture's pixels as RGB bytes, row after row.
inline std::vector<uint8_t> pictureRgb(const computer::Image& image, const Colour& colour) {
  std::vector<uint8_t> out;
  for (int64_t y = 0; y < image.height; ++y)
    for (int64_t x = 0; x < image.width; ++x) {
      Rgb c = colour(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  return out;
}

// A raw deflate stream inflated by zlib, checked to end exactly where the data does, in
// at most `most` bytes; nullopt with the reason recorded otherwise.
inline std::optional<std::vector<uint8_t>> inflated(const std::vector<uint8_t>& stream, size_t most,
                                             std::string* why) {
  std::vector<uint8_t> out(most + 16);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int result = inflate(&z, Z_FINISH);
  size_t produced = z.total_out, left = z.avail_in;
  inflateEnd(&z);
  if (result != Z_STREAM_END) return *why = "inflate: " + std::to_string(result), std::nullopt;
  if (left != 0) return *why = std::to_string(left) + " bytes after the stream's end", std::nullopt;
  out.resize(produced);
  return out;
}

// A raw deflate stream inflated by zlib, checked to end exactly where the data does.
inline ::testing::AssertionResult inflatesTo(const std::vector<uint8_t>& stream,
                                      const std::vector<uint8_t>& expected) {
  std::string why;
  auto out = inflated(stream, expected.size(), &why);
  if (!out) return ::testing::AssertionFailure() << why;
  if (*out != expected) return ::testing::AssertionFailure() << "different bytes";
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
