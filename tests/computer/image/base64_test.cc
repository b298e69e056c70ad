// SPDX-License-Identifier: MIT
// base64Encode: the standard's vectors, every length and tail, all 64 characters, and
// no line breaks, checked against the tests' own decoder.
#include "computer/image/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/png_decode.h"

namespace computer {
namespace {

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
