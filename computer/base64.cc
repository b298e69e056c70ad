#include "computer/base64.h"

namespace computer {

namespace {

constexpr char ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64Encode(const uint8_t* data, size_t size) {
  std::string text((size + 2) / 3 * 4, '=');
  char* out = text.data();
  size_t i = 0;
  // Whole groups of three bytes become four characters.
  for (; i + 3 <= size; i += 3) {
    uint32_t group = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    out[0] = ALPHABET[group >> 18];
    out[1] = ALPHABET[(group >> 12) & 63];
    out[2] = ALPHABET[(group >> 6) & 63];
    out[3] = ALPHABET[group & 63];
    out += 4;
  }
  // One or two bytes left: two or three characters, the rest stays "=".
  if (size - i == 1) {
    uint32_t group = uint32_t(data[i]) << 16;
    out[0] = ALPHABET[group >> 18];
    out[1] = ALPHABET[(group >> 12) & 63];
  } else if (size - i == 2) {
    uint32_t group = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
    out[0] = ALPHABET[group >> 18];
    out[1] = ALPHABET[(group >> 12) & 63];
    out[2] = ALPHABET[(group >> 6) & 63];
  }
  return text;
}

}  // namespace computer
