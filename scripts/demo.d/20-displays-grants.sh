# SPDX-License-Identifier: MIT
# demo: displays and permissions on a private two-monitor X server
set -euo pipefail
# A server of our own, so the monitors made here touch nobody's desktop.
source scripts/demo.d/private-xvfb
private_xvfb 3840x1080

# The helper serves from a pipe that we feed one request at a time.
in=$(mktemp -u); mkfifo "$in"
$bin/kestrovan-computer --serve <"$in" | sed -u 's/^/< /' &
helper=$!
exec 4>"$in"; rm -f "$in"
ask() { echo "> $1"; echo "$1" >&4; sleep 0.3; }

echo "display $DISPLAY: one 3840x1080 screen"
ask '{"id":1,"op":"displays"}'
echo "\$ xrandr --setmonitor '*LEFT' 1920/508x1080/286+0+0 screen"
xrandr --setmonitor '*LEFT' 1920/508x1080/286+0+0 screen >/dev/null
echo "\$ xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none"
xrandr --setmonitor RIGHT 1920/508x1080/286+1920+0 none
ask '{"id":2,"op":"displays"}'
ask '{"id":3,"op":"grants"}'
ask '{"id":4,"op":"grants","prompt":"true"}'
exec 4>&-
wait $helper
