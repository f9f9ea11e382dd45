"""What the checks that drive the headless Windows program from the Linux
side share: failing, the first run that makes the wine prefix, starting
the program in that prefix, reading its answers, and where its data folder
is on Linux."""
import json
import os
import queue
import subprocess
import sys
import threading
import time


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def first_run(wine_test, prefix, program):
    """The prefix is made by the wrapper, under its lock; a run whose input
    is empty leaves at once through exit_app."""
    first = subprocess.run([wine_test, prefix, program], capture_output=True, text=True, timeout=300)
    if first.returncode != 0 or '"ready":true' not in first.stdout:
        fail(f"the program did not start and leave cleanly: {first.returncode} {first.stdout!r} {first.stderr!r}")


def start(prefix, program, stdout):
    """The program in the prefix, headless, its input a pipe of ours."""
    env = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", ALSA_CONFIG_PATH=prefix + ".alsa.conf")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return subprocess.Popen(["wine", program], stdin=subprocess.PIPE, stdout=stdout,
                            stderr=subprocess.DEVNULL, env=env, text=True, encoding="utf-8",
                            start_new_session=True)


class Answers:
    """The program's output, one JSON message a line. Wine's helper
    processes may inherit the pipe: lines are read as they come, never to
    the end."""

    def __init__(self, child):
        self.lines = queue.Queue()
        threading.Thread(target=self.pump, args=(child,), daemon=True).start()

    def pump(self, child):
        for line in child.stdout:
            self.lines.put(line)

    def next(self, match, limit):
        """The first message `match` takes within `limit` seconds, or None."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                break
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if match(message):
                return message
        return None


def linux_folder(prefix, windows_folder):
    """A folder of the prefix's drives, as the Linux side reaches it."""
    drive, rest = windows_folder.split(":", 1)
    return os.path.join(prefix, f"drive_{drive.lower()}", *[p for p in rest.split("\\") if p])
