// SPDX-License-Identifier: MIT
// The program's desktops, in the order they are tried: a new desktop is one more row.
#include <array>

#include "computer/platform/backend_choice.h"
#include "computer/platform/gnome/gnome_backend.h"
#include "computer/platform/kde/kde_backend.h"
#include "computer/platform/wlroots/wlroots_backend.h"
#include "computer/platform/x11/x11_backend.h"

namespace computer::platform {

namespace {

bool set(const Environment& env, const char* name) { return env(name).has_value(); }

const std::array<Candidate, 4> CANDIDATES{{
    // GNOME's own interfaces on the session bus. A sandboxed process does not see them
    // and goes on down the list (to X11 through Xwayland).
    {"gnome", "",
     [](const Environment& env) {
       return set(env, "WAYLAND_DISPLAY") && gnome::offersMutterInterfaces(gnome::GnomeBus());
     },
     [](const Environment&) { return false; },
     []() -> std::unique_ptr<Backend> { return std::make_unique<gnome::GnomeBackend>(); }},
    // KWin before wlroots: its outputs would pass for a plain compositor's.
    {"kde", "",
     [](const Environment& env) { return set(env, "WAYLAND_DISPLAY") && kde::kwinUsable(); },
     [](const Environment&) { return false; },
     []() -> std::unique_ptr<Backend> { return std::make_unique<kde::KdeBackend>(); }},
    {"wlroots", "wayland",
     [](const Environment& env) {
       return set(env, "WAYLAND_DISPLAY") && wayland::compositorUsable();
     },
     [](const Environment& env) { return set(env, "WAYLAND_DISPLAY"); },
     []() -> std::unique_ptr<Backend> { return std::make_unique<wayland::WlrootsBackend>(); }},
    {"x11", "",
     [](const Environment& env) { return set(env, "DISPLAY"); },
     [](const Environment& env) { return set(env, "DISPLAY"); },
     []() -> std::unique_ptr<Backend> { return std::make_unique<x11::X11Backend>(); }},
}};

}  // namespace

std::span<const Candidate> desktopCandidates() { return CANDIDATES; }

}  // namespace computer::platform
