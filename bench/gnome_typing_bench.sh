#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the GNOME typing benchmark on a private headless gnome-shell: the
# helper's routes against the clipboard route alone and layout keysyms alone, and the
# program's "type" request, into a GTK 3 text view.
#   bench/gnome_typing_bench.sh [RUNS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVAN_TESTS=ON >/dev/null
cmake --build build -j2 --target gnome_typing_bench kestrovan-computer >/dev/null
exec build/bin/gnome_typing_bench "${1:-5}"
