#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Typing speed and exactness: kestrovan-computer against xdotool, in one run.

Texts are typed into the logging test client (build/bin/input_logger) under a private
Xvfb, by the helper's "key" op and by `xdotool type` with its default delay and with
`--delay 0`. Each typing is followed by an F12 press as the end mark; the time runs
from the start of the typing to the arrival of that mark in the client, and the text
the client received is compared byte for byte. Every run uses a fresh Xvfb so no tool
profits from an earlier keymap. Cases:

  latin     200 characters of ASCII and accented Latin letters
  mixed     200 characters of ASCII, accented letters, arrows and CJK
  cjk       300 distinct CJK ideographs (more than the spare keycodes can hold at once)
  stalled   the same 300 ideographs while the client is stopped for 0.5 s (SIGSTOP
            30 ms after the start, then SIGCONT), as a busy application would be

    bench/typing_bench.py [build/bin] [runs] [case...]

Wayland: the mixed text and 200 distinct CJK characters are typed into the logging
Wayland client (build/bin/wayland_logger) under a private headless sway by the helper
and by `wtype`, the helper's devices made before the client starts (as on a desktop
seat). Needs root to run sway as nobody; skipped without sway or wtype.
"""
import json
import os
import pwd
import select
import shutil
import tempfile
import signal
import subprocess
import sys
import time

BIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "bin")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
CASES = sys.argv[3:] or ["latin", "mixed", "cjk", "stalled"]

TEXT = ("Dear team, the caf\u00e9 r\u00e9sum\u00e9 is na\u00efve: \u00fcber-gr\u00fcn "
        "\u00e0 la fa\u00e7ade, \u00f1and\u00fa \u2190 \u2192 \u2191 \u2193 ok. "
        "\u65e5\u672c\u8a9e\u3068\u4e2d\u6587\u306e\u30c6\u30b9\u30c8\u3067\u3059\u3002 "
        "Price: 42 \u20ac / 17 \u00a3; (a+b)*c = d! Keys: \u2192 next \u2190 back. "
        "\u6771\u4eac\u5927\u962a \u4e0a\u6d77\u5317\u4eac Stra\u00dfe, Z\u00fcrich, "
        "S\u00e3o Paulo, Krak\u00f3w.")
TEXT = (TEXT + " end of the sample text for typing!" * 4)[:200]
assert len(TEXT) == 200, len(TEXT)

LATIN = ("Grüße aus Köln, señor! Ça va très bien; naïve façade, œuvre, Ångström, "
         "smørrebrød & crème brûlée. The quick brown fox jumps over the lazy dog 0123456789 "
         "times... (ok?) [yes] {no} <maybe> 'quoted' \"double\" ~/path")
LATIN = (LATIN + " more text" * 20)[:200]
assert len(LATIN) == 200, len(LATIN)

CJK = "".join(chr(0x4E00 + 7 * i) for i in range(300))

TEXTS = {"latin": LATIN, "mixed": TEXT, "cjk": CJK, "stalled": CJK}
STALL_AFTER, STALL_FOR = 0.03, 0.5


class Lines:
    """Line reader over a child's standard output with a time-out."""

    def __init__(self, proc):
        self.proc, self.buf = proc, b""

    def read(self, timeout=20.0):
        end = time.monotonic() + timeout
        while b"\n" not in self.buf:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode()


# 200 distinct CJK ideographs for the Wayland case: every one needs a key of its own.
CJK_TEXT = "".join(chr(0x4E00 + 37 * i) for i in range(200))


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=[w],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        c = os.read(r, 1)
        if not c:
            raise RuntimeError("Xvfb did not start")
        number += c
    os.close(r)
    return proc, ":" + number.decode().strip()


def received_until_mark(lines):
    """The text the logger received up to the F12 mark, and the time of the mark."""
    out = b""
    while True:
        line = lines.read()
        if line is None:
            return None, time.monotonic()
        w = line.split()
        if w[0] != "key":
            continue
        if w[1] == "ffc9":
            return out.replace(b"\r", b"\n").decode("utf-8", "replace"), time.monotonic()
        if w[3] != "-":
            out += bytes.fromhex(w[3])


