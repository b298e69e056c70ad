#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the real-content capture benchmark: wallpapers, GTK's widget factory,
# xterm and the busy desktop on a private 1920x1080 Xvfb (against scrot and maim) and on
# headless sway (against grim). Needs the scene packages of scripts/install-deps.
#   bench/scene_bench.sh [ROUNDS] [HELPER] [EARLIER_HELPER]   (default 5 rounds; an
#   earlier build named third is measured in the same rounds, for a fair comparison)
#   SCENE_BENCH_KEEP=DIR bench/scene_bench.sh   also leaves the scenes there as scene-N.png
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build RelWithDebInfo scene_bench >/dev/null
exec build/bin/scene_bench "${1:-5}" "${@:2}"
