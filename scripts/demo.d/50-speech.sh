# SPDX-License-Identifier: MIT
# demo: kestrovan-speech turns a recorded phrase into text (private PulseAudio, pipe microphone)
set -euo pipefail
# A private PulseAudio daemon whose only source is a pipe fed in real time (the
# benchmark's fixture); the recording is Debian's pocketsphinx-testdata "go forward".
python3 - "$bin/kestrovan-speech" <<'PY'
import json, os, sys, time
sys.path.insert(0, "bench")
from speech_bench import Daemon, Helper

daemon = Daemon()
try:
    helper = Helper(sys.argv[1], dict(os.environ, PULSE_SERVER=daemon.server))
    def send(command):
        print("> " + json.dumps(command, separators=(",", ":")), flush=True)
        helper.send(command)
    def show(until):
        while True:
            event, _ = helper.event()
            print("< " + json.dumps(event, separators=(",", ":")), flush=True)
            if event["type"] == until:
                return
    send({"cmd": "start", "locale": "en-US"})
    show("ready")
    with open("/usr/share/pocketsphinx/test/data/goforward.raw", "rb") as f:
        speech = f.read()
    print("  (speaking: \"go forward ten meters\")", flush=True)
    daemon.feed(speech + bytes(16000))  # the words, then half a second of silence
    daemon.wait_fed()
    # The first run loads the model while the audio queues; wait for its text.
    show("partial")
    time.sleep(0.5)
    for event, _ in helper.pending():
        print("< " + json.dumps(event, separators=(",", ":")), flush=True)
    send({"cmd": "stop"})
    show("stopped")
    helper.proc.stdin.close()
    helper.proc.wait()
finally:
    daemon.close()
PY
