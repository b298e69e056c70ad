#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the Wayland benchmark: kestrovan-computer against grim (capture) and
# swaymsg -t get_outputs (displays) on a private headless sway at 1920x1080 and
# 3840x2160 showing a busy picture.
#   bench/wayland_bench.sh [ROUNDS]   (default 15)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVAN_TESTS=ON >/dev/null
cmake --build build -j2 --target wayland_bench >/dev/null
exec build/bin/wayland_bench "${1:-15}"
