// SPDX-License-Identifier: MIT
// The thorough match finder against a search of every earlier position: what it finds is
// really there, within the window, as long as the longest there is (for four bytes or
// more) and the nearest of those; and positions stay right as the window slides.
#include "computer/image/match_finder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace computer {
namespace {

constexpr size_t PAD = 64;  // readable bytes past the data, as the coder's window has

// The longest match at p among every earlier position within the window, the nearest on ties.
Match longestByHand(const std::vector<uint8_t>& data, size_t p, size_t end) {
  Match best;
  size_t most = std::min<size_t>(MatchFinder::MAX_LENGTH, end - p);
  for (size_t back = 1; back <= std::min(p, MatchFinder::WINDOW); ++back) {
    size_t length = 0;
    while (length < most && data[p - back + length] == data[p + length]) ++length;
    if (length > best.length) best = {unsigned(length), unsigned(back)};
  }
  return best;
}

// Bytes from a small alphabet, so that matches of every length are common.
std::vector<uint8_t> fewSymbols(size_t count, unsigned symbols, uint32_t seed) {
  std::vector<uint8_t> data(count + PAD, 0);
  for (size_t k = 0; k < count; ++k) {
    seed = seed * 1664525u + 1013904223u;
    data[k] = uint8_t((seed >> 24) % symbols);
  }
  return data;
}

TEST(MatchFinderTest, FindsTheLongestNearestMatchThatIsReallyThere) {
  // Positions are checked from `checkFrom` on, every `checkEvery`: past two windows,
  // every link has been written over by a newer position's once.
  struct Case {
    const char* name;
    size_t count;
    unsigned symbols;
    size_t checkFrom = 0, checkEvery = 1;
  };
  const Case cases[] = {{"two symbols", 2000, 2},
                        {"four symbols", 5000, 4},
                        {"many symbols", 5000, 60},
                        {"four symbols, three windows", 3 * MatchFinder::WINDOW, 4,
                         2 * MatchFinder::WINDOW, 97}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = fewSymbols(c.count, c.symbols, 7);
    auto finder = std::make_unique<MatchFinder>();
    for (size_t p = 0; p < c.count; ++p) {
      Match found = finder->find(data.data(), p, c.count, 1u << 20, MatchFinder::MAX_LENGTH);
      if (p < c.checkFrom || (p - c.checkFrom) % c.checkEvery) continue;
      Match best = longestByHand(data, p, c.count);
      if (found.length) {
        ASSERT_GE(found.length, MatchFinder::MIN_LENGTH) << p;
        ASSERT_LE(found.distance, p) << p;
        ASSERT_EQ(0, std::memcmp(data.data() + p - found.distance, data.data() + p,
                                 found.length))
            << p;
      }
      if (best.length >= 4) {
        // Every earlier position is on the chain when it is followed to its end.
        ASSERT_EQ(best.length, found.length) << p;
        ASSERT_EQ(best.distance, found.distance) << p;
      } else {
        ASSERT_LE(found.length, best.length) << p;
      }
    }
  }
}

TEST(MatchFinderTest, NeverReachesFurtherThanTheWindow) {
  // A 300-byte pattern repeated every WINDOW + 1 bytes, noise between, and once more
  // exactly WINDOW back: only that one is in reach.
  const size_t count = 3 * MatchFinder::WINDOW;
  std::vector<uint8_t> data = fewSymbols(count, 256, 3);
  std::vector<uint8_t> pattern = fewSymbols(300, 256, 11);
  const size_t first = 100, second = first + MatchFinder::WINDOW + 1,
               third = second + MatchFinder::WINDOW;
  for (size_t at : {first, second, third}) std::memcpy(data.data() + at, pattern.data(), 300);
  auto finder = std::make_unique<MatchFinder>();
  for (size_t p = 0; p < count; ++p) {
    Match found = finder->find(data.data(), p, count, 64, MatchFinder::MAX_LENGTH);
    ASSERT_LE(found.distance, MatchFinder::WINDOW) << p;
    if (p == second) {
      EXPECT_LT(found.length, 10u);  // the first copy is one byte too far
    }
    if (p == third) {
      EXPECT_EQ(MatchFinder::MAX_LENGTH, found.length);
      EXPECT_EQ(MatchFinder::WINDOW, found.distance);
    }
  }
}

TEST(MatchFinderTest, PositionsFollowTheWindowAsItSlides) {
  // Fill, slide the kept end to the front (as the coder does), then find a repeat of a
  // pattern that is now at the window's start.
  const size_t size = 2 * MatchFinder::WINDOW;
  std::vector<uint8_t> window = fewSymbols(size, 256, 5);
  std::vector<uint8_t> pattern = fewSymbols(200, 256, 9);
  const size_t at = size - 1000;
  std::memcpy(window.data() + at, pattern.data(), 200);
  auto finder = std::make_unique<MatchFinder>();
  for (size_t p = 0; p < size; ++p) finder->insert(window.data(), p);
  const size_t shift = size - MatchFinder::WINDOW;
  std::memmove(window.data(), window.data() + shift, MatchFinder::WINDOW);
  finder->slid(shift);
  std::memcpy(window.data() + MatchFinder::WINDOW, pattern.data(), 200);
  Match found = finder->find(window.data(), MatchFinder::WINDOW, MatchFinder::WINDOW + 200, 64,
                             MatchFinder::MAX_LENGTH);
  EXPECT_EQ(200u, found.length);
  EXPECT_EQ(MatchFinder::WINDOW - (at - shift), found.distance);

  // A slide far enough to renumber every position: nothing old is offered, and what is
  // inserted afterwards is found.
  finder->slid(size_t(1) << 31);
  Match stale = finder->find(window.data(), MatchFinder::WINDOW, MatchFinder::WINDOW + 200, 64,
                             MatchFinder::MAX_LENGTH);
  EXPECT_EQ(0u, stale.length);
  std::memcpy(window.data() + MatchFinder::WINDOW + 300, pattern.data(), 200);
  Match fresh = finder->find(window.data(), MatchFinder::WINDOW + 300, MatchFinder::WINDOW + 500,
                             64, MatchFinder::MAX_LENGTH);
  EXPECT_EQ(200u, fresh.length);
  EXPECT_EQ(300u, fresh.distance);
}

}  // namespace
}  // namespace computer
