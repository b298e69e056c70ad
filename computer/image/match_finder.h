// SPDX-License-Identifier: MIT
// Earlier occurrences of the bytes at a position of the screen coder's window, searched
// thoroughly: chains of positions by their first four bytes and the last position of each
// three-byte value. One band's thread; it owns its tables, the window is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>

namespace computer {

// A back-reference: `length` bytes from `distance` back (length 0: none).
struct Match {
  unsigned length = 0;
  unsigned distance = 0;
};

// Positions are window offsets, searched and inserted in increasing order; the finder
// keeps them as offsets from an origin that the window's start has moved `lag` bytes
// past, so that sliding the window costs nothing.
class MatchFinder {
 public:
  static constexpr size_t WINDOW = 32768;  // the furthest a match may reach back
  static constexpr unsigned MAX_LENGTH = 258;
  static constexpr unsigned MIN_LENGTH = 3;

  MatchFinder();

  // The window's start moved `shift` bytes on (its bytes moved back by as much).
  void slid(size_t shift);

  // The longest earlier occurrence of window[p, end) of at least MIN_LENGTH bytes,
  // following at most `depth` links of the four-byte chain and stopping at `enough`
  // bytes; ties go to the nearer one. Candidates lie in window[p - WINDOW, p) and
  // never before window[0]. p is then inserted. window[p, p + 8) must be readable.
  Match find(const uint8_t* window, size_t p, size_t end, unsigned depth, unsigned enough);

  // Inserts p (window[p, p + 8) readable) without searching.
  void insert(const uint8_t* window, size_t p) {
    uint64_t key = load64(window + p);
    size_t here = p + lag_;
    size_t slot4 = hash4(key);
    chain_[here & CHAIN_MASK] = heads_[slot4];
    heads_[slot4] = int32_t(here);
    last3_[hash3(key)] = int32_t(here);
  }

 private:
  static constexpr int HASH4_BITS = 15;
  static constexpr int HASH3_BITS = 14;
  // A position's link is kept at its offset modulo the window: the position a window
  // later overwrites it just as it goes out of reach (positions go in in increasing
  // order, and a search reads links before its own position goes in).
  static constexpr size_t CHAIN_MASK = WINDOW - 1;
  static constexpr int32_t NONE = INT32_MIN / 2;
  static constexpr size_t REBASE_AFTER = size_t(1) << 30;

  static uint64_t load64(const uint8_t* at) {
    uint64_t value;
    std::memcpy(&value, at, 8);
    return value;
  }
  static size_t hash4(uint64_t key) {
    return size_t((uint32_t(key) * 0x9E3779B1u) >> (32 - HASH4_BITS));
  }
  static size_t hash3(uint64_t key) {
    return size_t(((uint32_t(key) & 0xFFFFFF) * 0x9E3779B1u) >> (32 - HASH3_BITS));
  }
  void rebase();

  size_t lag_ = 0;
  std::unique_ptr<int32_t[]> heads_, chain_, last3_;
};

// How many of the bytes at `from` and `at` agree, up to `most`.
[[gnu::always_inline]] inline size_t commonLength(const uint8_t* from, const uint8_t* at,
                                                  size_t most) {
  size_t length = 0;
  while (length + 8 <= most) {
    uint64_t a, b;
    std::memcpy(&a, from + length, 8);
    std::memcpy(&b, at + length, 8);
    if (uint64_t differ = a ^ b) return length + (size_t(__builtin_ctzll(differ)) >> 3);
    length += 8;
  }
  while (length < most && from[length] == at[length]) ++length;
  return length;
}

// Inline: it runs for most bytes of an interface strip.
[[gnu::always_inline]] inline Match MatchFinder::find(const uint8_t* window, size_t p,
                                                     size_t end, unsigned depth,
                                                     unsigned enough) {
  const uint64_t key = load64(window + p);
  const size_t here = p + lag_;
  const size_t reach = std::min(p, WINDOW);
  const size_t most = std::min<size_t>(MAX_LENGTH, end - p);
  Match best;
  if (most < MIN_LENGTH) {
    insert(window, p);
    return best;
  }
  // A candidate `back` bytes back, looked at only when it may beat the best so far.
  auto consider = [&](size_t back) {
    if (window[p - back + best.length] != window[p + best.length]) return;
    size_t length = commonLength(window + p - back, window + p, most);
    if (length > best.length) best = {unsigned(length), unsigned(back)};
  };
  const size_t slot4 = hash4(key);
  int32_t candidate = heads_[slot4];
  for (unsigned link = 0; link < depth && best.length < most && best.length < enough; ++link) {
    if (candidate < 0) break;
    size_t back = here - size_t(candidate);
    if (back == 0 || back > reach) break;
    consider(back);
    candidate = chain_[size_t(candidate) & CHAIN_MASK];
  }
  const size_t slot3 = hash3(key);
  if (best.length < 4) {
    int32_t last = last3_[slot3];
    if (last >= 0) {
      size_t back = here - size_t(last);
      if (back && back <= reach && ((load64(window + p - back) ^ key) & 0xFFFFFF) == 0)
        consider(back);
    }
  }
  chain_[here & CHAIN_MASK] = heads_[slot4];
  heads_[slot4] = int32_t(here);
  last3_[slot3] = int32_t(here);
  return best.length >= MIN_LENGTH ? best : Match{};
}

}  // namespace computer
