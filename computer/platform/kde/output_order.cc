// SPDX-License-Identifier: MIT
#include "computer/platform/kde/output_order.h"

#include "kde-output-order-v1-client.h"

namespace computer::kde {

namespace {

void onOutput(void* data, kde_output_order_v1*, const char* name) {
  static_cast<OutputOrder*>(data)->add(name);
}

void onDone(void* data, kde_output_order_v1*) { static_cast<OutputOrder*>(data)->done(); }

const kde_output_order_v1_listener LISTENER = {onOutput, onDone};

}  // namespace

OutputOrder::~OutputOrder() { drop(); }

void OutputOrder::drop() {
  if (order_) kde_output_order_v1_destroy(order_);
  order_ = nullptr;
  kwin_.reset();
  names_.clear();
  pending_.clear();
}

std::vector<std::string> OutputOrder::refresh() {
  if (kwin_ && !wayland::roundtrip(kwin_->link())) drop();
  if (!kwin_) {
    kwin_ = KwinLink::connect();
    if (!kwin_) return {};
    const wayland::Global* global =
        wayland::findGlobal(kwin_->link(), kde_output_order_v1_interface.name);
    if (!global) return {};
    order_ = static_cast<kde_output_order_v1*>(
        wayland::bindGlobal(kwin_->link(), *global, &kde_output_order_v1_interface, 1));
    kde_output_order_v1_add_listener(order_, &LISTENER, this);
    if (!wayland::roundtrip(kwin_->link())) {
      drop();
      return {};
    }
  }
  return names_;
}

}  // namespace computer::kde
