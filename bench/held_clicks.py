#!/usr/bin/env python3
"""Where the window takes a click while its growth waits for the page.

A window that grew before the page's picture of the card came shows only
the strip in its place; a click beside it must reach the window below.
Measured from outside on the side-by-side bench's rig (its own Xvfb under
xcompmgr, a private bus, a fresh home):

  held_clicks.py BUILD_DIR stopped
      The strip drawn, the pointer hovers it; as soon as the shell holds the
      card's size (its "growth-held" mark) the web process is stopped
      (SIGSTOP) for STOP_SECS (10). Meanwhile a real click every 0.4 s at
      the card's place beside the strip goes to a window of another program
      below (tests/shell/click_target.py), which counts what reaches it.
      After the resume the frames are read until the card shows: one with a
      tooltip over the window but no card is counted.
  held_clicks.py BUILD_DIR hovers [COUNT]
      COUNT launches (20), pinned to CPUS ("6,7") with two busy loops per
      core (LOADED=0: none), each hovered at its strip's first picture.
      Until the card is drawn the window is read as fast as it can be:
      its size, its input shape and the screen's pixel at the card's place.
      Counts the hovers whose growth waited out its 4 s, and the readings in
      which that place would have taken a click while nothing showed there.
Exits 1 when a click was taken where nothing showed.
"""
import ctypes
import ctypes.util
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import side_by_side as sbs  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CPUS = os.environ.get("CPUS", "6,7")
LOADED = os.environ.get("LOADED", "1") != "0"
STOP_SECS = float(os.environ.get("STOP_SECS", "10"))
STRIP = (sbs.CENTRE_X, 17)
CARD_X = (sbs.SCREEN_W - sbs.CARD[0]) // 2
# The card's place beside the strip: its lower left, where the strip never is.
SPOT = (CARD_X + 60, 150)
TARGET = (CARD_X, 60, sbs.CARD[0], 168)  # x, y, width, height below the card's rows


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class X:
    """What the X server has: a window's place, its input shape, a pixel."""

    def __init__(self, display):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xext = ctypes.CDLL(ctypes.util.find_library("Xext"))
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XGetImage.restype = ctypes.c_void_p
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.xlib.XFree.argtypes = [ctypes.c_void_p]
        self.xlib.XGetPixel.restype = ctypes.c_ulong
        self.xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xext.XShapeGetRectangles.restype = ctypes.POINTER(XRectangle)
        self.xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                                  ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        self.dpy = self.xlib.XOpenDisplay(display.encode())
        self.root = self.xlib.XDefaultRootWindow(self.dpy)

    def place(self, wid):
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        w, h, b, d = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not self.xlib.XGetGeometry(ctypes.c_void_p(self.dpy), ctypes.c_ulong(wid), ctypes.byref(root),
                                      ctypes.byref(x), ctypes.byref(y), ctypes.byref(w), ctypes.byref(h),
                                      ctypes.byref(b), ctypes.byref(d)):
            return None
        return x.value, y.value, w.value, h.value

    def takes(self, wid, px, py):
        """Whether the window takes a click at (px, py) on the screen."""
        p = self.place(wid)
        if not p:
            return False
        x, y, w, h = p
        if not (x <= px < x + w and y <= py < y + h):
            return False
        count, order = ctypes.c_int(), ctypes.c_int()
        rects = self.xext.XShapeGetRectangles(ctypes.c_void_p(self.dpy), ctypes.c_ulong(wid), 2,
                                              ctypes.byref(count), ctypes.byref(order))
        inside = any(rects[i].x <= px - x < rects[i].x + rects[i].width and
                     rects[i].y <= py - y < rects[i].y + rects[i].height for i in range(count.value))
        if rects:
            self.xlib.XFree(ctypes.cast(rects, ctypes.c_void_p))
        return inside

    def pixel(self, px, py, of=None):
        """The screen's pixel at (px, py), or with `of` the window's own
        (its alpha too: what it has drawn, whether shown yet or not)."""
        image = self.xlib.XGetImage(self.dpy, of or self.root, px, py, 1, 1, 0xFFFFFFFF, 2)
        if not image:
            return None
        value = self.xlib.XGetPixel(image, 0, 0)
        self.xlib.XFree(image)
        return value if of else value & 0xFFFFFF


