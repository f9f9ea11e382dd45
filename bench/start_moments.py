#!/usr/bin/env python3
"""The program's first moments on a busy machine, measured from outside.

Usage:
  start_moments.py BUILD_DIR launches [COUNT]
      COUNT launches (default 100), each in a fresh rig (its own X display
      with a compositing manager, session bus and home): launch -> the
      window's first picture, and when each start-up step was done (the
      program's trace marks). Prints min / median / max, the slowest
      launches with their steps, and a stack of the program for any launch
      that has not shown its strip after STALL_SECONDS (default 8).
  start_moments.py BUILD_DIR openings [COUNT]
      COUNT pairs (default 5): a file dragged onto the strip, and a hover,
      each reaching the strip REACH_SECONDS (default 0.5) after its first picture; the time from
      then to the page's report that the card is drawn.

  start_moments.py BUILD_DIR first-picture [COUNT] REFERENCE_BUILD_DIR...
      COUNT rounds (default 5) of interleaved launches of the program and
      each reference (another build of it), each with an empty shader cache
      (as after an install or a driver update) and with a warm one (its own,
      filled by a launch before the rounds): the first bridge answer -> the
      window's first picture. Prints the medians and each one's ratio against
      the first reference's in the same rounds; fails when the program's
      median with an empty cache is more than FIRST_PICTURE_RATIO (1.25)
      times that reference's.
  start_moments.py BUILD_DIR first-frames [COUNT]
      COUNT launches (default 10), each with an empty shader cache and the
      top of the screen grabbed from the launch until 2 s after the first
      picture: every frame in which the window differs from its last frame
      (nothing of the strip changes in that time) is counted, with where it
      differs. Fails when one does. GRAB_BIN names the frame grabber of
      another build for a build that has none.

The program and its web process run on CPUS (default "6,7"), each of which
carries two busy loops (LOADED=0 leaves them out).
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import side_by_side as sbs  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CPUS = os.environ.get("CPUS", "6,7")
LOADED = os.environ.get("LOADED", "1") != "0"
STALL_SECONDS = float(os.environ.get("STALL_SECONDS", "8"))
REACH_SECONDS = float(os.environ.get("REACH_SECONDS", "0.5"))
# The start-up steps in the order they happen.
STEPS = ["run-started", "instance-guarded", "program-built", "display-opened", "loop-started",
         "window-set-up", "tasks-started", "page-served", "first-answer", "first-picture"]
STRIP = (sbs.CENTRE_X, 17)
SOURCE = (40, 500, 160, 80)  # the drag source's window: x, y, width, height
AWAY = (sbs.SCREEN_W - 40, sbs.SCREEN_H - 40)


def stack_of(pid):
    r = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 25"],
                       capture_output=True, text=True, timeout=120)
    return "\n".join(line for line in r.stdout.splitlines() if line.startswith(("#", "Thread")))


def start(rig, binary, name, env=None):
    log = os.path.join(rig.dir, name + ".log")
    t0 = time.monotonic_ns()
    proc = rig.spawn(["taskset", "-c", CPUS, binary], log, env)
    return proc, log, t0


def launch_once(binary, index):
    rig = sbs.Rig()
    try:
        proc, log, t0 = start(rig, binary, "program")
        stack = None
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            m = sbs.marks(log)
            if "first-picture" in m:
                break
            if stack is None and (time.monotonic_ns() - t0) / 1e9 > STALL_SECONDS:
                stack = stack_of(proc.pid)
            time.sleep(0.05)
        m = sbs.marks(log)
        steps = {k: (v - t0) / 1e9 for k, v in m.items() if k in STEPS}
        text = sbs.read_text(log)
        # A fatal error starts the program again in place: each run marks its start.
        runs = text.count("[bench] run-started ")
        fatal = [line for line in text.splitlines() if "Galat fatal" in line or "ERROR" in line]
        return {"index": index, "steps": steps, "first": steps.get("first-picture"), "stack": stack,
                "runs": runs, "fatal": fatal, "log": text if stack or runs > 1 else None}
    finally:
        rig.close()


def describe(r):
    s = r["steps"]
    return " ".join(f"{k}={s[k]:.2f}" for k in STEPS if k in s)


def launches(binary, count):
    loops = sbs.BusyLoops(CPUS if LOADED else None)
    results = []
    try:
        for i in range(count):
            r = launch_once(binary, i + 1)
            results.append(r)
            first = "none" if r["first"] is None else f"{r['first']:.2f} s"
            print(f"launch {i + 1}: first picture {first}; {describe(r)}", flush=True)
            if r["runs"] > 1 or r["fatal"]:
                print(f"  {r['runs']} runs; " + " | ".join(r["fatal"]), flush=True)
            if r["stack"] or r["runs"] > 1:
                print(f"  stack at {STALL_SECONDS:.0f} s:\n{r['stack'] or '-'}\n  output:\n{r['log']}", flush=True)
    finally:
        loops.close()
    firsts = sorted(r["first"] if r["first"] is not None else float("inf") for r in results)
    print(f"\n{count} launches on {CPUS}, {'two busy loops per core' if LOADED else 'quiet'}:")
    print("launch -> first strip: min %.2f s, median %.2f s, max %.2f s" %
          (firsts[0], statistics.median(firsts), firsts[-1]))
    print("over 5 s: %d, over 10 s: %d" % (sum(f > 5 for f in firsts), sum(f > 10 for f in firsts)))
    print("median of each step (s after launch):")
    for k in STEPS:
        vals = [r["steps"][k] for r in results if k in r["steps"]]
        if vals:
            print(f"  {k:18s} {statistics.median(vals):6.2f}  max {max(vals):6.2f}")
    print("slowest five:")
    for r in sorted(results, key=lambda r: -(r["first"] or float("inf")))[:5]:
        print(f"  launch {r['index']}: {describe(r)}")


def drawn_expanded_after(log, since_wall):
    for d in sbs.drawn(log):
        if d.get("state") == "expanded" and d.get("at", 0) / 1000 >= since_wall:
            return d
    return None


def xdo(rig, *args):
    rig.run(["xdotool", *map(str, args)])


def opening(binary, how):
    """Seconds from the drag or the pointer reaching the strip (0.5 s after
    the first picture) to the page's report of the drawn card."""
    rig = sbs.Rig()
    try:
        if how == "drag":
            path = os.path.join(rig.dir, "home", "catatan.txt")
            with open(path, "w") as f:
                f.write("isi catatan\n")
            rig.spawn(["/usr/bin/python3", os.path.join(ROOT, "tests/shell/drag_source.py"), "DragSource",
                       str(SOURCE[0]), str(SOURCE[1]), path], os.path.join(rig.dir, "source.log"))
            if not sbs.wait_for(lambda: rig.geometry("DragSource") == (SOURCE[2], SOURCE[3]), 30):
                raise sbs.StepMissed("the drag source shows no window")
            time.sleep(0.5)
        xdo(rig, "mousemove", *AWAY)
        proc, log, t0 = start(rig, binary, "program")
        if not sbs.wait_for(lambda: "first-picture" in sbs.marks(log), 120, 0.01):
            raise sbs.StepMissed("no first picture")
        first = sbs.marks(log)["first-picture"] / 1e9
        sx, sy = SOURCE[0] + SOURCE[2] // 2, SOURCE[1] + SOURCE[3] // 2
        if how == "drag":
            # Picked up beforehand, so that it reaches the strip on time.
            time.sleep(max(0.0, first + REACH_SECONDS - 0.2 - time.monotonic()))
            xdo(rig, "mousemove", sx, sy)
            xdo(rig, "mousedown", 1)
            for step in range(1, 10):
                xdo(rig, "mousemove", sx + (STRIP[0] - sx) * step // 10, sy + (STRIP[1] - sy) * step // 10)
        time.sleep(max(0.0, first + REACH_SECONDS - time.monotonic()))
        xdo(rig, "mousemove", *STRIP)
        reached, reached_wall = time.monotonic(), time.time()
        wiggle = 0
        card = None
        while time.monotonic() - reached < 30 and not card:
            if how == "drag" and os.environ.get("WIGGLE", "1") != "0":
                wiggle += 1
                xdo(rig, "mousemove", STRIP[0] + wiggle % 2, STRIP[1])
            time.sleep(0.03)
            card = drawn_expanded_after(log, reached_wall - 0.05)
        if how == "drag":
            xdo(rig, "mouseup", 1)
        if not card:
            raise sbs.StepMissed(f"{how}: no card within 30 s; see {log}")
        # Every trace mark after the strip was reached, for a look at where the time went.
        late = [(round(int(t) / 1e9 - reached, 2), k) for k, t in re.findall(r"\[bench\] (\S+) (\d+)", sbs.read_text(log))
                if int(t) / 1e9 >= reached - 0.05] if os.environ.get("SHOW_MARKS") else []
        late.sort()
        # The card is whole on screen once the shell's opening is over.
        ended = [int(t) / 1e9 - reached for t in re.findall(r"\[bench\] opening-ended (\d+)", sbs.read_text(log))
                 if int(t) / 1e9 >= reached]
        return card["at"] / 1000 - reached_wall, card.get("tab"), late, ended[0] if ended else None
    finally:
        rig.close()


def openings(binary, count):
    loops = sbs.BusyLoops(CPUS if LOADED else None)
    rows = {"drag": [], "hover": []}
    opened = {"drag": [], "hover": []}
    try:
        for i in range(count):
            for how in ("drag", "hover"):
                try:
                    secs, tab, late, ended = opening(binary, how)
                    rows[how].append(secs)
                    if ended is not None:
                        opened[how].append(ended)
                    print(f"run {i + 1} {how}: opening over {ended or float('nan'):.2f} s, drawn report {secs:.2f} s "
                          f"after reaching the strip (tab {tab}) {late}", flush=True)
                except sbs.StepMissed as e:
                    print(f"run {i + 1} {how}: MISSED {e}", flush=True)
    finally:
        loops.close()
    print(f"\n{REACH_SECONDS:g} s after the first picture, on {CPUS}, {'two busy loops per core' if LOADED else 'quiet'}:")
    for label, table in (("card whole on screen (opening over)", opened), ("page's drawn report", rows)):
        for how, vals in table.items():
            if vals:
                print(f"  {how} -> {label}: " + ", ".join(f"{v:.2f}" for v in vals) +
                      f" s (median {statistics.median(vals):.2f})")


FIRST_PICTURE_RATIO = float(os.environ.get("FIRST_PICTURE_RATIO", "1.25"))


def answer_to_picture(binary, cache):
    """Seconds from the first bridge answer to the first picture of one
    launch, with its shader cache at `cache` (an empty folder for an empty
    cache)."""
    rig = sbs.Rig()
    try:
        _, log, _ = start(rig, binary, "program", {"MESA_SHADER_CACHE_DIR": cache})
        if not sbs.wait_for(lambda: "first-picture" in sbs.marks(log), 120, 0.02):
            raise sbs.StepMissed(f"no first picture within 120 s; see {log}")
        m = sbs.marks(log)
        return (m["first-picture"] - m["first-answer"]) / 1e9
    finally:
        rig.close()


def first_picture(binaries, count):
    """The program (first) against its references, in interleaved rounds."""
    tmp = tempfile.mkdtemp(prefix="peloryx-first-picture-")
    names = [os.path.basename(os.path.dirname(os.path.dirname(os.path.dirname(b)))) or b for b in binaries]
    warm = {b: os.path.join(tmp, f"warm-{i}") for i, b in enumerate(binaries)}
    rows = {(b, c): [] for b in binaries for c in ("empty", "warm")}
    loops = sbs.BusyLoops(CPUS if LOADED else None)
    failed = False
    try:
        for b in binaries:
            os.makedirs(warm[b])
            answer_to_picture(b, warm[b])  # fills its cache
        for i in range(count):
            order = binaries if i % 2 == 0 else list(reversed(binaries))
            for cache in ("empty", "warm"):
                for b, name in ((b, names[binaries.index(b)]) for b in order):
                    empty = tempfile.mkdtemp(prefix="cache-", dir=tmp)
                    try:
                        secs = answer_to_picture(b, empty if cache == "empty" else warm[b])
                        rows[(b, cache)].append(secs)
                        print(f"round {i + 1} {cache:5s} {name}: first answer -> first picture {secs:.2f} s", flush=True)
                    except sbs.StepMissed as e:
                        failed = True
                        print(f"round {i + 1} {cache:5s} {name}: MISSED {e}", flush=True)
                    finally:
                        shutil.rmtree(empty, ignore_errors=True)
    finally:
        loops.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"\nfirst answer -> first picture, {count} rounds on {CPUS}, "
          f"{'two busy loops per core' if LOADED else 'quiet'} (median, min-max; ratio to {names[1]}):")
    for cache in ("empty", "warm"):
        ref = rows[(binaries[1], cache)]
        for b, name in zip(binaries, names):
            vals = rows[(b, cache)]
            if not vals:
                print(f"  {cache:5s} cache {name}: MISSED")
                continue
            ratio = statistics.median(vals) / statistics.median(ref) if ref else float("nan")
            goal = ""
            if b == binaries[0] and cache == "empty":
                ok = ratio <= FIRST_PICTURE_RATIO
                failed |= not ok
                goal = f"  goal <= {FIRST_PICTURE_RATIO:.2f}: {'ok' if ok else 'MISSED'}"
            print(f"  {cache:5s} cache {name}: {statistics.median(vals):.2f} s ({min(vals):.2f}-{max(vals):.2f}), "
                  f"ratio {ratio:.2f}{goal}")
    return not failed


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    head = data.split(b"\n", 3)
    width, height = map(int, head[1].split())
    return width, height, head[3]


