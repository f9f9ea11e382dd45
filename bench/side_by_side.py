#!/usr/bin/env python3
"""Side-by-side bench: the widget against a bare WebKitGTK window.

Each run starts the floor (bench/floor) and the widget one after the other,
in alternating order, each on its own Xvfb display (software GL), its own
session bus and a fresh home, and measures from outside: CPU from
/proc/<pid>/task/*/stat, memory as PSS summed over the program and every
process it started (growth as the PSS of anonymous and shared memory only), start-up from the monotonic marks that both write with
PELORYX_BENCH_TRACE. The table gives the widget's figure as a ratio of the
floor's (min/median/max over the runs) or as an absolute figure where the
goal is absolute, then the per-thread idle profile.

Environment: BENCH_RUNS (3), BENCH_IDLE_SECS (30), BENCH_SPAN_SECS (15),
BENCH_CYCLES (20), BENCH_KEEP (keep the temp folders).
BENCH_ONLY=startup measures only the two start-up rows (a launch each, no
spans), which is quick enough for many runs of these noisy rows.
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("BENCH_RUNS", "3"))
STARTUP_ONLY = os.environ.get("BENCH_ONLY") == "startup"
IDLE_SECS = float(os.environ.get("BENCH_IDLE_SECS", "30"))
SPAN_SECS = float(os.environ.get("BENCH_SPAN_SECS", "15"))
CYCLES = int(os.environ.get("BENCH_CYCLES", "20"))
SETTLE_SECS = 5.0
TICK = os.sysconf("SC_CLK_TCK")
SCREEN_W, SCREEN_H = 1280, 800
TODO_ROWS = 2000

# ---------------------------------------------------------------- /proc


def descendants(root):
    """The process and everything it started (by parent links)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        rest = stat[stat.rindex(")") + 2:].split()
        parents[int(entry)] = int(rest[1])
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid not in parents:
            continue
        out.append(pid)
        todo.extend(p for p, pp in parents.items() if pp == pid)
    return out


def read_comm(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return "?"


def process_kind(pid, root):
    if pid == root:
        return "ui"
    comm = read_comm(f"/proc/{pid}/comm")
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "net"
    return comm


def thread_ticks(root):
    """{(kind, pid, tid): (thread name, utime + stime)} over the tree."""
    out = {}
    for pid in descendants(root):
        kind = process_kind(pid, root)
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            rest = stat[stat.rindex(")") + 2:].split()
            out[(kind, pid, int(tid))] = (name, int(rest[11]) + int(rest[12]))
    return out


class CpuWindow:
    """CPU spent by the tree between start() and stop(), in % of a core."""

    def __init__(self, root):
        self.root = root

    def start(self):
        self.t0 = time.monotonic()
        self.a = thread_ticks(self.root)

    def stop(self):
        b = thread_ticks(self.root)
        secs = time.monotonic() - self.t0
        per_thread = {}
        for key, (name, ticks) in b.items():
            before = self.a.get(key, (name, 0))[1]
            per_thread[(key[0], name)] = per_thread.get((key[0], name), 0.0) + (ticks - before) / TICK / secs * 100
        self.threads = per_thread
        self.total = sum(per_thread.values())
        self.by_process = {}
        for (kind, _), pct in per_thread.items():
            self.by_process[kind] = self.by_process.get(kind, 0.0) + pct
        return self.total


def measure_cpu(root, secs):
    w = CpuWindow(root)
    w.start()
    time.sleep(secs)
    w.stop()
    return w


def pss_kb(root, only=None, fields=("Pss:",)):
    total = 0
    for pid in descendants(root):
        if only and process_kind(pid, root) != only:
            continue
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith(fields):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


# Growth is measured on the memory the processes allocate (anonymous and
# shared-memory pages). The PSS of library pages changes whenever any other
# process on the machine maps or drops the same libraries, which a growth
# figure must not count.
ALLOCATED = ("Pss_Anon:", "Pss_Shmem:")


def allocated_kb(root, only=None):
    return pss_kb(root, only, ALLOCATED)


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


class Rig:
    """A display, a session bus and a fresh home of their own."""

    def __init__(self):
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
            "LANG": "C.UTF-8",
            # Lookups the page starts by itself stay on this machine.
            "http_proxy": "http://127.0.0.1:9", "https_proxy": "http://127.0.0.1:9",
            "HTTPS_PROXY": "http://127.0.0.1:9", "all_proxy": "http://127.0.0.1:9",
        }

    def run(self, argv, **kw):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, **kw)

    def spawn(self, argv, log):
        out = open(log, "w")
        p = subprocess.Popen(argv, env=self.env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        self.procs.append(p)
        return p

    def geometry(self, title):
        r = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"])
        ids = r.stdout.split()
        if not ids:
            return None
        r = self.run(["xwininfo", "-id", ids[-1]])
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


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def marks(log):
    try:
        with open(log) as f:
            text = f.read()
    except OSError:
        return {}
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"\[bench\] (\S+) (\d+)", text)}


