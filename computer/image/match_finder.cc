// SPDX-License-Identifier: MIT
#include "computer/image/match_finder.h"

#include <algorithm>

namespace computer {

MatchFinder::MatchFinder()
    : heads_(std::make_unique_for_overwrite<int32_t[]>(size_t(1) << HASH4_BITS)),
      chain_(std::make_unique_for_overwrite<int32_t[]>(CHAIN_MASK + 1)),
      last3_(std::make_unique_for_overwrite<int32_t[]>(size_t(1) << HASH3_BITS)) {
  std::fill_n(heads_.get(), size_t(1) << HASH4_BITS, NONE);
  std::fill_n(chain_.get(), CHAIN_MASK + 1, NONE);
  std::fill_n(last3_.get(), size_t(1) << HASH3_BITS, NONE);
}

void MatchFinder::slid(size_t shift) {
  lag_ += shift;
  if (lag_ >= REBASE_AFTER) rebase();
}

// Positions move back by the lag, long before they could overflow; those that fall
// before the floor stay negative, which means none.
void MatchFinder::rebase() {
  auto down = [this](int32_t* positions, size_t count) {
    for (size_t k = 0; k < count; ++k)
      positions[k] = int32_t(std::max(int64_t(positions[k]) - int64_t(lag_), int64_t(NONE)));
  };
  down(heads_.get(), size_t(1) << HASH4_BITS);
  down(chain_.get(), CHAIN_MASK + 1);
  down(last3_.get(), size_t(1) << HASH3_BITS);
  // The chain is indexed by position: entries move with their positions.
  std::rotate(chain_.get(), chain_.get() + (lag_ & CHAIN_MASK), chain_.get() + CHAIN_MASK + 1);
  lag_ = 0;
}


}  // namespace computer
