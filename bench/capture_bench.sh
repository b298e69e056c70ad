#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the capture benchmark: kestrovan-computer against ffmpeg, scrot and maim on
# private Xvfb screens of 1920x1080 and 3840x2160 with a busy picture.
#   bench/capture_bench.sh [ROUNDS]   (default 11)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build RelWithDebInfo >/dev/null
exec build/bin/capture_bench "${1:-11}"
