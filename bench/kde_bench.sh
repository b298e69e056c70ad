#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the KDE benchmark on a private headless KWin: capture at 1280x720 and
# 1920x1080 against the raw screenshot call, typing 200 CJK against one bare paste.
#   bench/kde_bench.sh [ROUNDS] [capture|typing]   (default 15 rounds of both)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVAN_TESTS=ON >/dev/null
cmake --build build -j2 --target kde_bench >/dev/null
exec build/bin/kde_bench "${1:-15}" ${2:+"$2"}
