# SPDX-License-Identifier: MIT
# demo: examples/host.py, the host kit, on a private Xvfb and a private PulseAudio daemon
set -euo pipefail
# The kit types into the focused window: here a logging window on our own server.
source scripts/demo.d/private-xvfb
private_xvfb 1280x720
log=$(mktemp)
$bin/input_logger > "$log" &
logger=$!
trap 'kill $logger 2>/dev/null; rm -f "$log"; kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q ready "$log" && break; sleep 0.1; done

echo "\$ python3 examples/host.py --capture /tmp/kestrovan-host.png --type 'Hello from the host kit'"
echo "  (the microphone is a private PulseAudio pipe that says \"go forward ten meters\"; Enter stops)"
python3 - "$bin" <<'PY'
import os, subprocess, sys
sys.path.insert(0, "bench")
from speech_bench import Daemon

bin_dir = sys.argv[1]
daemon = Daemon()
try:
    env = dict(os.environ, PULSE_SERVER=daemon.server)
    host = subprocess.Popen(
        [sys.executable, "examples/host.py", "--computer", f"{bin_dir}/kestrovan-computer",
         "--speech", f"{bin_dir}/kestrovan-speech", "--capture", "/tmp/kestrovan-host.png",
         "--type", "Hello from the host kit"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    for line in host.stdout:
        print("  " + line, end="", flush=True)
        if line.startswith("listening"):
            with open("/usr/share/pocketsphinx/test/data/goforward.raw", "rb") as f:
                daemon.feed(f.read() + bytes(16000))
            daemon.wait_fed()
        if line.startswith("partial: ") and "forward" in line:
            host.stdin.write("\n")  # the user presses Enter
            host.stdin.flush()
    host.wait()
finally:
    daemon.close()
PY
typed=""
while read -r kind a b c; do
  if [ "$kind" = key ] && [ "$c" != "-" ]; then typed+=$(printf '%b' "$(sed 's/../\\x&/g' <<<"$c")"); fi
done < "$log"
echo "the logging window received: $typed"
