# SPDX-License-Identifier: MIT
# demo: kestrovan-computer captures the display as a PNG
set -euo pipefail
out=$(mktemp -d)
request='{"id":1,"op":"capture","previewWidth":320,"previewHeight":180}'
echo "\$ echo '$request' | $bin/kestrovan-computer --serve"
answer=$(echo "$request" | $bin/kestrovan-computer --serve)
# The answer without its (long) Base64 texts.
echo "< $(echo "$answer" | sed -E 's/"(data|preview)":"[^"]*"/"\1":"..."/g')"
if echo "$answer" | grep -q '"ok":true'; then
  echo "$answer" | sed -E 's/.*"data":"([^"]*)".*/\1/' | base64 -d > "$out/capture.png"
  echo "$answer" | sed -E 's/.*"preview":"([^"]*)".*/\1/' | base64 -d > "$out/preview.png"
  for f in "$out/capture.png" "$out/preview.png"; do
    size=$(od -An -tu1 -j16 -N8 "$f" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
    echo "saved $f: $size pixels, $(stat -c %s "$f") bytes"
  done
fi
