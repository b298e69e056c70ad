# SPDX-License-Identifier: MIT
# demo: pointer and keyboard input into a logging window (private Xvfb)
set -euo pipefail
# Clicks and keys go to a server of our own, never to the desktop this runs on.
source scripts/demo.d/private-xvfb
private_xvfb 1280x720
echo "private display $DISPLAY"
log=$(mktemp)
$bin/input_logger > "$log" &
logger=$!
trap 'kill $logger 2>/dev/null; rm -f "$log"; kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q ready "$log" && break; sleep 0.1; done

requests=(
  '{"id":1,"op":"pointer","action":"click","x":120,"y":80}'
  '{"id":2,"op":"pointer","action":"double_click","x":200,"y":150,"button":"right"}'
  '{"id":3,"op":"pointer","action":"scroll","x":10,"y":10,"scrollY":2}'
  '{"id":4,"op":"key","action":"type","text":"Hello, café → 日本 😀!\n"}'
  '{"id":5,"op":"key","action":"press","keys":"ctrl+shift+t"}'
  '{"id":6,"op":"key","action":"press","keys":"cmd + c"}'
  '{"id":7,"op":"pointer","action":"wiggle"}'
)
echo "\$ $bin/kestrovan-computer --serve   (requests marked >, answers <)"
for r in "${requests[@]}"; do echo "> $r"; done
printf '%s\n' "${requests[@]}" | $bin/kestrovan-computer --serve | sed 's/^/< /'
sleep 0.3

echo "what the window received:"
typed=""
while read -r kind a b c d; do
  case "$kind" in
    press|release) echo "  button $a $kind at ($b, $c)" ;;
    key)
      if [ "$c" != "-" ] && [ "$b" = "0" -o "$b" = "1" ]; then
        typed+=$(printf '%b' "$(sed 's/../\\x&/g' <<<"$c")" | tr '\r' '\n')
      elif [ "$c" != "-" ]; then
        echo "  key with keysym 0x$a, modifier state 0x$b"
      fi ;;
  esac
done < "$log"
echo "  typed text: $typed"
