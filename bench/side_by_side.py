#!/usr/bin/env python3
"""Side-by-side bench: the widget against a bare WebKitGTK window.

Each run starts the floor (bench/floor) and the widget one after the other,
in alternating order, each on its own Xvfb display under the same
compositing manager (xcompmgr), its own session bus and a fresh home. The
floor gets the environment the widget gives its web processes, and does the
work every widget must do: the media search on the session bus every 0.8 s,
a page clock every second, the widget's animated mascot picture wherever the
widget shows it (the strip without a track, the card) and, while a track
plays, the widget's loops at the widget's periods. Both are measured from
outside the same way:

- CPU as process totals over the program and every process it started,
  exited threads and reaped children included (utime + stime + cutime +
  cstime of every live process in the tree);
- memory as private memory: the pages, anonymous or from files, that one
  process of the tree maps and no other process of the tree (matched by page
  frame, so other programs on the machine change nothing), read once it has
  come to rest;
- wake-ups as voluntary + involuntary context switches per thread, read four
  times a second so that threads which end inside the window count too;
- start-up from the monotonic marks that both write with PELORYX_BENCH_TRACE;
- an opening by hovering the strip: the pointer is moved by a frame grabber
  of our own (bench/floor/grab.c) that reads the top of the screen off the X
  server as fast as it can, so the frames and the hover share one clock.
  The floor opens by growing its window to 580 x 228 and repainting, the
  widget by opening its card.

A desktop keeps Mesa's shader cache between starts (in ~/.cache): both
programs share one cache for the whole bench, so the runs measure a start on
a machine where the program has run before. Each run first starts each
program once more with an empty cache (as after an install or a driver
update) and measures that session's first opening; the first run's fills the
shared cache. A frame grabbed in the strip's place is also compared with the
strip before the hover and with the finished card, so that a picture of the
card in the strip's shape counts against the opening.

With a track playing (mpv on the run's bus), the strip's frames are counted
over 2 s at 1 s and at 30 s after the strip showed the track, the last thing
that woke its loops: loops that stop after a while draw far fewer frames in
the later window. The CPU of the strip is counted between the two windows,
then that of the card open on the media tab.

The idle rows come from a launch of their own, in which nobody reads the web
view's console (the page then sends no drawn reports, as on a desktop); the
openings and the other rows from a second launch that reads it.

Every step is checked before its figure counts: an opening needs the page's
drawn report of the expanded card and the window at the card's size, a tab
its drawn report, rows their pixels, the rows with a track the strip's
drawn report of the track and the card's of the media tab. A missed step marks the row MISSED and
the run fails; nothing is ever read as 0.

Each row is the median of the per-run figures (ratios are taken within a
run, from one interleaved pair), with min and max; the bench exits 1 when a
row misses its goal or a step was missed.

Environment: BENCH_RUNS (3), BENCH_IDLE_SECS (60), BENCH_SPAN_SECS (15),
BENCH_CYCLES (20), BENCH_HOVERS (3), BENCH_GRAB_SECS (6), BENCH_SETTLE_SECS (20), BENCH_KEEP (keep the temp folders),
BENCH_FRAMES=DIR (write the frames of each opening there as PPM files).
BENCH_ONLY=startup measures only the two start-up rows (a launch each, no
spans), which is quick enough for many runs of these noisy rows.
"""
import array
import json
import os
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("BENCH_RUNS", "3"))
STARTUP_ONLY = os.environ.get("BENCH_ONLY") == "startup"
# A whole minute: the strip's clock redraws once a minute, so a shorter window
# holds that turn in some runs and not in others, and reads it as twice its
# rate or as nothing. A minute holds exactly one turn, and two of the 30 s
# scheduler's ticks.
IDLE_SECS = float(os.environ.get("BENCH_IDLE_SECS", "60"))
SPAN_SECS = float(os.environ.get("BENCH_SPAN_SECS", "15"))
CYCLES = int(os.environ.get("BENCH_CYCLES", "20"))
HOVERS = int(os.environ.get("BENCH_HOVERS", "3"))
FRAMES_DIR = os.environ.get("BENCH_FRAMES")
# Before the idle rows, both wait this long after their first answer: the
# idle rows are about the program at rest, not its start.
SETTLE_SECS = float(os.environ.get("BENCH_SETTLE_SECS", "20"))
HOVER_SECS = 10.0  # CPU counted over this long after each hover
GRAB_SECS = float(os.environ.get("BENCH_GRAB_SECS", "6"))  # frames grabbed after each hover
SHADER_CACHE = None  # the bench's shader cache, shared by every run (set in main)
TICK = os.sysconf("SC_CLK_TCK")
SCREEN_W, SCREEN_H = 1280, 800
CENTRE_X = SCREEN_W // 2
CARD = (580, 228)
# The strip's tooltip ("Klik atau arahkan kursor untuk membuka Peloryx") is
# about 350 px wide; the card's buttons' tooltips are narrower.
STRIP_TOOLTIP_WIDTH = 300
TODO_ROWS = 2000

# What the widget sets for its web processes before any of them starts; the
# floor is given the same.
WEB_PROCESS_ENV = {
    "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1",
    "WEBKIT_SKIA_CPU_PAINTING_THREADS": "0",
    "MALLOC_MMAP_THRESHOLD_": "131072",
    "LP_NUM_THREADS": "0",
    "JSC_useConcurrentGC": "0",
    "JSC_numberOfGCMarkers": "1",
}


class StepMissed(Exception):
    """A step of the bench did not happen: its figures must not count."""

# ---------------------------------------------------------------- /proc


def parse_stat(data):
    """The name and the fields after it of a /proc stat line, read as bytes:
    the kernel cuts a name at 15 bytes, inside a character if it must, and a
    name may hold spaces and parentheses, so it ends at the last ')'."""
    close = data.rindex(b")")
    return data[data.index(b"(") + 1:close].decode(errors="replace"), data[close + 2:].split()


def read_stat(path):
    """The name and the fields of a /proc stat file; None once it is gone."""
    try:
        with open(path, "rb") as f:
            return parse_stat(f.read())
    except (OSError, ValueError):
        return None


def descendants(root):
    """The process and everything it started (by parent links)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (stat := read_stat(f"/proc/{entry}/stat")):
            parents[int(entry)] = int(stat[1][1])
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid not in parents:
            continue
        out.append(pid)
        todo.extend(p for p, pp in parents.items() if pp == pid)
    return out


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def process_kind(pid, root):
    if pid == root:
        return "ui"
    comm = read_text(f"/proc/{pid}/comm").strip()
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "net"
    return comm or "?"


def tree_ticks(root):
    """CPU ticks of the whole tree, past and present: each live process's own
    time holds its exited threads, its children's time the children it reaped."""
    total = 0
    for pid in descendants(root):
        if stat := read_stat(f"/proc/{pid}/stat"):
            total += sum(int(v) for v in stat[1][11:15])
    return total


