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
      each reaching the strip 0.5 s after its first picture; the time from
      then to the page's report that the card is drawn.

The program and its web process run on CPUS (default "6,7"), each of which
carries two busy loops (LOADED=0 leaves them out).
"""
import json
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import side_by_side as sbs  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CPUS = os.environ.get("CPUS", "6,7")
LOADED = os.environ.get("LOADED", "1") != "0"
STALL_SECONDS = float(os.environ.get("STALL_SECONDS", "8"))
# The start-up steps in the order they happen.
STEPS = ["run-started", "instance-guarded", "program-built", "display-opened", "loop-started",
         "window-set-up", "tasks-started", "page-served", "first-answer", "first-picture"]
STRIP = (sbs.CENTRE_X, 17)
SOURCE = (40, 500, 160, 80)  # the drag source's window: x, y, width, height
AWAY = (sbs.SCREEN_W - 40, sbs.SCREEN_H - 40)


class BusyLoops:
    def __init__(self):
        self.procs = []
        if LOADED:
            for cpu in CPUS.split(","):
                for _ in range(2):
                    self.procs.append(subprocess.Popen(["taskset", "-c", cpu, "sh", "-c", "while :; do :; done"]))

    def close(self):
        for p in self.procs:
            p.kill()
            p.wait()


def stack_of(pid):
    r = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 25"],
                       capture_output=True, text=True, timeout=120)
    return "\n".join(line for line in r.stdout.splitlines() if line.startswith(("#", "Thread")))


def start(rig, binary, name):
    log = os.path.join(rig.dir, name + ".log")
    t0 = time.monotonic_ns()
    proc = rig.spawn(["taskset", "-c", CPUS, binary], log)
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
    loops = BusyLoops()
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
            time.sleep(max(0.0, first + 0.3 - time.monotonic()))
            xdo(rig, "mousemove", sx, sy)
            xdo(rig, "mousedown", 1)
            for step in range(1, 10):
                xdo(rig, "mousemove", sx + (STRIP[0] - sx) * step // 10, sy + (STRIP[1] - sy) * step // 10)
        time.sleep(max(0.0, first + 0.5 - time.monotonic()))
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
        late += [(round(int(t) / 1000 - reached_wall, 2), k) for k, t in re.findall(r"H4DBG (\S+) (\d+)", sbs.read_text(log))
                 if int(t) / 1000 >= reached_wall - 0.05]
        late.sort()
        # The card is whole on screen once the shell's opening is over.
        ended = [int(t) / 1e9 - reached for t in re.findall(r"\[bench\] opening-ended (\d+)", sbs.read_text(log))
                 if int(t) / 1e9 >= reached]
        return card["at"] / 1000 - reached_wall, card.get("tab"), late, ended[0] if ended else None
    finally:
        rig.close()


def openings(binary, count):
    loops = BusyLoops()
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
    print(f"\n0.5 s after the first picture, on {CPUS}, {'two busy loops per core' if LOADED else 'quiet'}:")
    for label, table in (("card whole on screen (opening over)", opened), ("page's drawn report", rows)):
        for how, vals in table.items():
            if vals:
                print(f"  {how} -> {label}: " + ", ".join(f"{v:.2f}" for v in vals) +
                      f" s (median {statistics.median(vals):.2f})")


def main():
    build, what = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else (100 if what == "launches" else 5)
    binary = os.path.abspath(os.path.join(build, "peloryx"))
    sbs.SHADER_CACHE = None
    {"launches": launches, "openings": openings}[what](binary, count)


if __name__ == "__main__":
    main()
