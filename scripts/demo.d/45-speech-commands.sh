# SPDX-License-Identifier: MIT
# demo: kestrovan-speech capability report and command loop
set -euo pipefail
echo "\$ $bin/kestrovan-speech --probe"
$bin/kestrovan-speech --probe

commands=(
  '{"cmd":"probe","locale":"de-DE"}'
  '{"cmd":"Probe"}'
  'not json (skipped)'
  '{"cmd":"start","locale":"xx-YY"}'
  '{"cmd":"probe"}'
  '{"cmd":"cancel"}'
)
echo "\$ $bin/kestrovan-speech   (commands marked >, events <; then end of input)"
for c in "${commands[@]}"; do echo "> $c"; done
printf '%s\n' "${commands[@]}" | $bin/kestrovan-speech | sed 's/^/< /'
