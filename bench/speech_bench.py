#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Speech benchmark: kestrovan-speech live through a private PulseAudio pipe source
against the batch decoder (pocketsphinx_continuous -infile) on the same recordings, in
one run. Prints the word error rate of both, start->ready (first and warm), start of
speech->first partial, stop->final, and CPU time per second of audio.

Usage: bench/speech_bench.py [build/bin]
"""
import fcntl
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import wave

RATE = 16000
DATA = "/usr/share/pocketsphinx/test/data"
PHRASES = ["open the browser and search for the weather", "go back to the previous page",
           "turn the volume down", "send a message to the team"]


def words_of(text):
    return text.lower().split()


def edit_distance(ref, hyp):
    row = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        prev, row[0] = row[0], i
        for j, h in enumerate(hyp, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (r != h))
    return row[len(hyp)]


def wer(pairs):
    errors = sum(edit_distance(words_of(ref), words_of(hyp)) for ref, hyp in pairs)
    total = sum(len(words_of(ref)) for ref, _ in pairs)
    return 100.0 * errors / max(total, 1)


def read_wav(path):
    with wave.open(path) as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2
        return w.readframes(w.getnframes())


def write_wav(path, pcm):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm)


def recordings(work):
    """(name, wav path, pcm bytes, reference words)"""
    items = []
    with open(f"{DATA}/librivox/transcription") as f:
        for line in f:
            name = line[line.rindex("(") + 1:line.rindex(")")]
            ref = " ".join(w for w in line[:line.rindex("(")].split() if w not in ("<s>", "</s>"))
            path = f"{DATA}/librivox/{name}.wav"
            items.append((name, path, read_wav(path), ref))
    with open(f"{DATA}/goforward.raw", "rb") as f:
        pcm = f.read()
    path = os.path.join(work, "goforward.wav")
    write_wav(path, pcm)
    items.append(("goforward", path, pcm, "go forward ten meters"))
    for i, phrase in enumerate(PHRASES):
        path = os.path.join(work, f"flite{i}.wav")
        subprocess.run(["flite", "-voice", "kal16", "-t", phrase, "-o", path], check=True,
                       stderr=subprocess.DEVNULL)
        items.append((f"flite{i}", path, read_wav(path), phrase))
    return items


class Daemon:
    """A private PulseAudio daemon whose default source is a pipe fed in real time."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="kestrovan-bench-pulse-")
        fifo, sock = f"{self.folder}/mic", f"{self.folder}/native"
        env = {k: v for k, v in os.environ.items() if not k.startswith("PULSE_")}
        env.update(XDG_RUNTIME_DIR=self.folder, HOME=self.folder)
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "-n",
             "--use-pid-file=no",
             f"--load=module-pipe-source source_name=testmic file={fifo} format=s16le rate=16000 channels=1",
             f"--load=module-native-protocol-unix auth-anonymous=1 socket={sock}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while True:
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(sock)
                s.close()
                break
            except OSError:
                if time.time() > deadline:
                    raise RuntimeError("pulseaudio did not start")
                time.sleep(0.02)
        self.server = f"unix:{sock}"
        # Non-blocking and small: the source reads only while a client records.
        self.pipe = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        fcntl.fcntl(self.pipe, fcntl.F_SETPIPE_SZ, 4096)
        self.stale = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.queue = bytearray()
        self.lock = threading.Condition()
        self.stopping = False
        self.writer = threading.Thread(target=self.write, daemon=True)
        self.writer.start()

    def write(self):
        tick = RATE // 50 * 2  # 20 ms
        nxt = time.monotonic()
        while True:
            with self.lock:
                if self.stopping:
                    return
                chunk = bytes(self.queue[:tick])
                del self.queue[:tick]
                if not self.queue:
                    self.lock.notify_all()
            for _ in range(2):
                try:
                    os.write(self.pipe, chunk + bytes(tick - len(chunk)))
                    break
                except BlockingIOError:
                    # Nobody is recording: drop the oldest audio, as a microphone would.
                    try:
                        os.read(self.stale, 4096)
                    except BlockingIOError:
                        break
            nxt += 0.02
            time.sleep(max(0, nxt - time.monotonic()))

    def feed(self, pcm):
        with self.lock:
            self.queue += pcm

    def wait_fed(self):
        with self.lock:
            self.lock.wait_for(lambda: not self.queue)

    def close(self):
        with self.lock:
            self.stopping = True
        self.writer.join()
        os.close(self.pipe)
        os.close(self.stale)
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class Helper:
    """The helper program; a reader thread stamps each event line as it arrives."""

    def __init__(self, binary, env):
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.events = []
        self.arrived = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            at = time.monotonic()
            with self.arrived:
                self.events.append((json.loads(line), at))
                self.arrived.notify_all()

    def send(self, obj):
        self.proc.stdin.write((json.dumps(obj) + "\n").encode())
        self.proc.stdin.flush()

    def event(self, timeout=30):
        with self.arrived:
            if not self.arrived.wait_for(lambda: self.events, timeout):
                raise TimeoutError("no event")
            return self.events.pop(0)

    def pending(self):
        with self.arrived:
            events, self.events = self.events, []
            return events

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def live(binary, daemon, items):
    env = dict(os.environ, PULSE_SERVER=daemon.server)
    helper = Helper(binary, env)
    results, audio_seconds = [], 0.0
    for index, (name, _, pcm, ref) in enumerate(items):
        t_start = time.monotonic()
        helper.send({"cmd": "start", "locale": "en-US"})
        event, t_ready = helper.event()
        assert event["type"] == "ready", event
        time.sleep(0.3)
        t_speech = time.monotonic()
        tail = bytes(RATE * 2 // 2)  # 0.5 s of silence after the words
        daemon.feed(pcm + tail)
        audio_seconds += len(pcm + tail) / 2 / RATE + 0.3
        first_partial = None
        daemon.wait_fed()
        time.sleep(0.15)  # the capture's own latency
        # Partials that came while the audio flowed.
        events = helper.pending()
        helper.send({"cmd": "stop"})
        t_stop = time.monotonic()
        final_text, t_final = None, None
        while True:
            event, at = helper.event()
            events.append((event, at))
            if event["type"] == "final":
                final_text, t_final = event["text"], at
            if event["type"] == "stopped":
                break
        for event, at in events:
            if event["type"] == "partial":
                first_partial = at - t_speech
                break
        results.append(dict(name=name, ref=ref, hyp=final_text or "", ready=t_ready - t_start,
                            partial=first_partial, final=t_final - t_stop if t_final else None))
    cpu = helper.cpu_seconds()
    helper.proc.stdin.close()
    helper.proc.wait()
    return results, cpu / audio_seconds


def batch(items):
    texts = []
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    seconds = 0.0
    for _, path, pcm, _ in items:
        out = subprocess.run(["pocketsphinx_continuous", "-infile", path, "-logfn", "/dev/null"],
                             capture_output=True, text=True).stdout
        texts.append(" ".join(line.strip() for line in out.splitlines() if line.strip()))
        seconds += len(pcm) / 2 / RATE
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return texts, cpu / seconds


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bindir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "bin")
    binary = os.path.join(bindir, "kestrovan-speech")
    work = tempfile.mkdtemp(prefix="kestrovan-bench-")
    try:
        items = recordings(work)
        daemon = Daemon()
        try:
            live_results, live_cpu = live(binary, daemon, items)
        finally:
            daemon.close()
        batch_texts, batch_cpu = batch(items)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"{'recording':<42} {'ready ms':>8} {'partial ms':>10} {'final ms':>8}")
    for r in live_results:
        partial = f"{r['partial'] * 1000:.0f}" if r["partial"] is not None else "-"
        final = f"{r['final'] * 1000:.0f}" if r["final"] is not None else "-"
        print(f"{r['name']:<42} {r['ready'] * 1000:8.0f} {partial:>10} {final:>8}")
        print(f"    ref:   {r['ref']}\n    live:  {r['hyp']}")
    for (name, _, _, _), text in zip(items, batch_texts):
        print(f"    batch {name}: {text}")
    live_wer = wer([(r["ref"], r["hyp"]) for r in live_results])
    batch_wer = wer([(item[3], text) for item, text in zip(items, batch_texts)])
    warm = [r["ready"] for r in live_results[1:]]
    finals = sorted(r["final"] for r in live_results if r["final"] is not None)
    partials = [r["partial"] for r in live_results if r["partial"] is not None]
    print()
    print(f"word error rate: kestrovan-speech {live_wer:.1f}%  batch decoder {batch_wer:.1f}%  "
          f"difference {live_wer - batch_wer:+.1f} points (target <= +2)")
    print(f"start -> ready: first {live_results[0]['ready'] * 1000:.0f} ms (target 600), "
          f"warm mean {sum(warm) / len(warm) * 1000:.0f} ms, max {max(warm) * 1000:.0f} ms (target 100)")
    if partials:
        print(f"speech -> first partial: mean {sum(partials) / len(partials) * 1000:.0f} ms, "
              f"max {max(partials) * 1000:.0f} ms")
    print(f"stop -> final: median {finals[len(finals) // 2] * 1000:.0f} ms, "
          f"max {finals[-1] * 1000:.0f} ms (target 300)")
    print(f"CPU per second of audio: kestrovan-speech {live_cpu:.3f} s  batch decoder "
          f"{batch_cpu:.3f} s (batch includes its model load per file)")


if __name__ == "__main__":
    main()
