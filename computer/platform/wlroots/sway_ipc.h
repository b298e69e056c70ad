// A question to sway over its IPC socket ($SWAYSOCK): the focused window's process id.
// Main thread only; one short connection per question, closed before it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace computer::wayland {

// The pid of the focused node of a sway layout tree (get_tree), when that node is a
// window that has one; nodes and floating nodes are searched.
std::optional<int32_t> focusedPid(const nlohmann::json& tree);

// The layout tree from the sway instance at `socketPath`; nullopt when it cannot be had
// within a second.
std::optional<nlohmann::json> swayTree(const std::string& socketPath);

}  // namespace computer::wayland
