#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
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

# CPU time (user + system) per probe, which a busy machine does not inflate.
cpu_ms_per_run() {
  local TIMEFORMAT='%U %S' t
  t=$({ time (for ((i = 0; i < runs; i++)); do "$@" </dev/null >/dev/null 2>&1; done); } 2>&1)
  awk -v t="$t" -v runs="$runs" 'BEGIN { split(t, a, " "); printf "%.1f", (a[1] + a[2]) * 1000 / runs }'
}
probe_cpu=$(cpu_ms_per_run "$helper" --probe)
baseline_cpu=$(cpu_ms_per_run /bin/true)

awk -v p="$probe" -v b="$baseline" -v n="$noserver" -v runs="$runs" \
    -v pc="$probe_cpu" -v bc="$baseline_cpu" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  printf "load average (1 min):          %s on %d cores\n", load, '"$(nproc)"'
  printf "runs per figure:               %d\n", runs
  printf "kestrovan-speech --probe:      %.1f ms (median)\n", p / 1000
  printf "  with no audio server:        %.1f ms (median)\n", n / 1000
  printf "/bin/true (process start):     %.1f ms (median)\n", b / 1000
  printf "probe / process start:         %.1fx\n", (b > 0 ? p / b : 0)
  printf "CPU per probe:                 %.1f ms (user + system)\n", pc
  printf "CPU per /bin/true:             %.1f ms\n", bc
  printf "target 50 ms:                  %s\n", (p <= 50000 ? "met" : "MISSED")
}'
