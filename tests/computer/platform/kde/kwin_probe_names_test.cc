// SPDX-License-Identifier: MIT
// Which sets of globals mark a compositor as KWin.
#include <gtest/gtest.h>

#include "computer/platform/kde/kwin_probe.h"

namespace computer::kde {
namespace {

TEST(KwinProbe, KwinsOwnGlobalsAndNoOthers) {
  EXPECT_TRUE(namesKwin({"wl_compositor", "wl_output", "kde_output_device_v2"}));
  EXPECT_TRUE(namesKwin({"wl_seat", "kde_output_order_v1"}));
  EXPECT_TRUE(namesKwin({"org_kde_plasma_shell"}));
  EXPECT_FALSE(namesKwin({"wl_compositor", "wl_output", "zxdg_output_manager_v1",
                          "zwlr_screencopy_manager_v1", "zwlr_data_control_manager_v1"}))
      << "a wlroots compositor";
  EXPECT_FALSE(namesKwin({"org_kde_kwin_server_decoration_manager"}))
      << "other compositors offer KDE's decoration protocol too";
  EXPECT_FALSE(namesKwin({}));
}

}  // namespace
}  // namespace computer::kde
