#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the PNG encoder benchmark: the screen-content coder against libdeflate and
# zlib on the busy desktop (private Xvfb, 1080p and 4K), both shrunk to 1280x720, and a
# photo-like picture.
#   bench/png_encoder_bench.sh [ROUNDS] [FRAME...]   (default 9 rounds)
# A frame file is a PNG (such as the scenes scene_bench.sh leaves with
# SCENE_BENCH_KEEP=DIR), or two little-endian uint32 (width, height), then RGB bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build RelWithDebInfo png_encoder_bench busy_picture >/dev/null
exec build/bin/png_encoder_bench "${1:-9}" "${@:2}"
