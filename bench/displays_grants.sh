#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Latency of the "displays" and "grants" ops on a private two-monitor Xvfb, against
# peers asking the same server the same questions in the same run: `xrandr
# --listmonitors` (the monitor list) and `xdotool getactivewindow getwindowpid` (the
# frontmost pid), each a fresh process per question as a host would otherwise run them.
#   bench/displays_grants.sh [build/bin] [requests]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build/bin}"
n="${2:-500}"
fifo=$(mktemp -u); mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 3840x1080x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
xpid=$!
read -r number <"$fifo"; rm -f "$fifo"
trap 'kill $xpid 2>/dev/null; wait $xpid 2>/dev/null || true' EXIT
export DISPLAY=":$number"
xrandr --setmonitor '*LEFT' 1920/508x1080/286+0+0 screen >/dev/null
xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none

now() { date +%s.%N; }
serve() {  # serve ops: N requests of one op through one helper process; seconds
  local op=$1 start end
  start=$(now)
  for ((i = 0; i < n; i++)); do echo "{\"id\":$i,\"op\":\"$op\"}"; done |
    "$bin/kestrovan-computer" --serve >/dev/null
  end=$(now)
  echo "$end - $start" | bc -l
}
peer() {  # peer runs: N runs of a command; seconds
  local start end runs=$((n / 10))
  start=$(now)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1 || true; done
  end=$(now)
  echo "($end - $start) * 10" | bc -l
}
per() { echo "scale=3; $1 * 1000 / $n" | bc -l; }

d=$(serve displays); g=$(serve grants)
x=$(peer xrandr --listmonitors)
a=$(peer xdotool getactivewindow getwindowpid)
printf '%-40s %8s ms/request\n' "displays (2 monitors, served)" "$(per "$d")"
printf '%-40s %8s ms/run\n' "peer: xrandr --listmonitors" "$(per "$x")"
printf '%-40s %8s\n' "ratio peer / displays" "$(echo "scale=1; $x / $d" | bc -l)"
printf '%-40s %8s ms/request\n' "grants (4 probes, served)" "$(per "$g")"
printf '%-40s %8s ms/run\n' "peer: xdotool getactivewindow getwindowpid" "$(per "$a")"
printf '%-40s %8s\n' "ratio peer / grants" "$(echo "scale=1; $a / $g" | bc -l)"