def launch(rig, argv, name):
    log = os.path.join(rig.dir, name + ".log")
    t0 = time.monotonic_ns()
    proc = rig.spawn(argv, log)
    got = wait_for(lambda: (m := marks(log)).get("first-answer") and m, 60)
    if not got:
        raise RuntimeError(f"{name}: no bridge answer within 60 s; see {log}")
    return proc, {"startup": (got["first-answer"] - t0) / 1e9,
                  "page_load": (got["first-answer"] - got["page-served"]) / 1e9}


# ---------------------------------------------------------------- runs


def run_floor(floor_bin):
    rig = Rig()
    try:
        proc, r = launch(rig, [floor_bin], "floor")
        time.sleep(SETTLE_SECS)
        w = measure_cpu(proc.pid, IDLE_SECS)
        r["cpu"] = w.total
        r["pss"] = pss_kb(proc.pid)
        r["pss_idle_parts"] = {k: pss_kb(proc.pid, k) for k in ("ui", "web", "net")}
        return r
    finally:
        rig.close()


def run_startup(binary, name):
    rig = Rig()
    try:
        return launch(rig, [binary], name)[1]
    finally:
        rig.close()


def startup_only(floor_bin, program_bin):
    floors, programs = [], []
    for i in range(RUNS):
        order = [(floors, floor_bin, "floor"), (programs, program_bin, "program")]
        for results, binary, name in order[::-1] if i % 2 else order:
            results.append(run_startup(binary, name))
    pairs = list(zip(programs, floors))
    print("| figure | widget (min / median / max) | goal |")
    print("|---|---|---|")
    print(f"| start-up, launch -> first answer (ratio) | {spread([p['startup'] / f['startup'] for p, f in pairs])} | <= 1.2 |")
    print(f"| page load, page served -> first answer (ratio) | {spread([p['page_load'] / f['page_load'] for p, f in pairs])} | <= 1.5 |")
    print("\nfloor: start-up %s s; page load %s s" % (spread([f["startup"] for f in floors]),
                                                   spread([f["page_load"] for f in floors])))
    print("widget: start-up %s s; page load %s s" % (spread([p["startup"] for p in programs]),
                                                     spread([p["page_load"] for p in programs])))


def make_track(path):
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "--comment", "TITLE=Bench", "--comment", "ARTIST=Floor",
                    path, "synth", "600", "sine", "440"], check=True, capture_output=True)