def stall_later(pid):
    """Stops the client for STALL_FOR seconds, STALL_AFTER seconds from now."""
    child = os.fork()
    if child == 0:
        time.sleep(STALL_AFTER)
        os.kill(pid, signal.SIGSTOP)
        time.sleep(STALL_FOR)
        os.kill(pid, signal.SIGCONT)
        os._exit(0)
    return child


def run(tool, case):
    text_sent = TEXTS[case]
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    logger = subprocess.Popen([os.path.join(BIN, "input_logger")], env=env, stdout=subprocess.PIPE)
    helper = None
    try:
        lines = Lines(logger)
        assert lines.read() == "ready"
        if tool == "kestrovan-computer":
            helper = subprocess.Popen([os.path.join(BIN, "kestrovan-computer"), "--serve"], env=env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            answers = Lines(helper)
            begin = time.monotonic()
            staller = stall_later(logger.pid) if case == "stalled" else None
            for r in ({"id": 1, "op": "key", "action": "type", "text": text_sent},
                      {"id": 2, "op": "key", "action": "press", "keys": "f12"}):
                helper.stdin.write((json.dumps(r) + "\n").encode())
                helper.stdin.flush()
                answers.read()
        else:
            delay = [] if tool == "xdotool" else ["--delay", "0"]
            begin = time.monotonic()
            staller = stall_later(logger.pid) if case == "stalled" else None
            subprocess.run(["xdotool", "type"] + delay + [text_sent], env=env, check=False)
            subprocess.run(["xdotool", "key", "F12"], env=env, check=False)
        text, end = received_until_mark(lines)
        if staller:
            os.waitpid(staller, 0)
        return end - begin, text == text_sent, text
    finally:
        for p in (helper, logger, xvfb):
            if p:
                p.kill()
                p.wait()


def start_sway():
    """A private headless sway run as nobody, with one 1920x1080 output."""
    folder = tempfile.mkdtemp(prefix="kestrovan-bench-sway.")
    nobody = pwd.getpwnam("nobody")
    os.chown(folder, nobody.pw_uid, nobody.pw_gid)
    os.chmod(folder, 0o700)
    config = os.path.join(folder, "config")
    with open(config, "w") as f:
        f.write("output HEADLESS-1 mode 1920x1080 position 0 0 scale 1\n")
    os.chmod(config, 0o644)
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "XDG_RUNTIME_DIR": folder, "HOME": folder,
           "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman",
           "WLR_HEADLESS_OUTPUTS": "1"}
    proc = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                             "sway", "-c", config], env=env, cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    socket = os.path.join(folder, "wayland-1")
    end = time.monotonic() + 10
    while not os.path.exists(socket):
        if time.monotonic() > end or proc.poll() is not None:
            raise RuntimeError("sway did not start")
        time.sleep(0.02)
    time.sleep(0.2)
    client_env = dict(os.environ, XDG_RUNTIME_DIR=folder, WAYLAND_DISPLAY="wayland-1")
    client_env.pop("DISPLAY", None)
    return proc, folder, client_env


def received_until_mark_wayland(lines):
    """The text the Wayland logger received up to the F12 mark, and the mark's time."""
    out = b""
    while True:
        line = lines.read()
        if line is None:
            return None, time.monotonic()
        event = json.loads(line)
        if event["ev"] != "key" or event["state"] != 1:
            continue
        if event["sym"] == 0xFFC9:
            return out.replace(b"\r", b"\n").decode("utf-8", "replace"), time.monotonic()
        out += bytes.fromhex(event["text"])


