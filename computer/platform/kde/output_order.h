// SPDX-License-Identifier: MIT
// KWin's order of its outputs (kde_output_order_v1): the first named is the primary one.
// Main thread; the object owns a small connection of its own and its proxy on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "computer/platform/kde/kwin_link.h"

struct kde_output_order_v1;

namespace computer::kde {

class OutputOrder {
 public:
  OutputOrder() = default;
  ~OutputOrder();
  OutputOrder(const OutputOrder&) = delete;
  OutputOrder& operator=(const OutputOrder&) = delete;

  // Output names, primary first, as KWin says now (connecting when not connected or the
  // last connection failed); empty when KWin does not offer the order.
  std::vector<std::string> refresh();

  void add(std::string name) { pending_.push_back(std::move(name)); }
  void done() {
    names_.swap(pending_);
    pending_.clear();
  }

 private:
  void drop();
  std::unique_ptr<KwinLink> kwin_;
  kde_output_order_v1* order_ = nullptr;
  std::vector<std::string> names_, pending_;
};

}  // namespace computer::kde
