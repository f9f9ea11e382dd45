#!/usr/bin/env python3
"""The web process's memory along many openings of the card.

Starts the program on the side-by-side bench's rig (its own Xvfb under
xcompmgr, a private bus, a fresh home), opens the card by hovering the strip
and lets it collapse again, and after each count of openings asked for reads
the web process's memory once it has come to rest:

- private: the pages only the web process maps among the program's
  processes (side_by_side.private_kb, matched by page frame);
- anonymous: its anonymous memory (smaps_rollup), which library pages never
  move.

The first opening costs the web process about 11 MB once (the card, built
for good, and its views drawn for the first time); the growth from there on
is read from the second point, the first opening.

Usage: bench/openings_memory.py [BUILD] (default build/default).
Environment: BENCH_RUNS (3), BENCH_POINTS (0,1,20,40,100), BENCH_SETTLE_SECS
(20, the rest before the first reading), BENCH_KEEP.
"""
import os
import re
import signal
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import side_by_side as sbs  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "3"))
POINTS = [int(n) for n in os.environ.get("BENCH_POINTS", "0,1,20,40,100").split(",")]
SETTLE_SECS = float(os.environ.get("BENCH_SETTLE_SECS", "20"))


def anonymous_mb(root):
    for pid in sbs.descendants(root):
        if sbs.process_kind(pid, root) == "web":
            m = re.search(r"^Anonymous:\s+(\d+) kB", sbs.read_text(f"/proc/{pid}/smaps_rollup"), re.M)
            return int(m.group(1)) / 1024 if m else None
    return None


def one_run(binary):
    """{openings: (private MB, anonymous MB)} for one start of the program."""
    rig = sbs.Rig()
    try:
        proc, log, _ = sbs.launch(rig, [binary], "program")
        if not sbs.wait_for(lambda: (d := sbs.drawn(log)) and d[-1]["state"] in ("idle", "compact"), 30):
            raise sbs.StepMissed("the strip was never drawn")
        opener = sbs.Opener(rig, proc.pid, log, "Peloryx", None, "program")
        rig.pointer(*opener.away)
        time.sleep(SETTLE_SECS)
        out = {}
        for target in POINTS:
            # The same pace as the side-by-side bench's cycles.
            while opener.count < target:
                opener.expand()
                time.sleep(0.6)
                opener.collapse()
                time.sleep(0.6)
            kb = sbs.settled_private_kb(proc.pid, f"after {target} openings", "web")
            out[target] = (None if kb is None else kb / 1024, anonymous_mb(proc.pid))
            private = "not at rest" if out[target][0] is None else f"{out[target][0]:.1f} MB"
            print(f"    {target:4d} openings: web private {private}, anonymous {out[target][1]:.1f} MB", flush=True)
        return out
    finally:
        rig.close()


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    build = sys.argv[1] if len(sys.argv) > 1 else "build/default"
    binary = os.path.join(build, "peloryx")
    if not os.access(binary, os.X_OK):
        sys.exit(f"missing {binary}: build first")
    print(f"openings memory bench: {RUNS} runs, readings after {POINTS} openings; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores", flush=True)
    runs = []
    for i in range(RUNS):
        print(f"  run {i + 1}", flush=True)
        try:
            runs.append(one_run(binary))
        except sbs.StepMissed as e:
            print(f"  run {i + 1}: STEP MISSED: {e}", flush=True)
    print("\n| openings | web private MB (min / median / max) | web anonymous MB (min / median / max) |")
    print("|---|---|---|")
    for n in POINTS:
        print(f"| {n} | {sbs.spread([r[n][0] for r in runs if n in r])} | "
              f"{sbs.spread([r[n][1] for r in runs if n in r])} |")
    for base in POINTS[:2]:
        for n in POINTS[POINTS.index(base) + 1:]:
            grown = [r[n][0] - r[base][0] for r in runs
                     if r.get(n, (None,))[0] is not None and r.get(base, (None,))[0] is not None]
            print(f"grown from {base} to {n} openings: web private {sbs.spread(grown)} MB")
    missed = sbs.UNSETTLED + ([] if len(runs) == RUNS else ["a run missed a step"])
    for m in missed:
        print(f"step missed: {m}")
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
