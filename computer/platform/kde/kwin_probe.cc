// SPDX-License-Identifier: MIT
#include "computer/platform/kde/kwin_probe.h"

#include <algorithm>

#include "computer/platform/kde/kwin_link.h"

namespace computer::kde {

bool waylandIsKwin() {
  std::unique_ptr<KwinLink> kwin = KwinLink::connect();
  if (!kwin) return false;
  std::vector<std::string> names;
  for (const wayland::Global& g : kwin->link().globals) names.push_back(g.interface);
  return namesKwin(names);
}

}  // namespace computer::kde