def web_process(root):
    for pid in sbs.descendants(root):
        if sbs.process_kind(pid, root) == "web":
            return pid
    return None


def marks_in_order(log):
    return re.findall(r"\[bench\] (\S+) (\d+)", sbs.read_text(log))


def card_drawn(log, since):
    return any(d.get("state") == "expanded" and d.get("width") == sbs.CARD[0] for d in sbs.drawn(log)[since:])


def stopped():
    rig = sbs.Rig()
    taken, reached, grown = 0, 0, False
    lone_tooltip = 0
    try:
        binary = os.path.join(sys.argv[1], "peloryx")
        proc, log, _ = sbs.launch(rig, [binary], "program")
        if not sbs.wait_for(lambda: (d := sbs.drawn(log)) and d[-1]["state"] in ("idle", "compact"), 60):
            raise sbs.StepMissed("the strip was never drawn")
        out = os.path.join(rig.dir, "clicks.txt")
        rig.spawn(["/usr/bin/python3", os.path.join(ROOT, "tests/shell/click_target.py"), "Below",
                   *map(str, TARGET), out], os.path.join(rig.dir, "target.log"))
        if not sbs.wait_for(lambda: rig.window("Below"), 20):
            raise sbs.StepMissed("the window below never showed")
        x = X(rig.display)
        wid = rig.window("Peloryx")
        time.sleep(1)

        def clicks():
            return len(sbs.read_text(out).splitlines()) if os.path.exists(out) else 0

        def click():
            before = clicks()
            rig.run(["xdotool", "mousemove", str(SPOT[0]), str(SPOT[1]), "click", "1",
                     "mousemove", str(STRIP[0]), str(STRIP[1])])
            return sbs.wait_for(lambda: clicks() > before, 2)

        if not click():
            raise sbs.StepMissed("a click at the card's place does not reach the window below before the hover")
        web = web_process(proc.pid)
        for attempt in range(10):
            held = sum(1 for m, _ in marks_in_order(log) if m == "growth-held")
            reports = len(sbs.drawn(log))
            rig.pointer(*STRIP)
            if not sbs.wait_for(lambda: sum(1 for m, _ in marks_in_order(log) if m == "growth-held") > held, 10, 0.002):
                raise sbs.StepMissed("the hover held no growth")
            os.kill(web, signal.SIGSTOP)
            time.sleep(0.3)
            after = [m for m, _ in marks_in_order(log)]
            last_held = len(after) - 1 - after[::-1].index("growth-held")
            if "page-painted" not in after[last_held:]:
                break
            # The page had painted the card already: again.
            os.kill(web, signal.SIGCONT)
            rig.pointer(sbs.SCREEN_W - 40, sbs.SCREEN_H - 40)
            sbs.wait_for(lambda: (g := rig.geometry("Peloryx")) and g[0] < sbs.CARD[0] and len(sbs.drawn(log)) > reports, 10)
            time.sleep(1)
        else:
            raise sbs.StepMissed("the page painted the card before every stop")
        stop_at = time.monotonic()
        attempts = 0
        while time.monotonic() - stop_at < STOP_SECS:
            attempts += 1
            grown = grown or rig.geometry("Peloryx") == sbs.CARD
            if click():
                reached += 1
            else:
                taken += 1
                print(f"  {time.monotonic() - stop_at:.1f} s into the stop: the click was taken "
                      f"(window {rig.geometry('Peloryx')})", flush=True)
            time.sleep(0.4)
        # The window below goes: a window over the program's is then a tooltip.
        sbs.end(rig.procs[-1])
        reports = len(sbs.drawn(log))
        os.kill(web, signal.SIGCONT)
        band = []
        t = time.monotonic()
        while time.monotonic() - t < 15 and not card_drawn(log, 0):
            band.append(frame(rig, x, wid))
        t = time.monotonic()
        while time.monotonic() - t < 1.5:
            band.append(frame(rig, x, wid))
        lone_tooltip = sum(1 for covered, card in band if covered and not card)
        tooltips = sum(1 for covered, _ in band if covered)
        print(f"web process stopped {STOP_SECS:.0f} s at a hover: {reached} of {attempts} clicks at the card's "
              f"place reached the window below, {taken} taken; the window grew to the card meanwhile: {grown}; "
              f"after the resume {len(band)} frames read, {tooltips} with a tooltip, {lone_tooltip} of them with no card; "
              f"card drawn: {card_drawn(log, 0)}")
    finally:
        rig.close()
    return taken == 0 and lone_tooltip == 0


