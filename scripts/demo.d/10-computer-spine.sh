# SPDX-License-Identifier: MIT
# demo: kestrovan-computer modes and requests
set -euo pipefail
echo "\$ $bin/kestrovan-computer --version"
$bin/kestrovan-computer --version
echo "\$ $bin/kestrovan-computer --grants"
$bin/kestrovan-computer --grants

requests=(
  '{"id":1,"op":"displays"}'
  '{"id":2,"op":"grants"}'
  '{"id":"three","op":"nonsense"}'
  'not json'
)
echo "\$ $bin/kestrovan-computer --serve   (requests marked >, answers <)"
for r in "${requests[@]}"; do echo "> $r"; done
printf '%s\n' "${requests[@]}" | $bin/kestrovan-computer --serve | sed 's/^/< /'
