// Test helper: decodes Base64 text and 8-bit RGB/RGBA PNG files (every filter type)
// with zlib, checking chunk CRCs, so tests can look at the pixels a helper wrote.
// Header-only, pure functions; the caller owns what they return.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

inline std::optional<std::vector<uint8_t>> base64Decode(const std::string& text) {
  static const std::string ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      size_t value = ALPHABET.find(c);
      if (value == std::string::npos || padding) return std::nullopt;
      group = group << 6 | uint32_t(value);
    }
    bytes.push_back(uint8_t(group >> 16));
    if (padding < 2) bytes.push_back(uint8_t(group >> 8));
    if (padding < 1) bytes.push_back(uint8_t(group));
  }
  return bytes;
}

struct DecodedPNG {
  uint32_t width = 0, height = 0;
  int colourType = 0;
  std::vector<uint8_t> rgb;      // 3 bytes per pixel, row after row
  std::vector<uint8_t> filters;  // each row's filter type
  struct Pixel {
    int r, g, b;
  };
  Pixel at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// The pixels of `height` filtered scanlines of `width` pixels of `channels` bytes (each
// a filter type byte, then its residuals), undone; nullopt on a wrong size or type.
inline std::optional<std::vector<uint8_t>> unfilterRows(const std::vector<uint8_t>& raw,
                                                        size_t width, size_t height,
                                                        size_t channels) {
  const size_t rowBytes = width * channels;
  if (raw.size() != (rowBytes + 1) * height) return std::nullopt;
  std::vector<uint8_t> pixels(rowBytes * height);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* in = &raw[y * (rowBytes + 1)];
    uint8_t filter = *in++;
    uint8_t* out = &pixels[y * rowBytes];
    const uint8_t* up = y ? out - rowBytes : nullptr;
    for (size_t i = 0; i < rowBytes; ++i) {
      int a = i >= channels ? out[i - channels] : 0;
      int b = up ? up[i] : 0;
      int c = up && i >= channels ? up[i - channels] : 0;
      int predictor = 0;
      switch (filter) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: {
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return std::nullopt;
      }
      out[i] = uint8_t(in[i] + predictor);
    }
  }
  return pixels;
}

// nullopt when the bytes are not a well-formed 8-bit RGB or RGBA PNG.
inline std::optional<DecodedPNG> decodePNG(const std::vector<uint8_t>& file) {
  static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || !std::equal(SIGNATURE, SIGNATURE + 8, file.begin())) return std::nullopt;
  auto big32 = [&](size_t at) {
    return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 |
           file[at + 3];
  };
  DecodedPNG png;
  std::vector<uint8_t> idat;
  bool ended = false, header = false;
  for (size_t at = 8; at < file.size();) {
    if (at + 12 > file.size()) return std::nullopt;
    uint32_t length = big32(at);
    if (at + 12 + length > file.size()) return std::nullopt;
    std::string type(file.begin() + long(at) + 4, file.begin() + long(at) + 8);
    const uint8_t* data = file.data() + at + 8;
    if (crc32(0, file.data() + at + 4, length + 4) != big32(at + 8 + length)) return std::nullopt;
    if (type == "IHDR") {
      if (length != 13) return std::nullopt;
      png.width = big32(at + 8);
      png.height = big32(at + 12);
      if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[12] != 0) return std::nullopt;
      png.colourType = data[9];
      header = true;
    } else if (type == "IDAT") {
      idat.insert(idat.end(), data, data + length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  if (!header || !ended) return std::nullopt;
  const size_t channels = png.colourType == 2 ? 3 : 4;
  const size_t rowBytes = png.width * channels;
  std::vector<uint8_t> raw((rowBytes + 1) * png.height);
  uLongf rawSize = raw.size();
  if (uncompress(raw.data(), &rawSize, idat.data(), idat.size()) != Z_OK || rawSize != raw.size())
    return std::nullopt;
  for (size_t y = 0; y < png.height; ++y) png.filters.push_back(raw[y * (rowBytes + 1)]);
  auto pixels = unfilterRows(raw, png.width, png.height, channels);
  if (!pixels) return std::nullopt;
  png.rgb.resize(size_t(png.width) * png.height * 3);
  for (size_t p = 0; p < size_t(png.width) * png.height; ++p)
    for (size_t k = 0; k < 3; ++k) png.rgb[p * 3 + k] = (*pixels)[p * channels + k];
  return png;
}

// The PNG carried as Base64 text in a capture answer, with test failures recorded when
// the text is not Base64, not a PNG, or not RGB without alpha; an empty image then.
inline DecodedPNG expectRgbPNG(const std::string& base64) {
  auto bytes = base64Decode(base64);
  EXPECT_TRUE(bytes) << "not Base64";
  auto png = bytes ? decodePNG(*bytes) : std::nullopt;
  EXPECT_TRUE(png) << "not a PNG";
  EXPECT_EQ(png ? png->colourType : 0, 2) << "RGB without alpha";
  return png.value_or(DecodedPNG{});
}

}  // namespace testing_support
