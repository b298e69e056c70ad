// SPDX-License-Identifier: MIT
// Which globals mark a compositor as KWin: kept apart from the connection for unit tests.
#include <algorithm>
#include <iterator>

#include "computer/platform/kde/kwin_probe.h"

namespace computer::kde {

bool namesKwin(const std::vector<std::string>& interfaces) {
  static const char* const KWIN_ONLY[] = {"kde_output_device_v2", "kde_output_order_v1",
                                          "org_kde_plasma_shell", "org_kde_kwin_fake_input"};
  return std::any_of(interfaces.begin(), interfaces.end(), [](const std::string& name) {
    return std::any_of(std::begin(KWIN_ONLY), std::end(KWIN_ONLY),
                       [&](const char* own) { return name == own; });
  });
}

}  // namespace computer::kde