def unlike_in(a, b, width, box):
    """The pixels of `box` (x, y, w, h) that differ between two frames, and
    the rectangle around them."""
    x0, y0, w, h = box
    n, xs, ys = 0, [], []
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            i = (y * width + x) * 3
            if a[i:i + 3] != b[i:i + 3]:
                n += 1
                xs.append(x - x0)
                ys.append(y - y0)
    return n, ((min(xs), min(ys), max(xs), max(ys)) if n else None)


def first_frames_once(binary, grab_bin):
    rig = sbs.Rig()
    try:
        shots = os.path.join(rig.dir, "frame-")
        empty = os.path.join(rig.dir, "shader-cache")
        os.makedirs(empty)
        _, log, _ = start(rig, binary, "program", {"MESA_SHADER_CACHE_DIR": empty})
        grab = subprocess.Popen(["taskset", "-c", GRAB_CPU, grab_bin, "0", "-1", "-1", "120", shots], env=rig.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            if not sbs.wait_for(lambda: "first-picture" in sbs.marks(log), 120, 0.02):
                raise sbs.StepMissed(f"no first picture within 120 s; see {log}")
            time.sleep(2)
        finally:
            grab.terminate()
            grab.wait()
        frames = sorted(f for f in os.listdir(rig.dir) if f.startswith("frame-"))
        x0, _, w, h = STRIP_BOX
        width, _, last = read_ppm(os.path.join(rig.dir, frames[-1]))
        shown, changed = 0, []
        samples = [(y * width + x) * 3 for y in range(0, h, 3) for x in range(x0, x0 + w, 3)]
        for f in frames:
            _, _, px = read_ppm(os.path.join(rig.dir, f))
            # Before the first picture the place shows the screen's background.
            if sum(px[i:i + 3] == last[i:i + 3] for i in samples) < len(samples) // 2:
                continue
            shown += 1
            for name, patch in STILL_PATCHES.items():
                n, where = unlike_in(px, last, width, (x0 + patch[0], patch[1], patch[2], patch[3]))
                if n:
                    changed.append((shown, name, n, where))
        return shown, changed
    finally:
        rig.close()


GRAB_CPU = os.environ.get("GRAB_CPU", "5")
# The strip's place, at the top centre, and the parts of it that stay still
# once it shows (the mascot and the clock move): the top left, where a
# 48 x 24 primer lay, and the bottom left corner, outside the strip's
# rounded corner. x and y within the strip, width, height.
STRIP_BOX = ((sbs.SCREEN_W - 190) // 2, 0, 190, 34)
STILL_PATCHES = {"top left": (0, 0, 28, 24), "corner": (0, 28, 6, 6)}


def first_frames(binary, count):
    # A build from before the grabber may take another build's (GRAB_BIN).
    grab_bin = os.environ.get("GRAB_BIN") or os.path.join(os.path.dirname(binary), "bench", "peloryx_grab")
    if not os.path.exists(grab_bin):
        raise SystemExit(f"no frame grabber at {grab_bin} (build peloryx_grab, or set GRAB_BIN)")
    loops = sbs.BusyLoops(CPUS if LOADED else None)
    unlike_first = 0
    try:
        for i in range(count):
            shown, changed = first_frames_once(binary, grab_bin)
            unlike_first += any(k == 1 for k, *_ in changed)
            print(f"launch {i + 1}: {shown} frames of the strip; unlike the last: " +
                  (", ".join(f"frame {k} {name} ({n} px in {where})" for k, name, n, where in changed) or "none"),
                  flush=True)
    finally:
        loops.close()
    print(f"\n{count} launches: the first frame unlike the strip's last in {unlike_first}")
    return unlike_first == 0


def main():
    build, what = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else (100 if what == "launches" else 10 if what == "first-frames" else 5)
    binary = os.path.abspath(os.path.join(build, "peloryx"))
    sbs.SHADER_CACHE = None
    if what == "first-picture":
        refs = [os.path.abspath(os.path.join(b, "peloryx")) for b in sys.argv[4:]]
        sys.exit(0 if first_picture([binary] + refs, count) else 1)
    if what == "first-frames":
        sys.exit(0 if first_frames(binary, count) else 1)
    {"launches": launches, "openings": openings}[what](binary, count)


if __name__ == "__main__":
    main()