def frame(rig, x, wid):
    """(a window lies over the program's, the card shows at the card's place)."""
    over = False
    r = rig.run(["xdotool", "search", "--onlyvisible", "--name", "."])
    for other in r.stdout.split():
        if int(other) == wid:
            continue
        p = x.place(int(other))
        if p and p[2] > 1 and p[3] > 1 and p[1] < 240 and abs(p[0] - sbs.CENTRE_X) < 400 and p[0] > 0:
            over = True
    background = x.pixel(10, sbs.SCREEN_H - 10)
    return over, x.pixel(*SPOT) != background


def hovers(count):
    binary = os.path.join(sys.argv[1], "peloryx")
    waited, bad_hovers, bad_readings, readings_total, opened, unseen_total = 0, 0, 0, 0, 0, 0
    loops = sbs.BusyLoops(CPUS if LOADED else None)
    try:
        for i in range(count):
            rig = sbs.Rig()
            try:
                rig.pointer(sbs.SCREEN_W - 40, sbs.SCREEN_H - 40)
                log = os.path.join(rig.dir, "program.log")
                rig.spawn(["taskset", "-c", CPUS, binary], log)
                if not sbs.wait_for(lambda: "first-picture" in sbs.marks(log), 120, 0.002):
                    print(f"  launch {i}: no first picture", flush=True)
                    continue
                wid = rig.window("Peloryx")
                x = X(rig.display)
                rig.pointer(*STRIP)
                t = time.monotonic()
                bad, readings, bad_at, drawn_unseen = 0, 0, [], 0
                while time.monotonic() - t < 60 and not card_drawn(log, 0):
                    readings += 1
                    if x.takes(wid, *SPOT) and x.pixel(*SPOT) == x.pixel(10, sbs.SCREEN_H - 10):
                        bad += 1
                        bad_at.append(time.monotonic_ns())
                        p = x.place(wid)
                        own = x.pixel(SPOT[0] - p[0], SPOT[1] - p[1], wid) if p else None
                        drawn_unseen += bool(own and own >> 24)
                if bad_at:
                    # The shell's marks around the readings, for telling which moment it was.
                    near = [(m, (int(ns) - bad_at[0]) / 1e6) for m, ns in marks_in_order(log)
                            if -400 < (int(ns) - bad_at[0]) / 1e6 < 400]
                    print(f"    from {(bad_at[-1] - bad_at[0]) / 1e6:.0f} ms of readings, {drawn_unseen} of them with the "
                          f"window's own picture drawn there (not on screen yet); marks (ms from the first): "
                          + ", ".join(f"{m} {d:+.0f}" for m, d in near), flush=True)
                drawn = card_drawn(log, 0)
                opened += drawn
                w = "growth-waited-out" in sbs.marks(log)
                waited += w
                bad_hovers += bad > 0
                bad_readings += bad
                unseen_total += drawn_unseen
                readings_total += readings
                print(f"  launch {i}: card {'drawn' if drawn else 'NOT drawn'} after {time.monotonic() - t:.1f} s, "
                      f"{'waited out' if w else 'no wait-out'}, {bad} of {readings} readings with a click "
                      f"taken where nothing showed", flush=True)
            finally:
                rig.close()
    finally:
        loops.close()
    print(f"{count} first hovers on {CPUS}, {'two busy loops per core' if LOADED else 'quiet'}: "
          f"{opened} opened, {waited} waited out; {bad_hovers} hovers ({bad_readings} of {readings_total} readings) "
          f"in which a click at the card's place was taken while nothing showed there; in {unseen_total} of those "
          f"readings the window's own picture had the card drawn there, not yet on screen")
    return bad_hovers == 0


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    what = sys.argv[2] if len(sys.argv) > 2 else "stopped"
    ok = stopped() if what == "stopped" else hovers(int(sys.argv[3]) if len(sys.argv) > 3 else 20)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
