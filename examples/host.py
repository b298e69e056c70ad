#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A small host for the kestrovan helpers, to copy into your own application.

It starts kestrovan-computer and kestrovan-speech as child processes, lists the
displays and permissions, captures the primary display into a PNG file, optionally
types a text into the focused window, then listens to the microphone and prints the
partial transcripts live and the final one when you press Enter (or after --seconds).

Only the Python standard library is used (asyncio, json, base64).

    python3 examples/host.py --capture shot.png
    python3 examples/host.py --computer build/bin/kestrovan-computer \\
        --speech build/bin/kestrovan-speech --type "hello" --seconds 5

Typing posts real key events into whichever window has the focus on $DISPLAY: give
--type only where that is what you want (a private Xvfb, a test window).
"""
import argparse
import asyncio
import base64
import itertools
import json
import os
import shutil
import sys


class LineReader:
    """Splits a stream into lines of any length.

    asyncio's StreamReader.readline() fails on lines longer than its limit (64 KiB by
    default), and a capture of a busy 4K screen is one line of many megabytes, so the
    bytes are read in chunks and joined here instead.
    """

    def __init__(self, stream):
        self._stream = stream
        self._buffer = bytearray()
        self._scanned = 0  # bytes of the buffer known to hold no line feed

    async def readline(self):
        """The next line without its line feed, or None at the end of the stream."""
        while True:
            end = self._buffer.find(b"\n", self._scanned)
            if end >= 0:
                line = bytes(self._buffer[:end])
                del self._buffer[:end + 1]
                self._scanned = 0
                return line
            self._scanned = len(self._buffer)
            chunk = await self._stream.read(1 << 20)
            if not chunk:
                if self._buffer:  # a last line without its line feed
                    line, self._buffer = bytes(self._buffer), bytearray()
                    self._scanned = 0
                    return line
                return None
            self._buffer += chunk


async def start_helper(path, *args):
    """Starts a helper with pipes on standard input and output."""
    return await asyncio.create_subprocess_exec(
        path, *args, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE)


def send_line(process, message):
    """Writes one compact JSON object and a line feed."""
    process.stdin.write(json.dumps(message, separators=(",", ":")).encode() + b"\n")


class Computer:
    """kestrovan-computer --serve: one answer line per request, matched by "id"."""

    def __init__(self, process):
        self._process = process
        self._lines = LineReader(process.stdout)
        self._ids = itertools.count(1)
        self._waiting = {}  # id -> future of the answer
        self._reader = asyncio.create_task(self._read_answers())

    @classmethod
    async def start(cls, path):
        return cls(await start_helper(path, "--serve"))

    async def request(self, op, **keys):
        """Sends one request and returns its answer object (check answer["ok"])."""
        request_id = next(self._ids)
        answer = asyncio.get_running_loop().create_future()
        self._waiting[request_id] = answer
        send_line(self._process, {"id": request_id, "op": op, **keys})
        await self._process.stdin.drain()
        return await answer

    async def _read_answers(self):
        while (line := await self._lines.readline()) is not None:
            try:
                answer = json.loads(line)
            except ValueError:
                continue
            waiting = self._waiting.pop(answer.get("id"), None)
            if waiting and not waiting.done():
                waiting.set_result(answer)
        # The helper ended: nobody will answer the requests still waiting.
        for waiting in self._waiting.values():
            if not waiting.done():
                waiting.set_exception(EOFError("kestrovan-computer ended"))
        self._waiting.clear()

    async def close(self):
        """Closing standard input ends the helper with status 0."""
        self._process.stdin.close()
        await self._reader
        return await self._process.wait()


class Speech:
    """kestrovan-speech: commands in, a stream of event lines out."""

    def __init__(self, process):
        self._process = process
        self._lines = LineReader(process.stdout)
        self.events = asyncio.Queue()
        self._reader = asyncio.create_task(self._read_events())

    @classmethod
    async def start(cls, path):
        return cls(await start_helper(path))

    async def command(self, cmd, **keys):
        send_line(self._process, {"cmd": cmd, **keys})
        await self._process.stdin.drain()

    async def next_event(self):
        """The next event object, or None when the helper has ended."""
        return await self.events.get()

    async def _read_events(self):
        while (line := await self._lines.readline()) is not None:
            try:
                await self.events.put(json.loads(line))
            except ValueError:
                continue
        await self.events.put(None)

    async def close(self):
        """At the end of its input the helper writes "stopped" and exits with 0."""
        self._process.stdin.close()
        while await self.next_event() is not None:
            pass
        await self._reader
        return await self._process.wait()


async def show_computer(computer, capture_path, text):
    answer = await computer.request("displays")
    for display in answer["displays"]:
        print(f"display {display['id']}: {display['label']} {display['width']}x"
              f"{display['height']} at ({display['originX']}, {display['originY']})"
              f"{' primary' if display['primary'] else ''}", flush=True)
    if not answer["displays"]:
        print("no display (is DISPLAY set?)", flush=True)

    answer = await computer.request("grants")
    print(f"grants: {json.dumps(answer['grants'], sort_keys=True)}", flush=True)

    if capture_path:
        answer = await computer.request("capture")
        if answer["ok"]:
            png = base64.b64decode(answer["data"], validate=True)
            with open(capture_path, "wb") as f:
                f.write(png)
            print(f"capture: {answer['width']}x{answer['height']} -> {capture_path} "
                  f"({len(png)} bytes of PNG, Base64 text of {len(answer['data'])} bytes)",
                  flush=True)
        else:
            print(f"capture failed: {answer['error']}", flush=True)

    if text is not None:
        answer = await computer.request("key", action="type", text=text)
        print(f"typed: {json.dumps(text)}" if answer["ok"] else
              f"typing failed: {answer['error']}", flush=True)


async def wait_for_enter(seconds):
    """Returns after `seconds`, or once a line (or the end) arrives on standard input.

    The event loop watches standard input itself: a thread blocked in readline() would
    keep the program alive after the helpers are done.
    """
    if seconds is None:
        loop = asyncio.get_running_loop()
        entered = loop.create_future()
        try:
            loop.add_reader(sys.stdin.fileno(),
                            lambda: entered.done() or entered.set_result(None))
        except (OSError, ValueError):  # not a terminal or pipe, say /dev/null
            seconds = 10.0
        else:
            try:
                await entered
            finally:
                loop.remove_reader(sys.stdin.fileno())
            return
    await asyncio.sleep(seconds)


async def listen(speech, seconds):
    await speech.command("probe")
    capability = await speech.next_event()
    print(f"speech: {capability.get('locale')} available={capability.get('available')} "
          f"locales={capability.get('supportedLocales')}", flush=True)

    await speech.command("start", locale="en-US")
    event = await speech.next_event()
    if event is None or event["type"] != "ready":
        print(f"speech could not start: {event}", flush=True)
        return
    print("listening; press Enter to stop" if seconds is None else
          f"listening for {seconds} s", flush=True)

    # Partial transcripts print while we wait for the user; "stop" asks for the final.
    async def print_events():
        while (event := await speech.next_event()) is not None:
            if event["type"] == "partial":
                print(f"partial: {event['text']}", flush=True)
            elif event["type"] == "final":
                print(f"final: {event['text']}", flush=True)
            elif event["type"] == "error":
                print(f"speech error {event['code']}: {event['message']}", flush=True)
            elif event["type"] == "stopped":
                print("speech: stopped", flush=True)
                return

    printer = asyncio.create_task(print_events())
    waiter = asyncio.create_task(wait_for_enter(seconds))
    await asyncio.wait({printer, waiter}, return_when=asyncio.FIRST_COMPLETED)
    waiter.cancel()
    if not printer.done():
        await speech.command("stop")
        await printer


def find_helper(given, name):
    """The helper given on the command line, else one next to this kit's build, else $PATH."""
    if given:
        return given
    built = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bin", name)
    return built if os.access(built, os.X_OK) else (shutil.which(name) or name)


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--computer", help="path of kestrovan-computer")
    parser.add_argument("--speech", help="path of kestrovan-speech")
    parser.add_argument("--capture", metavar="PNG", help="save the primary display here")
    parser.add_argument("--type", metavar="TEXT", help="type TEXT into the focused window")
    parser.add_argument("--seconds", type=float, help="listen this long instead of until Enter")
    args = parser.parse_args()

    computer = await Computer.start(find_helper(args.computer, "kestrovan-computer"))
    speech = await Speech.start(find_helper(args.speech, "kestrovan-speech"))
    try:
        await show_computer(computer, args.capture, args.type)
        await listen(speech, args.seconds)
    finally:
        computer_status = await computer.close()
        speech_status = await speech.close()
    print(f"helpers ended with {computer_status} and {speech_status}", flush=True)
    return 0 if computer_status == 0 and speech_status == 0 else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