def run_program(program_bin, track):
    rig = Rig()
    r = {}
    try:
        proc, r = launch(rig, [program_bin], "program")
        pid = proc.pid
        title = "Peloryx"
        idle = wait_for(lambda: rig.geometry(title), 30)
        time.sleep(SETTLE_SECS)
        centre_x = SCREEN_W // 2
        away = (centre_x, SCREEN_H - 50)
        rig.pointer(*away)

        w = measure_cpu(pid, IDLE_SECS)
        r["cpu_idle"], r["idle_threads"] = w.total, w.threads
        r["pss_idle"] = pss_kb(pid)
        r["pss_idle_parts"] = {k: pss_kb(pid, k) for k in ("ui", "web", "net")}

        def expand():
            for _ in range(3):
                rig.pointer(centre_x, 12)
                if wait_for(lambda: (g := rig.geometry(title)) and g[0] == 580, 10):
                    return True
                rig.pointer(*away)
                time.sleep(0.5)
            return False

        def collapse():
            rig.pointer(*away)
            return wait_for(lambda: (g := rig.geometry(title)) and g[0] != 580, 10)

        if not expand():
            raise RuntimeError("the card did not expand")
        time.sleep(6)  # untouched: past the few seconds the page moves after input
        w = measure_cpu(pid, SPAN_SECS)
        r["cpu_expanded"], r["expanded_threads"] = w.total, w.threads
        r["pss_expanded"] = pss_kb(pid)

        # A tab step plays the click sound; afterwards nothing should play.
        rig.run(["xdotool", "key", "Right"])
        # The row means something only if the sound did start its threads.
        end_at = time.monotonic() + 3
        while time.monotonic() < end_at:
            if any(k[0] == "web" and AUDIO_THREAD.search(name) for k, (name, _) in thread_ticks(pid).items()):
                r["audio_seen"] = True
            time.sleep(0.02)
        w = measure_cpu(pid, SPAN_SECS)
        audio = {k: v for k, v in w.threads.items() if k[0] == "web" and AUDIO_THREAD.search(k[1])}
        r["cpu_audio"] = sum(audio.values())
        rig.run(["xdotool", "key", "Left"])

        collapse()
        time.sleep(2)
        cycle_pss = []
        for i in range(CYCLES):
            expand()
            time.sleep(0.6)
            collapse()
            time.sleep(0.6)
            if i == 0 or i == CYCLES - 1:
                time.sleep(2)
                cycle_pss.append(allocated_kb(pid))
        r["cycle_growth_mb"] = (cycle_pss[-1] - cycle_pss[0]) / 1024

        # A track playing while the card is collapsed. A leave the page
        # missed during the fast cycles is repeated as a person would: over
        # the card and away again.
        for _ in range(3):
            if collapse():
                break
            rig.pointer(centre_x, 100)
            time.sleep(1)
        mpv = rig.spawn(["mpv", "--ao=null", "--vo=null", "--no-terminal", "--loop-file=inf", track],
                        os.path.join(rig.dir, "mpv.log"))
        # The page reports the glance's words once it has painted them.
        log = os.path.join(rig.dir, "program.log")
        compact = wait_for(lambda: '"glance":"Bench"' in read_text(log), 30)
        time.sleep(3)
        w = measure_cpu(pid, SPAN_SECS)
        r["cpu_playing"], r["playing_threads"] = w.total, w.threads
        r["playing_seen"] = bool(compact)
        end(mpv)
        wait_for(lambda: (g := rig.geometry(title)) and g[1] != 34, 10)

        # The to-do tab under "Semua": first opened with no to-dos (what
        # the tab itself costs the first time it is drawn), again with none
        # (what opening the card at the tab's height costs by itself), then
        # with 2,000 of them. What the rows cost is the last opening less
        # the one before it.
        db = os.path.join(rig.env["XDG_DATA_HOME"], "peloryx", "peloryx.db")

        def todo_memory(key):
            time.sleep(4)  # past the expansion refresh's throttle
            before = allocated_kb(pid, "web")
            expand()
            rig.run(["xdotool", "key", "5"])
            wait_for(lambda: (g := rig.geometry(title)) and g[1] == 276, 10)
            time.sleep(1)
            if os.environ.get("BENCH_SHOT"):
                rig.run(["import", "-window", "root", os.environ["BENCH_SHOT"]])
            rig.run(["xdotool", "mousemove", str(centre_x - 290 + SEMUA_CHIP[0]), str(SEMUA_CHIP[1]), "click", "1"])
            time.sleep(4)
            r[key + "_open_mb"] = (allocated_kb(pid, "web") - before) / 1024
            collapse()
            time.sleep(4)
            r[key + "_after_mb"] = (allocated_kb(pid, "web") - before) / 1024

        todo_memory("todo_tab")
        todo_memory("todo_empty")
        rows = ",".join(f"('Tugas {i}', NULL, 0, NULL, strftime('%s','now'), NULL, 0)" for i in range(TODO_ROWS))
        rig.run(["sqlite3", db, "PRAGMA busy_timeout=5000; INSERT INTO todos "
                 "(title, note, priority, done_at, created_at, due_date, total_focus_seconds) VALUES " + rows + ";"])
        todo_memory("todo")
        return r
    finally:
        rig.close()


# Where the "Semua" chip sits in the to-do tab (x from the card's left edge).
SEMUA_CHIP = (128, 174)