def thread_stats(root):
    """{(kind, pid, tid): (name, ticks, context switches)} over the live tree."""
    out = {}
    for pid in descendants(root):
        kind = process_kind(pid, root)
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            stat = read_stat(f"/proc/{pid}/task/{tid}/stat")
            status = read_text(f"/proc/{pid}/task/{tid}/status")
            if not stat or not status:
                continue
            name, rest = stat
            switches = sum(int(m) for m in re.findall(r"(?:non)?voluntary_ctxt_switches:\s+(\d+)", status))
            out[(kind, pid, int(tid))] = (name, int(rest[11]) + int(rest[12]), switches)
    return out


class CpuWindow:
    """CPU spent by the tree between start() and stop(): the total in % of a
    core from process totals, and per thread its CPU and wake-ups. Threads
    come and go while a program rests (the allocator's scavenger, compiler
    workers, the frame clock's monitor): sample() between the two keeps the
    last figures of each one seen, so those that exit before stop() still
    count what they did up to their last sample."""

    def __init__(self, root):
        self.root = root

    def start(self):
        self.t0 = time.monotonic()
        self.ticks = tree_ticks(self.root)
        self.a = thread_stats(self.root)
        self.seen = dict(self.a)

    def sample(self):
        self.seen.update(thread_stats(self.root))

    def stop(self):
        ticks = tree_ticks(self.root)
        self.sample()
        self.secs = time.monotonic() - self.t0
        self.core_secs = (ticks - self.ticks) / TICK
        self.total = self.core_secs / self.secs * 100
        self.threads, self.wakes = {}, {}
        for key, (name, t, s) in self.seen.items():
            _, t0, s0 = self.a.get(key, (name, 0, 0))
            k = (key[0], name)
            self.threads[k] = self.threads.get(k, 0.0) + (t - t0) / TICK / self.secs * 100
            self.wakes[k] = self.wakes.get(k, 0.0) + (s - s0) / self.secs
        self.wakes_total = sum(self.wakes.values())
        return self.total


# Often enough to catch a thread that lives a few seconds, seldom enough that
# the reading costs nothing to the figures (it is the bench's own CPU).
SAMPLE_SECS = 0.25


def measure_cpu(root, secs):
    w = CpuWindow(root)
    w.start()
    end = w.t0 + secs
    while (left := end - time.monotonic()) > 0:
        time.sleep(min(SAMPLE_SECS, left))
        w.sample()
    w.stop()
    return w


# Private memory: the pages that one process of the tree maps and no other
# process of the tree, anonymous or from files. The kernel's own count
# (smaps' Private_*) also calls a library page shared once any process on the
# machine maps it: whenever another WebKit program ran, the web process's
# 50 MB of library pages left the count (runs read 86 and 151 MB). The pages
# are matched by their frame numbers (/proc/PID/pagemap, which needs root),
# so what other programs map changes nothing.
PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT, SWAPPED, FRAME = 1 << 63, 1 << 62, (1 << 55) - 1


