#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the GNOME benchmark: the GNOME backend's captures (first and later) at
# 1920x1080 and 1280x720 on a private headless gnome-shell, against the shell's own
# screenshot and the X11 backend on Xvfb of the same sizes; display lists of both.
#   bench/gnome_bench.sh [ROUNDS]   (default 15)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVAN_TESTS=ON >/dev/null
cmake --build build -j2 --target gnome_bench >/dev/null
exec build/bin/gnome_bench "${1:-15}"