# ---------------------------------------------------------------- report


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return "n/a"
    return f"{min(values):.2f} / {statistics.median(values):.2f} / {max(values):.2f}"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
    program_bin = os.path.join(build, "peloryx")
    floor_bin = os.path.join(build, "bench", "peloryx_floor")
    for b in (program_bin, floor_bin):
        if not os.access(b, os.X_OK):
            sys.exit(f"missing {b}: build first")
    if STARTUP_ONLY:
        print(f"side-by-side bench, start-up only: {RUNS} runs; load average {os.getloadavg()[0]:.1f}", flush=True)
        startup_only(floor_bin, program_bin)
        return
    tmp = tempfile.mkdtemp(prefix="peloryx-bench-track-")
    track = os.path.join(tmp, "track.ogg")
    make_track(track)
    load = os.getloadavg()
    print(f"side-by-side bench: {RUNS} runs, idle {IDLE_SECS:.0f} s, spans {SPAN_SECS:.0f} s, "
          f"{CYCLES} cycles; load average {load[0]:.1f} on {os.cpu_count()} cores", flush=True)
    floors, programs = [], []
    try:
        for i in range(RUNS):
            order = [("floor", run_floor, floor_bin), ("program", run_program, program_bin)]
            if i % 2:
                order.reverse()
            for name, fn, binary in order:
                t = time.monotonic()
                result = fn(binary) if name == "floor" else fn(binary, track)
                (floors if name == "floor" else programs).append(result)
                extra = ""
                if name == "program":
                    extra = ("; growth over cycles %.1f MB; to-do tab, open / after collapse: first %.1f / %.1f, "
                             "again with no rows %.1f / %.1f, with rows %.1f / %.1f MB") % (
                        result["cycle_growth_mb"], result["todo_tab_open_mb"], result["todo_tab_after_mb"],
                        result["todo_empty_open_mb"], result["todo_empty_after_mb"],
                        result["todo_open_mb"], result["todo_after_mb"])
                print(f"  run {i + 1} {name}: {time.monotonic() - t:.0f} s{extra}", flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    pairs = list(zip(programs, floors))

    def ratio(key_p, key_f):
        return [p[key_p] / f[key_f] if f[key_f] else None for p, f in pairs]

    def absolute(key):
        return [p[key] for p in programs]

    def added(key, base):
        return [p[key] - p[base] for p in programs]

    rows = [
        ("CPU expanded, untouched (% of a core)", absolute("cpu_expanded"), "<= 5"),
        ("  same, ratio to floor", ratio("cpu_expanded", "cpu"), ""),
        ("CPU collapsed idle (ratio to floor)", ratio("cpu_idle", "cpu"), "<= 2"),
        ("  same, % of a core", absolute("cpu_idle"), "<= 1"),
        ("CPU track playing, collapsed (% of a core)", absolute("cpu_playing"), "<= 5"),
        ("web-audio threads after a sound (% of a core)", absolute("cpu_audio"), "0"),
        ("memory PSS idle (ratio)", ratio("pss_idle", "pss"), "<= 1.15"),
        ("memory PSS expanded (ratio)", ratio("pss_expanded", "pss"), "<= 1.4"),
        (f"memory after {CYCLES} expand/collapse cycles (MB above the first; anon+shmem PSS)", absolute("cycle_growth_mb"), "<= 5"),
        ("start-up, launch -> first answer (ratio)", ratio("startup", "startup"), "<= 1.2"),
        ("page load, page served -> first answer (ratio)", ratio("page_load", "page_load"), "<= 1.5"),
        (f"to-do 'Semua' with {TODO_ROWS} rows: web MB the rows add, open (anon+shmem PSS)",
         added("todo_open_mb", "todo_empty_open_mb"), "<= 10"),
        ("  same, kept after collapse", added("todo_after_mb", "todo_empty_after_mb"), "<= 10"),
        (f"  the tab opened with {TODO_ROWS} rows: web MB above the collapsed strip, open", absolute("todo_open_mb"), ""),
        ("  same, after collapse", absolute("todo_after_mb"), ""),
        ("  the tab opened again, no rows: web MB open", absolute("todo_empty_open_mb"), ""),
        ("  same, after collapse", absolute("todo_empty_after_mb"), ""),
        ("  the tab's first opening, no rows: web MB open", absolute("todo_tab_open_mb"), ""),
        ("  same, after collapse", absolute("todo_tab_after_mb"), ""),
    ]
    print()
    print(f"| figure | widget (min / median / max) | goal |")
    print("|---|---|---|")
    for label, values, goal in rows:
        print(f"| {label} | {spread(values)} | {goal} |")
    print()
    print("floor: CPU %s %% of a core; PSS %s MB; start-up %s s; page load %s s" % (
        spread([f["cpu"] for f in floors]), spread([f["pss"] / 1024 for f in floors]),
        spread([f["startup"] for f in floors]), spread([f["page_load"] for f in floors])))
    print("widget: PSS idle %s MB, expanded %s MB; start-up %s s; page load %s s" % (
        spread([p["pss_idle"] / 1024 for p in programs]), spread([p["pss_expanded"] / 1024 for p in programs]),
        spread([p["startup"] for p in programs]), spread([p["page_load"] for p in programs])))
    for name, runs in (("floor", floors), ("widget", programs)):
        parts = ", ".join(f"{k} {statistics.median(r['pss_idle_parts'][k] for r in runs) / 1024:.1f}"
                          for k in ("ui", "web", "net"))
        print(f"{name} idle PSS by process (median MB): {parts}")
    if not all(p.get("audio_seen") for p in programs):
        print("note: the tab step's sound started no audio thread in every run")
    if not all(p.get("playing_seen") for p in programs):
        print("note: the glance did not show the playing track in every run")

    for label, key in (("collapsed idle", "idle_threads"), ("expanded", "expanded_threads"),
                       ("track playing", "playing_threads")):
        merged = {}
        for p in programs:
            for k, v in p[key].items():
                merged[k] = merged.get(k, 0.0) + v / len(programs)
        top = sorted(merged.items(), key=lambda kv: -kv[1])[:12]
        print(f"\nper-thread profile, {label} (mean % of a core; process / thread):")
        for (kind, name), pct in top:
            if pct >= 0.005:
                print(f"  {pct:7.3f}  {kind} / {name}")


if __name__ == "__main__":
    main()
