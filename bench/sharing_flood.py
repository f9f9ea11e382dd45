#!/usr/bin/env python3
"""The phone under floods of strangers, on loopback only.

Runs the real phone server (bench's sharing_serve) and, for each flood,
keeps strangers' sockets up from many 127.x addresses while a phone that
holds the session makes its requests: several new connections at once,
preconnects that stay quiet before they ask, and a slow upload. Prints one
row per flood: the phone's requests that present the session, how many
were answered 200 within 5 s (counted from the connect, which a full
listen queue can hold up), the slowest and the median answer.

    bench/sharing_flood.py [BUILD_DIR] [--rounds N] [--only NAME] [--cpu N]

--cpu N pins the server, the strangers and the phone to core N together.

Every loop is bounded in count and time and ends by itself; nothing is sent
anywhere but 127.0.0.0/8.
"""
import argparse
import os
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PHONE = "127.0.0.9"
LIMIT = 5.0  # what "answered in time" means, in seconds
ROUND_LIMIT = 30.0  # no phone request waits longer than this


def loopback(source):
    assert source.startswith("127."), source
    return source


def connect(port, source, timeout=10.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((loopback(source), 0))
    s.connect(("127.0.0.1", port))
    return s


def read_answer(s, deadline):
    """Reads one whole answer; (status, body) or (0, reason)."""
    data = b""
    while b"\r\n\r\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            return 0, "timeout"
        s.settimeout(left)
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            return 0, "timeout"
        except OSError as e:
            return 0, "error %s" % e.errno
        if not chunk:
            return 0, "closed"
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        left = deadline - time.monotonic()
        if left <= 0:
            return 0, "timeout in body"
        s.settimeout(left)
        try:
            chunk = s.recv(1 << 20)
        except (socket.timeout, OSError):
            return 0, "body cut"
        if not chunk:
            return 0, "body cut"
        body += chunk
    return status, body


class Strangers:
    """Strangers' sockets, each renewed at once when the server lets it go.

    kinds: "silent" (connects, sends nothing), "asks" (asks for the login
    page now and then and keeps the connection), "wrong-cookie" (the same
    with a cookie that is not the session's), "slow-head" (sends a request
    head one byte a second, the first at once).
    """

    def __init__(self, port, sockets, seconds):
        self.port = port
        self.slots = [{"source": src, "kind": kind, "sock": None, "next": 0.0, "sent": 0}
                      for src, kind in sockets]
        self.stop = threading.Event()
        self.until = time.monotonic() + seconds
        self.renewals = 0
        self.answered = 0
        self.sel = selectors.DefaultSelector()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        for slot in self.slots:
            self.open(slot)
        self.thread.start()

    def close(self):
        self.stop.set()
        self.thread.join()
        for slot in self.slots:
            if slot["sock"]:
                slot["sock"].close()

    def open(self, slot):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.bind((loopback(slot["source"]), 0))
            s.connect_ex(("127.0.0.1", self.port))
        except OSError:
            s.close()
            slot["sock"] = None
            return
        slot["sock"] = s
        slot["next"] = time.monotonic()
        slot["sent"] = 0
        self.sel.register(s, selectors.EVENT_READ, slot)

    def drop(self, slot):
        self.sel.unregister(slot["sock"])
        slot["sock"].close()
        slot["sock"] = None
        self.renewals += 1

    SLOW_HEAD = b"GET / HTTP/1.1\r\nHost: x\r\nUser-Agent: lambat sekali\r\n\r\n"

    def ask(self, slot):
        if slot["kind"] == "silent" or time.monotonic() < slot["next"]:
            return
        if slot["kind"] == "slow-head":
            if slot["sent"] < len(self.SLOW_HEAD):
                try:
                    if slot["sock"].send(self.SLOW_HEAD[slot["sent"]:slot["sent"] + 1]) == 1:
                        slot["sent"] += 1
                except OSError:
                    pass
            slot["next"] += 1.0
            return
        text = "GET / HTTP/1.1\r\nHost: x\r\n"
        if slot["kind"] == "wrong-cookie":
            text += "Cookie: peloryx_session=" + "0" * 64 + "\r\n"
        try:
            slot["sock"].send((text + "\r\n").encode())
        except OSError:
            pass
        slot["next"] = time.monotonic() + 1.0

    def run(self):
        while not self.stop.is_set() and time.monotonic() < self.until:
            for key, _ in self.sel.select(0.02):
                slot = key.data
                try:
                    chunk = slot["sock"].recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    chunk = b""
                if not chunk:
                    self.drop(slot)
                    continue
                if chunk.startswith(b"HTTP/1.1 200"):
                    self.answered += 1
            for slot in self.slots:
                if slot["sock"] is None:
                    self.open(slot)
                if slot["sock"] is not None:
                    self.ask(slot)


def spread(count, per=1, kind="silent", first=1):
    out = []
    for i in range(count):
        n = first + i
        out += [("127.1.%d.%d" % (n // 250, 1 + n % 250), kind)] * per
    return out


def slow_heads(addresses, count=400):
    """128 kept-alive strangers holding every slot, then `count` sockets
    trickling their heads from `addresses` addresses."""
    out = spread(128, kind="asks")
    for i in range(count):
        n = 200 + i % addresses
        out.append(("127.2.%d.%d" % (n // 250, 1 + n % 250), "slow-head"))
    return out


FLOODS = {
    "128 x 1 kept alive": spread(128, kind="asks"),
    "a stranger on the phone's address": [(PHONE, "wrong-cookie")] * 31
    + spread(3, per=32, kind="asks"),
    "a spread flood with preconnects": spread(160),
    "wrong cookies from four addresses": spread(4, per=40, kind="wrong-cookie"),
    "slow heads from one address": slow_heads(1),
    "slow heads from 100 addresses": slow_heads(100),
}
# Floods beside which the phone also preconnects and uploads slowly.
WITH_PRECONNECTS = {"a spread flood with preconnects", "slow heads from one address",
                    "slow heads from 100 addresses"}


class Phone:
    def __init__(self, port, token, download_id):
        self.port = port
        self.cookie = "Cookie: peloryx_session=%s\r\n" % token
        self.download_id = download_id
        self.results = []  # (what, status, seconds)
        self.lock = threading.Lock()

    def record(self, what, status, seconds):
        with self.lock:
            self.results.append((what, status, seconds))

    def request(self, what):
        if what == "upload":
            body = b"u" * (256 * 1024)
            return ("POST /api/upload HTTP/1.1\r\nHost: x\r\n%sX-Filename: flood.bin\r\n"
                    "Content-Length: %d\r\n\r\n" % (self.cookie, len(body))).encode() + body
        if what == "download":
            target = "/api/download/%s" % self.download_id
        elif what == "shelf":
            target = "/api/shelf"
        else:
            target = "/api/status"
        return ("GET %s HTTP/1.1\r\nHost: x\r\n%s\r\n" % (target, self.cookie)).encode()

    def one(self, what, quiet=0.0):
        """A new connection; after `quiet` seconds, one request. Its time
        counts the connect but not the phone's own quiet wait."""
        began = time.monotonic()
        try:
            s = connect(self.port, PHONE, timeout=ROUND_LIMIT)
        except OSError:
            self.record(what, 0, ROUND_LIMIT)
            return
        connecting = time.monotonic() - began
        try:
            if quiet:
                time.sleep(quiet)
            began = time.monotonic()
            try:
                s.sendall(self.request(what))
            except OSError:
                pass
            status, _ = read_answer(s, began + ROUND_LIMIT)
            self.record(what, status, connecting + time.monotonic() - began)
        finally:
            s.close()

    def slow_upload(self):
        """A new connection: a status request, then an upload trickled in."""
        began = time.monotonic()
        try:
            s = connect(self.port, PHONE, timeout=ROUND_LIMIT)
        except OSError:
            self.record("status then", 0, ROUND_LIMIT)
            self.record("slow upload", 0, ROUND_LIMIT)
            return
        try:
            s.sendall(self.request("status"))
            status, _ = read_answer(s, began + ROUND_LIMIT)
            self.record("status then", status, time.monotonic() - began)
            if status != 200:
                self.record("slow upload", 0, ROUND_LIMIT)
                return
            body = b"s" * (64 * 1024)
            began = time.monotonic()
            try:
                s.sendall(("POST /api/upload HTTP/1.1\r\nHost: x\r\n%sX-Filename: pelan.bin\r\n"
                           "Content-Length: %d\r\n\r\n" % (self.cookie, len(body))).encode())
                for i in range(16):
                    time.sleep(0.1)
                    s.sendall(body[i * 4096:(i + 1) * 4096])
            except OSError:
                pass
            status, _ = read_answer(s, began + ROUND_LIMIT)
            # The phone's own trickle takes 1.6 s of it.
            self.record("slow upload", status, time.monotonic() - began - 1.6)
        finally:
            s.close()

    def burst(self, with_preconnects):
        jobs = [("upload", 0.0), ("download", 0.0), ("shelf", 0.0), ("shelf", 0.0),
                ("status", 0.0), ("shelf", 0.0)]
        threads = [threading.Thread(target=self.one, args=job) for job in jobs]
        if with_preconnects:
            threads += [threading.Thread(target=self.one, args=("preconnect", 1.5))
                        for _ in range(5)]
            threads.append(threading.Thread(target=self.slow_upload))
        for t in threads:
            t.start()
        for t in threads:
            t.join()


def serve(build, cpu):
    work = tempfile.mkdtemp(prefix="peloryx-flood.")
    shared = os.path.join(work, "shared.bin")
    with open(shared, "wb") as f:
        f.write(os.urandom(512 * 1024))
    command = [os.path.join(build, "bench", "sharing_serve"), work, shared]
    if cpu is not None:
        command = ["taskset", "-c", str(cpu)] + command
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    info = {}
    for line in proc.stdout:
        key, _, value = line.strip().partition(" ")
        info[key] = value
        if key == "ready":
            break
    return proc, int(info["port"]), info["token"], info["id"]


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(here, "build", "default"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only")
    parser.add_argument("--cpu", type=int)
    args = parser.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    rows = []
    for name, sockets in FLOODS.items():
        if args.only and args.only not in name:
            continue
        proc, port, token, download_id = serve(args.build, args.cpu)
        try:
            phone = Phone(port, token, download_id)
            page = connect(port, PHONE)
            page.sendall(phone.request("status"))
            if read_answer(page, time.monotonic() + 10)[0] != 200:
                print("the page's own request failed", file=sys.stderr)
            strangers = Strangers(port, sockets, seconds=30 + 15 * args.rounds)
            strangers.start()
            # The strangers hold the server before the phone comes: every one
            # that asks has its page, every silent or slow one was let go once.
            until = time.monotonic() + 15
            asking = sum(1 for _, kind in sockets if kind in ("asks", "wrong-cookie"))
            while time.monotonic() < until and (strangers.answered < asking or
                                                strangers.renewals < len(sockets) - 128):
                time.sleep(0.05)
            for _ in range(args.rounds):
                phone.burst(with_preconnects=name in WITH_PRECONNECTS)
            strangers.close()
            page.close()
        finally:
            proc.stdin.close()
            proc.wait(timeout=30)
        times = [seconds for _, status, seconds in phone.results if status == 200]
        in_time = sum(1 for _, status, seconds in phone.results
                      if status == 200 and seconds <= LIMIT)
        failed = sorted({"%s:%s" % (what, status) for what, status, seconds in phone.results
                         if status != 200 or seconds > LIMIT})
        rows.append((name, len(phone.results), in_time,
                     max(times) if times else float("nan"),
                     statistics.median(times) if times else float("nan"),
                     strangers.renewals, ", ".join(failed)))
    print("| flood | phone's requests | answered 200 within %g s | slowest (s) | median (s) "
          "| strangers let go | not in time |" % LIMIT)
    print("|---|---|---|---|---|---|---|")
    for row in rows:
        print("| %s | %d | %d | %.3f | %.3f | %d | %s |" % row)
    return 0 if all(row[1] == row[2] for row in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