def zero_frame():
    """The frame of the kernel's zero page, which reads of untouched memory map."""
    import ctypes
    import mmap
    m = mmap.mmap(-1, PAGE, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    m[0]
    address = ctypes.addressof(ctypes.c_char.from_buffer(m))
    with open("/proc/self/pagemap", "rb") as f:
        f.seek(address // PAGE * 8)
        entry = int.from_bytes(f.read(8), "little")
    return entry & FRAME if entry & PRESENT else None


def mapped_frames(pid):
    """The frames of the pages `pid` maps (those of its mappings with resident pages)."""
    ranges, current = [], None
    for line in read_text(f"/proc/{pid}/smaps").splitlines():
        head = line.split(None, 1)[0] if line else ""
        if "-" in head and not head.endswith(":"):
            lo, hi = head.split("-")
            current = (int(lo, 16), int(hi, 16))
        elif head == "Rss:" and current and int(line.split()[1]) > 0:
            ranges.append(current)
    frames = set()
    try:
        f = open(f"/proc/{pid}/pagemap", "rb", buffering=0)
    except OSError:
        return frames
    with f:
        for lo, hi in ranges:
            f.seek(lo // PAGE * 8)
            data = f.read((hi - lo) // PAGE * 8)
            words = array.array("Q")
            words.frombytes(data[:len(data) // 8 * 8])
            frames.update(w & FRAME for w in words if w & PRESENT and not w & SWAPPED)
    return frames


def private_kb(root, only=None):
    """Private memory of the tree, or of its processes of one kind."""
    zero = zero_frame()
    owner = {}
    for pid in descendants(root):
        kind = process_kind(pid, root)
        for frame in mapped_frames(pid) - {zero}:
            owner[frame] = kind if frame not in owner else None
    if owner and not any(owner):
        raise StepMissed("the page frames cannot be read (the bench needs root for /proc/PID/pagemap)")
    return sum(1 for kind in owner.values() if kind and (only is None or kind == only)) * PAGE // 1024


# A reading counts once the memory has come to rest: SETTLED_READINGS in a
# row, one a second, within SETTLED_KB of each other (a collection, a release
# after a collapse or a decoded picture still moving it). The mascot plays for
# as long as it shows, and WebKit decodes and drops its frames as it goes: the
# memory of a window showing it may swing by about half a megabyte for good.
# Such a swing is at rest too when SWING_READINGS in a row stay within
# SWING_KB and the older half's median lies within SETTLED_KB / 2 of the
# newer half's (no trend). A figure that never comes to rest is not measured
# in that run (its row then misses), and the bench says why; the run's other
# rows still count.
SETTLED_READINGS, SETTLED_KB, SETTLE_LIMIT_SECS = 3, 512, 30
SWING_READINGS, SWING_KB = 8, 1024
UNSETTLED = []  # why a memory reading of a run is void


def at_rest(readings):
    """The figure of readings that have come to rest, else None."""
    last = readings[-SETTLED_READINGS:]
    if len(last) == SETTLED_READINGS and max(last) - min(last) <= SETTLED_KB:
        return statistics.median(last)
    swing = readings[-SWING_READINGS:]
    half = SWING_READINGS // 2
    if (len(swing) == SWING_READINGS and max(swing) - min(swing) <= SWING_KB and
            abs(statistics.median(swing[:half]) - statistics.median(swing[half:])) <= SETTLED_KB / 2):
        return statistics.median(swing)
    return None


def settled_private_kb(root, what, only=None):
    readings = []
    end = time.monotonic() + SETTLE_LIMIT_SECS
    while time.monotonic() < end:
        readings.append(private_kb(root, only))
        figure = at_rest(readings)
        if figure is not None:
            return figure
        time.sleep(1)
    UNSETTLED.append(f"{what}: private memory did not come to rest within {SETTLE_LIMIT_SECS} s "
                     f"(last readings {', '.join(f'{v / 1024:.1f}' for v in readings[-5:])} MB)")
    return None


def less(a, b):
    return None if a is None or b is None else a - b


# Threads of the web process that play or decode sound: Web Audio's and the
# file reader's GStreamer threads (named element:pad, or after their task),
# the decoder, a sound server's client loop. WebKit's own IPC thread
# "ReceiveQueue" is none of them, though its name holds "queue".
AUDIO_THREAD = re.compile(r"audio|gst|pulse|alsa|threaded-ml|:src$|:sink$|^queue\d", re.I)

# ---------------------------------------------------------------- rig


def wait_for(predicate, limit, step=0.05):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


def night_zone():
    """A POSIX time zone in which it is now about 2:00 at night."""
    offset = (2 - time.gmtime().tm_hour) % 24
    if offset > 12:
        offset -= 24
    return f"BENCH{-offset:+d}"


def night_place():
    """Prayer settings for a place on the equator where the sun is now about
    at its lowest: the prayers either side are four hours or more away, so
    no run sees the glance turn to the next prayer (45 minutes before it,
    about 500 wake-ups) or a prayer reminder fall due."""
    now = time.gmtime()
    longitude = (-15 * (now.tm_hour + now.tm_min / 60) + 180) % 360 - 180
    return {"prayerLatitude": "0.5", "prayerLongitude": f"{longitude:.4f}",
            "prayerTimezone": f"{round(longitude / 15):.1f}"}


class BusyLoops:
    """Two busy loops pinned to each of `cpus` ("6,7"), none when `cpus` is
    empty: the load beside which a loaded figure is taken."""

    def __init__(self, cpus):
        self.procs = []
        for cpu in cpus.split(",") if cpus else []:
            for _ in range(2):
                self.procs.append(subprocess.Popen(["taskset", "-c", cpu, "sh", "-c", "while :; do :; done"]))

    def close(self):
        for p in self.procs:
            p.kill()
            p.wait()


class Rig:
    """A display with a compositing manager, a session bus and a fresh home."""

    def __init__(self, shader_cache=None):
        shader_cache = shader_cache or SHADER_CACHE
        self.dir = tempfile.mkdtemp(prefix="peloryx-bench-")
        self.procs = []
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.display = ":" + f.readline().strip()
        bus_path = os.path.join(self.dir, "bus")
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address=unix:path={bus_path}",
             "--print-address=1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.bus_address = self.bus.stdout.readline().strip()
        home = os.path.join(self.dir, "home")
        runtime = os.path.join(self.dir, "run")
        for d in (home, runtime):
            os.makedirs(d, mode=0o700)
        # A fresh home, but for the prayer place (the page's own lookup of
        # the place is refused by the proxy below, so the place holds).
        data = os.path.join(home, ".local/share/peloryx")
        os.makedirs(data)
        with sqlite3.connect(os.path.join(data, "peloryx.db")) as db:
            db.execute("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)")
            db.executemany("INSERT INTO settings (key, value) VALUES (?, ?)", night_place().items())
        db.close()
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "PELORYX_BENCH_TRACE": "1",
            "PELORYX_WEB_CONSOLE": "1",
            **({"MESA_SHADER_CACHE_DIR": shader_cache} if shader_cache else {}),
            "LANG": "C.UTF-8",
            # The water reminder falls due between 8:00 and 21:59 local time,
            # at a fresh home's first cycle: its alert and sound landed in the
            # measured windows of every run made in those hours. The runs take
            # a time zone where it is night.
            "TZ": night_zone(),
            # Lookups the page starts by itself stay on this machine.
            "http_proxy": "http://127.0.0.1:9", "https_proxy": "http://127.0.0.1:9",
            "HTTPS_PROXY": "http://127.0.0.1:9", "all_proxy": "http://127.0.0.1:9",
        }
        # Transparent windows are drawn as they are on a desktop.
        self.compositor = self.spawn(["xcompmgr"], os.path.join(self.dir, "xcompmgr.log"))
        time.sleep(0.3)
        if self.compositor.poll() is not None:
            raise RuntimeError("xcompmgr did not start")

    def run(self, argv, **kw):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, **kw)

    def spawn(self, argv, log, env=None):
        out = open(log, "w")
        p = subprocess.Popen(argv, env={**self.env, **(env or {})}, stdout=out, stderr=subprocess.STDOUT,
                             start_new_session=True)
        self.procs.append(p)
        return p

    def window(self, title):
        """The program's own window: tooltips and menus carry the program's
        name too, but are override-redirect popups."""
        r = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"])
        for wid in reversed(r.stdout.split()):
            info = self.run(["xwininfo", "-id", wid]).stdout
            if "Override Redirect State: no" in info:
                return int(wid)
        return None

    def geometry(self, title):
        wid = self.window(title)
        if wid is None:
            return None
        r = self.run(["xwininfo", "-id", str(wid)])
        w = re.search(r"Width: (\d+)", r.stdout)
        h = re.search(r"Height: (\d+)", r.stdout)
        return (int(w.group(1)), int(h.group(1))) if w and h else None

    def pointer(self, x, y):
        self.run(["xdotool", "mousemove", str(x), str(y)])

    def close(self):
        for p in reversed(self.procs):
            end(p)
        end(self.bus)
        end(self.xvfb)
        if not os.environ.get("BENCH_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)


def end(p):
    if p.poll() is not None:
        return
    try:
        os.killpg(p.pid, signal.SIGTERM) if os.getpgid(p.pid) == p.pid else p.terminate()
    except ProcessLookupError:
        return
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def marks(log):
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"\[bench\] (\S+) (\d+)", read_text(log))}


def drawn(log):
    """The page's drawn reports, in order."""
    out = []
    for m in re.finditer(r"PELORYX_DRAWN (\{.*\})", read_text(log)):
        try:
            out.append(json.loads(m.group(1)))
        except ValueError:
            pass
    return out


def launch(rig, argv, name, env=None):
    log = os.path.join(rig.dir, name + ".log")
    t0 = time.monotonic_ns()
    proc = rig.spawn(argv, log, env)
    got = wait_for(lambda: (m := marks(log)).get("first-answer") and m, 60)
    if not got:
        raise StepMissed(f"{name}: no bridge answer within 60 s; see {log}")
    return proc, log, {"startup": (got["first-answer"] - t0) / 1e9,
                       "page_load": (got["first-answer"] - got["page-served"]) / 1e9}

# ---------------------------------------------------------------- openings


class Opener:
    """Hovers the strip and checks that the card opened; collapses it again."""

    def __init__(self, rig, pid, log, title, grab_bin, name):
        self.rig, self.pid, self.log, self.title, self.grab_bin, self.name = rig, pid, log, title, grab_bin, name
        self.away = (CENTRE_X, SCREEN_H - 50)
        self.count = 0

    def expanded_reports(self):
        """Drawn reports of the opened card (the to-do tab's is taller)."""
        return [d for d in drawn(self.log) if d.get("state") == "expanded" and d["width"] == CARD[0]]

    def is_open(self):
        """The window has the size of the card the page last drew."""
        reports = self.expanded_reports()
        return bool(reports) and self.rig.geometry(self.title) == (reports[-1]["width"], reports[-1]["height"])

    def collapse(self):
        self.rig.pointer(*self.away)
        shut = wait_for(lambda: (g := self.rig.geometry(self.title)) and g[0] < CARD[0] and
                        (d := drawn(self.log)) and d[-1].get("state") != "expanded", 10)
        if not shut:
            raise StepMissed(f"{self.name}: the card did not collapse when the pointer left it")

    def expand(self):
        """Opens the card with the pointer (no frames, no figures)."""
        before = len(self.expanded_reports())
        self.rig.pointer(CENTRE_X, 12)
        if not wait_for(lambda: self.is_open() and len(self.expanded_reports()) > before, 10):
            raise StepMissed(f"{self.name}: the card did not open (window {self.rig.geometry(self.title)}, "
                             f"drawn reports {len(self.expanded_reports())} after {before})")
        self.count += 1

    def hover(self):
        """One measured opening: frames, the time to the card, and the CPU
        over the HOVER_SECS after it. Returns a dict of figures."""
        wid = self.rig.window(self.title)
        if wid is None:
            raise StepMissed(f"{self.name}: no window to hover")
        before = len(self.expanded_reports())
        shots = None
        if FRAMES_DIR:
            os.makedirs(FRAMES_DIR, exist_ok=True)
            shots = os.path.join(FRAMES_DIR, f"{self.name}-{os.getpid()}-{self.count}-")
        w = CpuWindow(self.pid)
        w.start()
        grab = self.rig.run([self.grab_bin, str(wid), str(CENTRE_X), "12", str(GRAB_SECS)] + ([shots] if shots else []),
                            timeout=GRAB_SECS + 30)
        if grab.returncode != 0:
            raise StepMissed(f"{self.name}: the frame grabber failed: {grab.stderr.strip()}")
        if not wait_for(lambda: self.is_open() and len(self.expanded_reports()) > before, 10):
            raise StepMissed(f"{self.name}: the hover did not open the card (window {self.rig.geometry(self.title)})")
        self.count += 1
        rest = HOVER_SECS - (time.monotonic() - w.t0)
        if rest > 0:
            time.sleep(rest)
        w.stop()
        figures = analyse_frames(grab.stdout, self.name)
        figures["core_secs"] = w.core_secs * HOVER_SECS / w.secs
        return figures


# A frame in the strip's place counts as showing the card there when it is
# this many times nearer the finished card than the strip before the hover.
# The strip under the pointer (its ring and glow, a turning minute) differs
# from both in about as many pixels (2,443 against 1,992 in one opening); the
# card's middle in the strip's shape differs from the card in 144 and from the
# strip in 2,790.
CARD_IN_STRIP_RATIO = 4


def analyse_frames(text, name):
    frames = []
    card_in_strip = []
    for line in text.splitlines():
        if line.startswith("same-box "):
            _, t, unlike_strip, unlike_card = line.split()
            if int(unlike_card) * CARD_IN_STRIP_RATIO < int(unlike_strip):
                card_in_strip.append(float(t))
            continue
        t, x0, y0, x1, y1, ov, widest = line.split()
        # The strip's own tooltip is far wider than any of the card's
        # buttons' tooltips, which may show under a pointer left still.
        frames.append((float(t), (int(x0), int(y0), int(x1), int(y1)), int(widest) >= STRIP_TOOLTIP_WIDTH))
    if len(frames) < 2:
        raise StepMissed(f"{name}: no frame changed after the hover")
    strip = frames[0][1]
    final = frames[-1][1]
    if abs(final[2] - final[0] + 1 - CARD[0]) > 4 or abs(final[3] - final[1] + 1 - CARD[1]) > 4:
        raise StepMissed(f"{name}: the last frame grabbed is no card ({final})")

    def in_place(box):
        x0, y0, x1, y1 = box
        return x0 >= 0 and y0 <= 1 and abs((x0 + x1 + 1) / 2 - CENTRE_X) <= 3

    if not in_place(strip):
        raise StepMissed(f"{name}: the strip was not at the top centre before the hover ({strip})")
    if not in_place(final):
        raise StepMissed(f"{name}: the card ended beside the top centre ({final})")
    after = frames[1:]
    first = next((t for t, box, _ in after if box != strip and in_place(box)), None)
    done = next((t for t, box, _ in after if box == final), None)
    middle = {box for t, box, _ in after if first is not None and first <= t < done and box not in (strip, final)}
    return {
        "first_drawn_ms": first,
        "done_ms": done,
        "out_of_place": sum(1 for _, box, _ in after if not in_place(box)),
        "overlays": sum(1 for _, _, ov in after if ov > 0),
        "middle_frames": len(middle),
        # How long the card's middle showed in the strip's shape before the
        # card grew: the clip's first frame may show for one frame.
        "card_in_strip_ms": max((next((u for u, _, _ in after if u > t), t) - t for t in card_in_strip), default=0.0),
    }


def measure_hovers(opener, r):
    """HOVERS openings: the first one of the program's life and the later ones."""
    hovers = []
    for i in range(HOVERS):
        hovers.append(opener.hover())
        opener.collapse()
        time.sleep(3)
    r["hover_first"] = hovers[0]
    later = hovers[1:] or hovers
    r["hover_later"] = {k: statistics.median(h[k] for h in later) for k in later[0]}
    r["hover_out_of_place"] = sum(h["out_of_place"] for h in hovers)
    r["hover_card_in_strip_ms"] = max(h["card_in_strip_ms"] for h in hovers)
    r["hover_overlays"] = sum(h["overlays"] for h in hovers)
    r["hover_middle"] = statistics.median(h["middle_frames"] for h in hovers)

# ---------------------------------------------------------------- runs


def idle_figures(pid, r, key):
    w = measure_cpu(pid, IDLE_SECS)
    # A reminder that falls due all the same (the runs set a place and a
    # time zone where none should) plays a sound: its alert is no idle strip.
    sound = sorted(name for (kind, name), n in w.wakes.items() if kind == "web" and n > 0 and AUDIO_THREAD.search(name))
    if sound:
        raise StepMissed(f"a sound played in the idle window (a reminder fell due; threads {', '.join(sound)})")
    r[key] = w.total
    r[key + "_threads"] = w.threads
    r[key + "_wakes"] = w.wakes_total
    r[key + "_wake_threads"] = w.wakes
    r["private_idle"] = settled_private_kb(pid, "idle")
    r["private_idle_parts"] = {k: private_kb(pid, k) for k in ("ui", "web", "net")}


def run_idle(binary, name, title, r, env=None):
    """The idle rows, from a launch of their own in which nobody reads the
    web view's console, as on a person's desktop: with a reader, each change
    the page draws is reported after a few more frames, which an idle strip
    does not otherwise draw. Without the reports, the steps are checked from
    outside: the bridge's first answer, then the window at the strip's size."""
    rig = Rig()
    del rig.env["PELORYX_WEB_CONSOLE"]
    try:
        proc, _, _ = launch(rig, [binary], name + "-idle", env)
        if not wait_for(lambda: (g := rig.geometry(title)) and 0 < g[0] < CARD[0] and g[1] < CARD[1], 30):
            raise StepMissed(f"{name}: the strip's window never showed (window {rig.geometry(title)})")
        time.sleep(SETTLE_SECS)
        rig.pointer(CENTRE_X, SCREEN_H - 50)
        if not (g := rig.geometry(title)) or g[0] >= CARD[0]:
            raise StepMissed(f"{name}: the strip was not at rest before the idle rows (window {g})")
        idle_figures(proc.pid, r, "cpu_idle")
    finally:
        rig.close()


# The motion check's windows: frames of the strip are counted over
# MOTION_SECS from these many seconds after the strip first showed the track
# (the last thing that woke its loops; nobody touches it after that).
MOTION_SECS, MOTION_EARLY, MOTION_LATE = 2.0, 1.0, 30.0
# The CPU with a track playing is counted from this long after the strip
# showed it, between the two windows of the motion check.
PLAYING_AFTER = 4.0


def strip_frames(opener, at):
    """Frames of the collapsed strip that differ from the one before, over
    MOTION_SECS from the monotonic time `at`."""
    if (left := at - time.monotonic()) > 0:
        time.sleep(left)
    wid = opener.rig.window(opener.title)
    if wid is None:
        raise StepMissed(f"{opener.name}: no window to watch")
    grab = opener.rig.run([opener.grab_bin, str(wid), "-1", "-1", str(MOTION_SECS)], timeout=MOTION_SECS + 30)
    if grab.returncode != 0:
        raise StepMissed(f"{opener.name}: the frame grabber failed: {grab.stderr.strip()}")
    lines = [line.split() for line in grab.stdout.splitlines() if not line.startswith("same-box ")]
    x0, y0, x1, y1 = (int(v) for v in lines[0][1:5])
    if not (y0 <= 1 and 0 < x1 - x0 + 1 < CARD[0] and 0 < y1 - y0 + 1 < CARD[1]):
        raise StepMissed(f"{opener.name}: the strip was not at the top before the motion check ({lines[0][1:5]})")
    return len(lines) - 1


def measure_playing(opener, track, r):
    """A track playing: whether the strip's loops still move long after the
    last input, the CPU of the collapsed strip, then of the card open on the
    media tab. The floor runs the same loops at the same periods."""
    rig, log, name = opener.rig, opener.log, opener.name
    before = len(drawn(log))
    mpv = rig.spawn(["mpv", "--ao=null", "--vo=null", "--no-terminal", "--loop-file=inf", track],
                    os.path.join(rig.dir, "mpv.log"))
    try:
        # The page reports the glance's words once it has painted them.
        if not wait_for(lambda: any(d.get("glance") == "Bench" and d["state"] != "expanded"
                                    for d in drawn(log)[before:]), 30):
            raise StepMissed(f"{name}: the strip never showed the playing track")
        shown = time.monotonic()
        early = strip_frames(opener, shown + MOTION_EARLY)
        if (left := shown + PLAYING_AFTER - time.monotonic()) > 0:
            time.sleep(left)
        w = measure_cpu(opener.pid, SPAN_SECS)
        r["cpu_playing"], r["playing_threads"] = w.total, w.threads
        late = strip_frames(opener, shown + MOTION_LATE)
        if not early:
            raise StepMissed(f"{name}: the strip drew no frame 1 s after it showed the track")
        r["motion_early"], r["motion_late"] = early, late

        opener.expand()
        tab = opener.expanded_reports()[-1].get("tab")
        if tab != "media" or mpv.poll() is not None:
            raise StepMissed(f"{name}: the card did not open on the playing track (tab \"{tab}\", "
                             f"player {'running' if mpv.poll() is None else 'gone'})")
        time.sleep(6)  # untouched, as the card's row without a track
        w = measure_cpu(opener.pid, SPAN_SECS)
        r["cpu_playing_expanded"], r["playing_expanded_threads"] = w.total, w.threads
        opener.collapse()
    finally:
        end(mpv)


def run_floor(floor_bin, grab_bin, track, r):
    run_idle(floor_bin, "floor", "Floor", r, WEB_PROCESS_ENV)
    rig = Rig()
    try:
        proc, log, started = launch(rig, [floor_bin], "floor", WEB_PROCESS_ENV)
        r.update(started)
        if not wait_for(lambda: (d := drawn(log)) and d[-1]["state"] == "idle", 30):
            raise StepMissed("floor: the strip was never drawn")
        time.sleep(SETTLE_SECS)
        rig.pointer(CENTRE_X, SCREEN_H - 50)
        opener = Opener(rig, proc.pid, log, "Floor", grab_bin, "floor")
        measure_hovers(opener, r)
        opener.expand()
        time.sleep(6)  # as the widget's card untouched
        r["cpu_expanded"] = measure_cpu(proc.pid, SPAN_SECS).total
        opener.collapse()
        measure_playing(opener, track, r)
        return r
    finally:
        rig.close()


def first_start(binary, grab_bin, name, env=None, shader_cache=None):
    """A start with one measured opening, on an empty shader cache (the
    first one fills the cache the runs then share): the first opening of a
    session after an install or a driver update. Returns its figures."""
    rig = Rig(shader_cache)
    try:
        proc, log, _ = launch(rig, [binary], name, env)
        if not wait_for(lambda: (d := drawn(log)) and d[-1]["state"] in ("idle", "compact"), 30):
            raise StepMissed(f"{name}: the strip was never drawn")
        opener = Opener(rig, proc.pid, log, "Floor" if name == "floor" else "Peloryx", grab_bin, name)
        rig.pointer(*opener.away)
        time.sleep(2)
        figures = opener.hover()
        opener.collapse()
        return figures
    finally:
        rig.close()


def run_startup(binary, name, env=None):
    rig = Rig()
    try:
        return launch(rig, [binary], name, env)[2]
    finally:
        rig.close()


def make_track(path):
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "--comment", "TITLE=Bench", "--comment", "ARTIST=Floor",
                    path, "synth", "600", "sine", "440"], check=True, capture_output=True)


# The card's "next" chevron, from the top centre (the "previous" one mirrors it).
NEXT_CHEVRON = (263, 118)

# Where the "Semua" chip sits in the to-do tab (x from the card's left edge),
# and the list below it.
SEMUA_CHIP = (128, 174)
# The list column below the rows a fresh database holds (x, y from the
# card's top-left, width, height): empty until a third row is drawn.
LIST_AREA = (300, 135, 235, 100)
# Row text is light grey on the dark card, dimmed by the glass; the card's
# background stays below this in every channel.
INK_LEVEL = 40


def bright_pixels(rig, area):
    x, y, w, h = area
    path = os.path.join(rig.dir, "list.rgb")
    r = rig.run(["import", "-window", "root", "-crop", f"{w}x{h}+{CENTRE_X - 290 + x}+{y}", "-depth", "8",
                 f"rgb:{path}"])
    if r.returncode != 0:
        raise StepMissed(f"the screen could not be read: {r.stderr.strip()}")
    with open(path, "rb") as f:
        data = f.read()
    return sum(1 for i in range(0, len(data) - 2, 3) if max(data[i], data[i + 1], data[i + 2]) > INK_LEVEL)


def run_program(program_bin, grab_bin, track, r):
    run_idle(program_bin, "program", "Peloryx", r)
    rig = Rig()
    try:
        proc, log, started = launch(rig, [program_bin], "program")
        r.update(started)
        pid = proc.pid
        title = "Peloryx"
        if not wait_for(lambda: (d := drawn(log)) and d[-1]["state"] in ("idle", "compact"), 30):
            raise StepMissed("program: the strip was never drawn")
        time.sleep(SETTLE_SECS)
        opener = Opener(rig, pid, log, title, grab_bin, "program")
        rig.pointer(*opener.away)
        measure_hovers(opener, r)
        if turned := [d["glance"] for d in drawn(log) if d.get("glance", "").endswith("m lagi")]:
            raise StepMissed(f"program: the glance turned to the next prayer (\"{turned[0]}\"): "
                             "the prayer place the runs set did not hold")

        opener.expand()
        time.sleep(6)  # untouched: past the few seconds the page moves after input
        w = measure_cpu(pid, SPAN_SECS)
        r["cpu_expanded"], r["expanded_threads"] = w.total, w.threads
        r["private_expanded"] = settled_private_kb(pid, "expanded")

        # A tab step plays the click sound; afterwards nothing should play.
        # A click on the card's "next" chevron, as a person steps.
        tabs_before = len(drawn(log))
        rig.run(["xdotool", "mousemove", str(CENTRE_X + NEXT_CHEVRON[0]), str(NEXT_CHEVRON[1]), "click", "1"])
        if not wait_for(lambda: any(d.get("tab") != "media" for d in drawn(log)[tabs_before:]), 10):
            raise StepMissed("program: the tab step drew no other tab")
        # The row means something only if the sound did start its threads.
        r["audio_seen"] = False
        end_at = time.monotonic() + 3
        while time.monotonic() < end_at and not r["audio_seen"]:
            r["audio_seen"] = any(k[0] == "web" and AUDIO_THREAD.search(name)
                                  for k, (name, _, _) in thread_stats(pid).items())
            time.sleep(0.02)
        w = measure_cpu(pid, SPAN_SECS)
        audio = {k: v for k, v in w.threads.items() if k[0] == "web" and AUDIO_THREAD.search(k[1])}
        r["cpu_audio"] = sum(audio.values()) if r["audio_seen"] else None
        tabs_before = len(drawn(log))
        rig.run(["xdotool", "mousemove", str(CENTRE_X - NEXT_CHEVRON[0]), str(NEXT_CHEVRON[1]), "click", "1"])
        if not wait_for(lambda: any(d.get("tab") == "media" for d in drawn(log)[tabs_before:]), 10):
            raise StepMissed("program: the step back drew the media tab again")

        opener.collapse()
        time.sleep(2)
        cycle_mem = []
        for i in range(CYCLES):
            opener.expand()
            time.sleep(0.6)
            opener.collapse()
            time.sleep(0.6)
            if i == 0 or i == CYCLES - 1:
                cycle_mem.append(settled_private_kb(pid, f"after opening {i + 1}"))
        growth = less(cycle_mem[-1], cycle_mem[0])
        r["cycle_growth_mb"] = None if growth is None else growth / 1024

        measure_playing(opener, track, r)
        wait_for(lambda: (g := rig.geometry(title)) and g[1] != 34, 10)

        # The to-do tab under "Semua": first opened with no to-dos (what
        # the tab itself costs the first time it is drawn), again with none
        # (what opening the card at the tab's height costs by itself), then
        # with 2,000 of them. What the rows cost is the last opening less
        # the one before it.
        db = os.path.join(rig.env["XDG_DATA_HOME"], "peloryx", "peloryx.db")

        def todo_memory(key):
            time.sleep(4)  # past the expansion refresh's throttle
            before = settled_private_kb(pid, f"before the to-do tab ({key})", "web")
            opener.expand()
            rig.run(["xdotool", "key", "5"])
            # The card may already show the tab: it opens on the one it showed last.
            if not wait_for(lambda: rig.geometry(title) == (580, 276) and
                            (d := drawn(log)) and d[-1].get("tab") == "todo" and d[-1]["state"] == "expanded", 10):
                raise StepMissed(f"program: the to-do tab did not open ({key})")
            rig.run(["xdotool", "mousemove", str(CENTRE_X - 290 + SEMUA_CHIP[0]), str(SEMUA_CHIP[1]), "click", "1"])
            time.sleep(4)
            r[key + "_bright"] = bright_pixels(rig, LIST_AREA)
            if os.environ.get("BENCH_SHOT"):
                rig.run(["import", "-window", "root", f"{os.environ['BENCH_SHOT']}-{key}.png"])
            added = less(settled_private_kb(pid, f"the to-do tab open ({key})", "web"), before)
            r[key + "_open_mb"] = None if added is None else added / 1024
            opener.collapse()
            time.sleep(4)
            kept = less(settled_private_kb(pid, f"the to-do tab closed ({key})", "web"), before)
            r[key + "_after_mb"] = None if kept is None else kept / 1024

        todo_memory("todo_tab")
        todo_memory("todo_empty")
        rows = ",".join(f"('Tugas {i}', NULL, 0, NULL, strftime('%s','now'), NULL, 0)" for i in range(TODO_ROWS))
        done = rig.run(["sqlite3", db, "PRAGMA busy_timeout=5000; INSERT INTO todos "
                        "(title, note, priority, done_at, created_at, due_date, total_focus_seconds) VALUES " +
                        rows + ";"])
        if done.returncode != 0:
            raise StepMissed(f"program: the to-dos could not be written: {done.stderr.strip()}")
        todo_memory("todo")
        # The rows are drawn: the list shows text where the empty one shows none.
        if r["todo_bright"] < r["todo_empty_bright"] + 300:
            raise StepMissed(f"program: the {TODO_ROWS} to-dos were not drawn "
                             f"({r['todo_bright']} bright pixels, {r['todo_empty_bright']} with none)")
        return r
    finally:
        rig.close()

# ---------------------------------------------------------------- report


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return "n/a"
    return f"{min(values):.2f} / {statistics.median(values):.2f} / {max(values):.2f}"


class Table:
    """Rows with their goals; a row misses when its median misses the goal
    or when any run could not measure it."""

    def __init__(self):
        self.rows = []

    def add(self, label, values, goal=None):
        verdict = ""
        if goal:
            op, limit = goal
            if not values or any(v is None for v in values):
                verdict = "MISSED (not measured)"
            else:
                m = statistics.median(values)
                ok = {"<=": m <= limit, ">=": m >= limit, "==": m == limit}[op]
                verdict = "ok" if ok else "MISS"
        goal_text = f"{goal[0]} {goal[1]:g}" if goal else ""
        self.rows.append((label, spread(values), goal_text, verdict))

    def print(self):
        print("| figure | widget (min / median / max) | goal | |")
        print("|---|---|---|---|")
        for row in self.rows:
            print("| " + " | ".join(row) + " |")

    def failed(self):
        return [r[0] for r in self.rows if r[3].startswith("MISS")]


def startup_only(floor_bin, program_bin):
    floors, programs = [], []
    for i in range(RUNS):
        order = [(floors, floor_bin, "floor", WEB_PROCESS_ENV), (programs, program_bin, "program", None)]
        for results, binary, name, env in order[::-1] if i % 2 else order:
            results.append(run_startup(binary, name, env))
    pairs = list(zip(programs, floors))
    t = Table()
    t.add("start-up, launch -> first answer (ratio)", [p["startup"] / f["startup"] for p, f in pairs], ("<=", 1.10))
    t.add("page load, page served -> first answer (ratio)", [p["page_load"] / f["page_load"] for p, f in pairs],
          ("<=", 1.5))
    t.print()
    print("\nfloor: start-up %s s; page load %s s" % (spread([f["startup"] for f in floors]),
                                                   spread([f["page_load"] for f in floors])))
    print("widget: start-up %s s; page load %s s" % (spread([p["startup"] for p in programs]),
                                                     spread([p["page_load"] for p in programs])))
    return t.failed()


def main():
    # Ended from outside, the runs still close their displays and programs.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
    program_bin = os.path.join(build, "peloryx")
    floor_bin = os.path.join(build, "bench", "peloryx_floor")
    grab_bin = os.path.join(build, "bench", "peloryx_grab")
    for b in (program_bin, floor_bin, grab_bin):
        if not os.access(b, os.X_OK):
            sys.exit(f"missing {b}: build first")
    for tool in ("Xvfb", "xcompmgr", "xdotool", "xwininfo", "import", "sqlite3", "mpv", "sox"):
        if not shutil.which(tool):
            sys.exit(f"missing {tool}: run scripts/setup")
    load = os.getloadavg()
    if STARTUP_ONLY:
        print(f"side-by-side bench, start-up only: {RUNS} runs; load average {load[0]:.1f}", flush=True)
        failed = startup_only(floor_bin, program_bin)
        if failed:
            print("\nmissed: " + "; ".join(failed))
            sys.exit(1)
        return
    tmp = tempfile.mkdtemp(prefix="peloryx-bench-track-")
    track = os.path.join(tmp, "track.ogg")
    make_track(track)
    global SHADER_CACHE
    SHADER_CACHE = os.path.join(tmp, "shader-cache")
    print(f"side-by-side bench: {RUNS} runs, idle {IDLE_SECS:.0f} s, spans {SPAN_SECS:.0f} s, {HOVERS} hovers, "
          f"{CYCLES} cycles; load average {load[0]:.1f} on {os.cpu_count()} cores", flush=True)
    floors, programs, missed = [], [], []
    first = {"floor": [], "program": []}
    try:
        for i in range(RUNS):
            order = [("floor", floor_bin), ("program", program_bin)]
            if i % 2:
                order.reverse()
            # Each run starts with a first start of each on an empty shader
            # cache; the first run's fills the cache that the runs share.
            for name, binary in order:
                cache = SHADER_CACHE if i == 0 else tempfile.mkdtemp(prefix="shader-cache-", dir=tmp)
                try:
                    f = first_start(binary, grab_bin, name, WEB_PROCESS_ENV if name == "floor" else None, cache)
                    print(f"  run {i + 1} first start {name}: hover -> drawn {f['first_drawn_ms']} ms, "
                          f"{f['middle_frames']} middle frames, {f['core_secs']:.2f} core-s (shaders compiled)",
                          flush=True)
                except StepMissed as e:
                    print(f"  run {i + 1} first start {name}: STEP MISSED: {e}", flush=True)
                    missed.append(f"run {i + 1} first start {name}: {e}")
                    f = None
                first[name].append(f)
                if cache != SHADER_CACHE:
                    shutil.rmtree(cache, ignore_errors=True)
            for name, binary in order:
                t = time.monotonic()
                partial = {}
                try:
                    result = run_floor(binary, grab_bin, track, partial) if name == "floor" else \
                        run_program(binary, grab_bin, track, partial)
                except StepMissed as e:
                    print(f"  run {i + 1} {name}: STEP MISSED: {e}", flush=True)
                    missed.append(f"run {i + 1} {name}: {e}")
                    # What was measured before the missed step still counts;
                    # every later row of this run reads as not measured.
                    result = partial or None
                (floors if name == "floor" else programs).append(result)
                if result and "hover_later" in result:
                    h = result["hover_later"]
                    print(f"  run {i + 1} {name}: {time.monotonic() - t:.0f} s; hover -> drawn first "
                          f"{result['hover_first']['first_drawn_ms']:.0f} ms, later {h['first_drawn_ms']:.0f} ms; "
                          f"{h['core_secs']:.2f} core-s per hover; idle {result['cpu_idle']:.2f} %, "
                          f"{result['cpu_idle_wakes']:.1f} wake-ups/s", flush=True)
                if result and "cpu_idle_wake_threads" in result:
                    # Per run, so that a run that woke more than the others
                    # shows which thread did.
                    top = sorted(result["cpu_idle_wake_threads"].items(), key=lambda kv: -kv[1])[:6]
                    print("    idle wake-ups/s by thread: " +
                          ", ".join(f"{kind}/{thread} {v:.1f}" for (kind, thread), v in top), flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    pairs = [(p, f) for p, f in zip(programs, floors)]

    def ratio(get_p, get_f=None):
        get_f = get_f or get_p
        out = []
        for p, f in pairs:
            a = get_p(p) if p else None
            b = get_f(f) if f else None
            out.append(a / b if a is not None and b else None)
        return out

    def absolute(get):
        return [get(p) if p else None for p in programs]

    def val(key, sub=None):
        return lambda r: (r[key].get(sub) if sub else r[key]) if key in r else None

    def above(get):
        out = []
        for p, f in pairs:
            a = get(p) if p else None
            b = get(f) if f else None
            out.append(a - b if a is not None and b is not None else None)
        return out

    def of_first(name, key):
        return [f[key] if f else None for f in first[name]]

    def floor_of(get):
        return [get(f) if f else None for f in floors]

    def both(label, get):
        """A figure's two rows, the widget's and the floor's."""
        t.add(f"{label}, widget", absolute(get))
        t.add(f"{label}, floor", floor_of(get))

    t = Table()
    firsts = list(zip(first["program"], first["floor"]))
    t.add("first opening of a session (empty shader cache): hover -> card drawn, ms above the floor's first",
          [p["first_drawn_ms"] - f["first_drawn_ms"] if p and f and p["first_drawn_ms"] is not None and
           f["first_drawn_ms"] is not None else None for p, f in firsts], ("<=", 150))
    t.add("  same, middle frames of the clip", of_first("program", "middle_frames"), (">=", 3))
    t.add("  same, frames with the strip out of place", of_first("program", "out_of_place"), ("==", 0))
    # The clip's first frame is the card in the strip's shape; more than two
    # display frames of it is the card's middle standing in for the strip.
    t.add("  same, ms the card's middle showed in the strip's shape", of_first("program", "card_in_strip_ms"),
          ("<=", 34))
    t.add("  same, core-seconds, widget", of_first("program", "core_secs"))
    t.add("  same, core-seconds, floor", of_first("floor", "core_secs"))
    # The card plays its animated mascot for as long as it is open, and so
    # does the floor's: what an opening costs is a ratio to the floor's.
    t.add(f"core-seconds in the {HOVER_SECS:.0f} s after a later hover (ratio to the floor's opening)",
          ratio(val("hover_later", "core_secs")), ("<=", 1.5))
    both("  same, core-seconds", val("hover_later", "core_secs"))
    t.add("  same, first hover of a start (ratio)", ratio(val("hover_first", "core_secs")))
    t.add("hover -> card first drawn, later openings, ms above the floor's hover -> resized, repainted",
          above(val("hover_later", "first_drawn_ms")), ("<=", 100))
    t.add("  same, ratio (first / later openings)",
          ratio(val("hover_first", "first_drawn_ms")) + ratio(val("hover_later", "first_drawn_ms")))
    t.add("  same, ms, first / later openings",
          absolute(val("hover_first", "first_drawn_ms")) + absolute(val("hover_later", "first_drawn_ms")))
    t.add("  hover -> card whole, ms (later openings)", absolute(val("hover_later", "done_ms")))
    t.add(f"frames with the strip out of place, {HOVERS} openings", absolute(val("hover_out_of_place")), ("==", 0))
    t.add(f"frames with the strip's tooltip over the card, {HOVERS} openings", absolute(val("hover_overlays")), ("==", 0))
    t.add("middle frames of the opening's clip (median per opening)", absolute(val("hover_middle")), (">=", 3))
    t.add(f"ms the card's middle showed in the strip's shape, {HOVERS} openings (longest)",
          absolute(val("hover_card_in_strip_ms")), ("<=", 34))
    t.add("CPU collapsed idle (ratio to floor)", ratio(val("cpu_idle")), ("<=", 1.5))
    both("  same, % of a core", val("cpu_idle"))
    t.add("wake-ups per second collapsed idle (ratio to floor)", ratio(val("cpu_idle_wakes")), ("<=", 1.2))
    both("  same, per second", val("cpu_idle_wakes"))
    t.add("CPU expanded, untouched (ratio to the floor's card and mascot)", ratio(val("cpu_expanded")), ("<=", 1.5))
    both("  same, % of a core", val("cpu_expanded"))
    t.add("CPU track playing, collapsed (ratio to the floor's same loops)", ratio(val("cpu_playing")), ("<=", 1.5))
    both("  same, % of a core", val("cpu_playing"))
    t.add("CPU track playing, expanded on the media tab (ratio to the floor's same loops)",
          ratio(val("cpu_playing_expanded")), ("<=", 1.5))
    both("  same, % of a core", val("cpu_playing_expanded"))
    t.add(f"strip frames with a track, {MOTION_SECS:g} s at {MOTION_LATE:g} s / at {MOTION_EARLY:g} s after the "
          "last input", absolute(lambda r: r["motion_late"] / r["motion_early"] if "motion_late" in r else None),
          (">=", 0.5))
    t.add(f"  same, frames at {MOTION_EARLY:g} s", absolute(val("motion_early")))
    t.add(f"  same, frames at {MOTION_LATE:g} s", absolute(val("motion_late")))
    t.add("web-audio threads after a sound (% of a core)", absolute(val("cpu_audio")), ("<=", 0.05))
    t.add("private memory idle (ratio)", ratio(val("private_idle")), ("<=", 1.10))
    t.add("private memory expanded (ratio to the floor idle)", ratio(val("private_expanded"), val("private_idle")),
          ("<=", 1.4))
    t.add(f"private memory after {CYCLES} openings (MB above the first)", absolute(val("cycle_growth_mb")), ("<=", 3))
    t.add("start-up, launch -> first answer (ratio)", ratio(val("startup")), ("<=", 1.10))
    t.add("page load, page served -> first answer (ratio)", ratio(val("page_load")), ("<=", 1.5))
    added = lambda key, base: (lambda r: less(r[key], r[base]) if key in r and base in r else None)
    t.add(f"to-do 'Semua' with {TODO_ROWS} rows: web private MB the rows add, open",
          absolute(added("todo_open_mb", "todo_empty_open_mb")), ("<=", 10))
    t.add("  same, kept after collapse", absolute(added("todo_after_mb", "todo_empty_after_mb")), ("<=", 10))
    t.add("  the tab's first opening, no rows: web MB open / after collapse",
          absolute(val("todo_tab_open_mb")) + absolute(val("todo_tab_after_mb")))
    print()
    t.print()
    print()
    live_floors = [f for f in floors if f]
    live_programs = [p for p in programs if p]

    def of(runs, key, sub=None, scale=1.0):
        values = [r[key][sub] if sub else r[key] for r in runs if key in r]
        return [v / scale for v in values if v is not None]

    print("floor: idle CPU %s %% of a core, %s wake-ups/s; private %s MB; core-s per later hover %s; "
          "hover -> repainted %s ms; start-up %s s" % (
              spread(of(live_floors, "cpu_idle")), spread(of(live_floors, "cpu_idle_wakes")),
              spread(of(live_floors, "private_idle", scale=1024)),
              spread(of(live_floors, "hover_later", "core_secs")),
              spread(of(live_floors, "hover_later", "first_drawn_ms")),
              spread(of(live_floors, "startup"))))
    print("floor with a track: CPU collapsed %s, expanded %s %% of a core; strip frames in %g s at %g s %s, "
          "at %g s %s" % (spread(of(live_floors, "cpu_playing")), spread(of(live_floors, "cpu_playing_expanded")),
                          MOTION_SECS, MOTION_EARLY, spread(of(live_floors, "motion_early")), MOTION_LATE,
                          spread(of(live_floors, "motion_late"))))
    print("widget: private idle %s MB, expanded %s MB; start-up %s s" % (
        spread(of(live_programs, "private_idle", scale=1024)), spread(of(live_programs, "private_expanded", scale=1024)),
        spread(of(live_programs, "startup"))))
    print("first start, empty shader cache: hover -> drawn, widget %s ms, floor %s ms" % (
        spread([f["first_drawn_ms"] for f in first["program"] if f and f["first_drawn_ms"] is not None]),
        spread([f["first_drawn_ms"] for f in first["floor"] if f and f["first_drawn_ms"] is not None])))
    for name, runs in (("floor", live_floors), ("widget", live_programs)):
        runs = [r for r in runs if "private_idle_parts" in r]
        if runs:
            parts = ", ".join(f"{k} {statistics.median(r['private_idle_parts'][k] for r in runs) / 1024:.1f}"
                              for k in ("ui", "web", "net"))
            print(f"{name} idle private memory by process (median MB): {parts}")

    for name, runs, key, unit in (("floor", live_floors, "cpu_idle_wake_threads", "wake-ups/s"),
                                  ("widget", live_programs, "cpu_idle_wake_threads", "wake-ups/s"),
                                  ("widget", live_programs, "cpu_idle_threads", "% of a core"),
                                  ("widget", live_programs, "expanded_threads", "% of a core"),
                                  ("floor", live_floors, "playing_threads", "% of a core"),
                                  ("widget", live_programs, "playing_threads", "% of a core"),
                                  ("floor", live_floors, "playing_expanded_threads", "% of a core"),
                                  ("widget", live_programs, "playing_expanded_threads", "% of a core")):
        runs = [r for r in runs if key in r]
        if not runs:
            continue
        merged = {}
        for r in runs:
            for k, v in r[key].items():
                merged[k] = merged.get(k, 0.0) + v / len(runs)
        top = sorted(merged.items(), key=lambda kv: -kv[1])[:12]
        print(f"\nper-thread profile, {name}, {key.replace('_', ' ')} (mean {unit}; process / thread):")
        for (kind, thread), v in top:
            if v >= 0.005:
                print(f"  {v:7.3f}  {kind} / {thread}")

    failed = t.failed()
    missed += UNSETTLED
    if missed or failed:
        print()
        for m in missed:
            print(f"step missed: {m}")
        for f in failed:
            print(f"missed its goal: {f}")
        sys.exit(1)


if __name__ == "__main__":
    main()
