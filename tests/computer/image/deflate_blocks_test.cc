// SPDX-License-Identifier: MIT
// The deflate block writer: code lengths stay complete and within their limit, and
// literals of the longest codes in every grouping decode with zlib.
#include "computer/image/deflate_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/deflate_check.h"
#include "tests/support/test_pictures.h"

namespace computer {
namespace {

using testing_support::inflatesTo;
using testing_support::mix;

// Code lengths' Kraft sum, in units of 2^-maxBits; exactly 2^maxBits for a complete code.
int64_t kraftSum(const std::vector<uint8_t>& lengths, int maxBits) {
  int64_t sum = 0;
  for (uint8_t length : lengths)
    if (length) sum += int64_t(1) << (maxBits - length);
  return sum;
}

TEST(DeflateBlocksTest, CodeLengthsAreCompleteAndWithinTheLimit) {
  std::vector<uint32_t> fibonacci(30);
  fibonacci[0] = fibonacci[1] = 1;
  for (size_t k = 2; k < fibonacci.size(); ++k) fibonacci[k] = fibonacci[k - 1] + fibonacci[k - 2];
  std::vector<uint32_t> oneUsed(286, 0), noneUsed(30, 0), even(286, 5), powers(19, 0);
  oneUsed[200] = 1000;
  for (size_t k = 0; k < powers.size(); ++k) powers[k] = 1u << k;
  struct Case {
    const char* name;
    std::vector<uint32_t> frequencies;
    int maxBits;
  } cases[] = {
      {"fibonacci, 15 bits", fibonacci, 15},
      {"fibonacci, 7 bits", std::vector<uint32_t>(fibonacci.begin(), fibonacci.begin() + 19), 7},
      {"powers of two, 7 bits", powers, 7},
      {"one symbol", oneUsed, 15},
      {"no symbol", noneUsed, 15},
      {"all equal", even, 15},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> lengths(c.frequencies.size());
    buildCodeLengths(c.frequencies.data(), int(c.frequencies.size()), c.maxBits, lengths.data());
    EXPECT_EQ(kraftSum(lengths, c.maxBits), int64_t(1) << c.maxBits) << c.name;
    int used = 0;
    for (size_t s = 0; s < lengths.size(); ++s) {
      EXPECT_LE(lengths[s], c.maxBits) << c.name;
      if (c.frequencies[s]) {
        EXPECT_GT(lengths[s], 0) << c.name << " symbol " << s;
      }
      used += lengths[s] > 0;
    }
    EXPECT_GE(used, 2) << c.name;
  }
}

TEST(DeflateBlocksTest, LiteralsOfTheLongestCodesInEveryGroupingDecode) {
  // Literals are written several to a put while their codes fit: a block whose rare
  // bytes get 15-bit codes, with stretches of 0 to 40 literals (all rare, all common,
  // alternating, rare halves) between matches of every length class and far distances.
  uint32_t literalCounts[256];
  for (int b = 0; b < 256; ++b) literalCounts[b] = b < 20 ? 1u << (24 - b) : 1;
  BlockTokens tokens;
  std::copy(literalCounts, literalCounts + 256, tokens.litlenCounts);
  tokens.litlenCounts[END_OF_BLOCK] = 1;
  uint8_t lengths[LITLEN_SYMBOLS];
  buildCodeLengths(tokens.litlenCounts, LITLEN_SYMBOLS, 15, lengths);
  ASSERT_EQ(lengths[255], 15);  // the fixture gives the rare bytes the longest codes

  std::vector<uint8_t> literals, expected;
  std::vector<Sequence> sequences;
  const std::function<bool(int, int)> rare[] = {
      [](int, int) { return true; },
      [](int, int) { return false; },
      [](int i, int) { return i % 2 == 0; },
      [](int i, int run) { return i < run / 2; },
      [](int i, int run) { return i >= run / 2; },
  };
  for (int run = 0; run <= 40; ++run)
    for (const auto& isRare : rare) {
      for (int i = 0; i < run; ++i) {
        uint8_t byte = isRare(i, run) ? uint8_t(20 + mix(i, run) % 236) : uint8_t(mix(i, run) % 20);
        literals.push_back(byte);
        expected.push_back(byte);
      }
      unsigned length = 0, distance = 0;  // none before anything to refer to
      if (!expected.empty()) {
        length = 3 + mix(run, 7) % 256;
        distance = 1 + mix(run, 9) % unsigned(std::min<size_t>(expected.size(), 32768));
      }
      for (unsigned k = 0; k < length; ++k) expected.push_back(expected[expected.size() - distance]);
      sequences.push_back({uint32_t(run), uint16_t(length), uint16_t(distance)});
      if (length) {
        ++tokens.litlenCounts[lengthSymbol(length)];
        ++tokens.distanceCounts[distanceSymbol(distance)];
      }
    }
  sequences.push_back({0, 0, 0});
  tokens.literals = literals.data();
  tokens.sequences = sequences.data();
  tokens.sequenceCount = sequences.size();

  std::vector<uint8_t> stream(literals.size() * 2 + sequences.size() * 8 + 4096);
  BitWriter writer;
  writer.out = stream.data();
  writeBlock(writer, tokens, true);
  writer.align();
  stream.resize(size_t(writer.out - stream.data()));
  EXPECT_TRUE(inflatesTo(stream, expected));
}

}  // namespace
}  // namespace computer