def run_wayland(tool, text):
    sway, folder, env = start_sway()
    helper = logger = None
    try:
        helper = subprocess.Popen([os.path.join(BIN, "kestrovan-computer"), "--serve"], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        answers = Lines(helper)

        def ask(request):
            helper.stdin.write((json.dumps(request) + "\n").encode())
            helper.stdin.flush()
            return answers.read()

        ask({"id": 0, "op": "key", "action": "press", "keys": "escape"})  # makes its devices
        logger = subprocess.Popen([os.path.join(BIN, "wayland_logger")], env=env,
                                  stdout=subprocess.PIPE)
        lines = Lines(logger)
        while True:  # shown, with both devices of the seat
            event = json.loads(lines.read())
            if event["ev"] == "seat" and event["keyboard"] and event["pointer"]:
                break
        time.sleep(0.2)
        if tool == "kestrovan-computer":
            begin = time.monotonic()
            ask({"id": 1, "op": "key", "action": "type", "text": text})
            ask({"id": 2, "op": "key", "action": "press", "keys": "f12"})
        else:
            begin = time.monotonic()
            subprocess.run(["wtype", text], env=env, check=False)
            subprocess.run(["wtype", "-k", "F12"], env=env, check=False)
        received, end = received_until_mark_wayland(lines)
        return end - begin, received == text, received
    finally:
        for p in (helper, logger, sway):
            if p:
                p.kill()
                p.wait()
        shutil.rmtree(folder, ignore_errors=True)


def report(title, tools, results, baseline_names):
    print(title)
    best = {t: min(s for s, _ in results[t]) for t in tools}
    for t in tools:
        exact = sum(e for _, e in results[t])
        mean = sum(s for s, _ in results[t]) / len(results[t])
        print(f"  {t:20s} best {best[t] * 1000:8.1f} ms  mean {mean * 1000:8.1f} ms  "
              f"exact {exact}/{len(results[t])}")
    for name in baseline_names:
        print(f"  speed-up over {name}: {best[name] / best[tools[0]]:.1f}x")


def wayland_main():
    if shutil.which("sway") is None or shutil.which("wtype") is None or os.geteuid() != 0:
        print("Wayland: skipped (needs sway, wtype and root to run sway as nobody)")
        return
    for label, text in (("200 mixed characters", TEXT), ("200 distinct CJK characters", CJK_TEXT)):
        tools = ["kestrovan-computer", "wtype"]
        results = {t: [] for t in tools}
        for i in range(RUNS):
            for t in tools:
                seconds, exact, received = run_wayland(t, text)
                results[t].append((seconds, exact))
                lost = "" if exact else f"  received {len(received or '')} characters"
                print(f"Wayland {label}: run {i + 1}  {t:20s} {seconds * 1000:8.1f} ms  "
                      f"exact={exact}{lost}")
        report(f"Wayland, {label}:", tools, results, ["wtype"])
        print()


def main():
    tools = ["kestrovan-computer", "xdotool", "xdotool --delay 0"]
    print(f"{RUNS} runs of each tool and case; times to the end mark in the client")
    for case in CASES:
        text = TEXTS[case]
        print(f"\n{case}: {len(text)} characters, {len(text.encode())} UTF-8 bytes, "
              f"{len(set(c for c in text if ord(c) > 0x7e))} distinct non-ASCII")
        results = {t: [] for t in tools}
        for i in range(RUNS):
            for t in tools:
                seconds, exact, received = run(t, case)
                results[t].append((seconds, exact))
                wrong = ""
                if not exact:
                    got = received or ""
                    bad = sum(a != b for a, b in zip(got, text)) + abs(len(got) - len(text))
                    wrong = f"  {bad} characters wrong or missing"
                print(f"  run {i + 1}  {t:20s} {seconds * 1000:8.1f} ms  exact={exact}{wrong}")
        best = {t: min(s for s, _ in results[t]) for t in tools}
        for t in tools:
            exact = sum(e for _, e in results[t])
            mean = sum(s for s, _ in results[t]) / RUNS
            print(f"  {t:20s} best {best[t] * 1000:8.1f} ms  mean {mean * 1000:8.1f} ms  "
                  f"exact {exact}/{RUNS}")
        print(f"  speed-up over xdotool (default delay): "
              f"{best['xdotool'] / best['kestrovan-computer']:.1f}x; over --delay 0: "
              f"{best['xdotool --delay 0'] / best['kestrovan-computer']:.1f}x")
    print()
    wayland_main()


if __name__ == "__main__":
    main()
