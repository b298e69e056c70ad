#!/usr/bin/env bash
# Wall time of `kestrovan-speech --probe` (start-up, recogniser scan, one capability
# line, exit), median of many runs, against the bare cost of starting a process
# (/bin/true) measured in the same run. Target: under 50 ms on a warm machine.
#   bench/probe_bench.sh [runs] [bin folder]      (defaults: 50, build/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-50}"
bin="${2:-build/bin}"
helper="$bin/kestrovan-speech"
[ -x "$helper" ] || { echo "no $helper; run scripts/build first" >&2; exit 1; }

# Median wall time in microseconds of running "$@" $runs times (after one warm-up).
median_us() {
  "$@" </dev/null >/dev/null 2>&1 || true
  local times=() start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" </dev/null >/dev/null 2>&1 || true
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END {
    if (NR % 2) print a[(NR + 1) / 2]; else print int((a[NR / 2] + a[NR / 2 + 1]) / 2) }'
}

if command -v hyperfine >/dev/null 2>&1; then
  hyperfine --warmup 3 --runs "$runs" -N "$helper --probe" "/bin/true"
  exit 0
fi

probe=$(median_us "$helper" --probe)
baseline=$(median_us /bin/true)
# The audio server is never asked during a probe; make sure by pointing it nowhere.
noserver=$(PULSE_SERVER=unix:/nonexistent/socket median_us "$helper" --probe)

awk -v p="$probe" -v b="$baseline" -v n="$noserver" -v runs="$runs" 'BEGIN {
  printf "runs per figure:               %d\n", runs
  printf "kestrovan-speech --probe:      %.1f ms (median)\n", p / 1000
  printf "  with no audio server:        %.1f ms (median)\n", n / 1000
  printf "/bin/true (process start):     %.1f ms (median)\n", b / 1000
  printf "probe / process start:         %.1fx\n", (b > 0 ? p / b : 0)
  printf "target 50 ms:                  %s\n", (p <= 50000 ? "met" : "MISSED")
}'
