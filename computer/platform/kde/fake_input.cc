// SPDX-License-Identifier: MIT
#include "computer/platform/kde/fake_input.h"

#include "fake-input-client.h"

namespace computer::kde {

namespace {

constexpr uint32_t KEYS_SINCE = 4;  // keyboard_key came with version 4

}  // namespace

std::unique_ptr<FakeInput> FakeInput::open() {
  std::unique_ptr<KwinLink> link = KwinLink::connect();
  if (!link) return nullptr;
  const wayland::Global* global =
      wayland::findGlobal(link->link(), org_kde_kwin_fake_input_interface.name);
  if (!global || global->version < KEYS_SINCE) return nullptr;
  std::unique_ptr<FakeInput> input(new FakeInput);
  input->input_ = static_cast<org_kde_kwin_fake_input*>(wayland::bindGlobal(
      link->link(), *global, &org_kde_kwin_fake_input_interface, KEYS_SINCE));
  input->link_ = std::move(link);
  org_kde_kwin_fake_input_authenticate(input->input_, "Kestrovan computer helper",
                                       "posts the pointer and key events its host asks for");
  if (!input->settle()) return nullptr;
  return input;
}

FakeInput::~FakeInput() {
  releaseAll();
  if (input_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(input_));
}

void FakeInput::moveTo(double x, double y) {
  org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_double(x),
                                                  wl_fixed_from_double(y));
}

void FakeInput::button(uint32_t code, bool down) {
  org_kde_kwin_fake_input_button(input_, code, down ? 1 : 0);
  if (down) buttons_.insert(code);
  else buttons_.erase(code);
}

void FakeInput::axis(uint32_t axis, double value) {
  org_kde_kwin_fake_input_axis(input_, axis, wl_fixed_from_double(value));
}

void FakeInput::key(uint32_t code, bool down) {
  org_kde_kwin_fake_input_keyboard_key(input_, code, down ? 1 : 0);
  if (down) keys_.insert(code);
  else keys_.erase(code);
}

bool FakeInput::settle(std::chrono::milliseconds patience) {
  if (lost_) return false;
  if (!link_->send(patience)) {
    lost_ = wl_display_get_error(link_->display()) != 0;
    return false;
  }
  bool handled = wayland::roundtrip(link_->link(), patience);
  // A round trip that timed out leaves the connection usable: KWin may be only busy.
  link_->link().broken = false;
  lost_ = wl_display_get_error(link_->display()) != 0;
  return handled;
}

void FakeInput::releaseAll() {
  if (!holding() || lost_) return;
  for (uint32_t code : std::set<uint32_t>(keys_)) key(code, false);
  for (uint32_t code : std::set<uint32_t>(buttons_)) button(code, false);
  // A busy compositor gets longer than for one request: a button left down would stay
  // down for the whole desktop.
  settle(std::chrono::seconds(10));
}

}  // namespace computer::kde
