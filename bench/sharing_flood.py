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
                           [--windows WINDOWS_BUILD_DIR]

--cpu N pins the server, the strangers and the phone to core N together.
--windows runs the Windows program's server instead, headless under wine
(WINDOWS_BUILD_DIR is the "windows" preset's build folder).

Each row also gives the server's threads, resident memory and open
descriptors at the flood's peak and 10 s after it ended. A large download
(8 MiB) and upload (1 MiB) count as in time within 15 s.

Every loop is bounded in count and time and ends by itself; nothing is sent
anywhere but 127.0.0.0/8.
"""
import argparse
import json
import multiprocessing
import os
import resource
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
BIG_LIMIT = 15.0  # the same for the large download and upload
BIG_DOWNLOAD = 8 * 1024 * 1024
BIG_UPLOAD = 1024 * 1024
# Sockets one stranger process keeps up; more are spread over more processes.
PER_PROCESS = 8000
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

    def __init__(self, port, sockets, seconds, renewals, answered, opened, stop):
        self.port = port
        self.slots = [{"source": src, "kind": kind, "sock": None, "next": 0.0, "sent": 0}
                      for src, kind in sockets]
        self.stop = stop
        self.until = time.monotonic() + seconds
        self.renewals = renewals
        self.answered = answered
        self.opened = opened
        self.sel = selectors.DefaultSelector()

    def main(self):
        for slot in self.slots:
            self.open(slot)
        with self.opened.get_lock():
            self.opened.value += len(self.slots)
        self.run()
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
        with self.renewals.get_lock():
            self.renewals.value += 1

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
                    with self.answered.get_lock():
                        self.answered.value += 1
            for slot in self.slots:
                if slot["sock"] is None:
                    self.open(slot)
                if slot["sock"] is not None:
                    self.ask(slot)


class Flood:
    """The strangers' sockets, kept up by as many processes as their number
    of descriptors needs."""

    def __init__(self, port, sockets, seconds):
        self.renewals_value = multiprocessing.Value("q", 0)
        self.answered_value = multiprocessing.Value("q", 0)
        self.opened_value = multiprocessing.Value("q", 0)
        self.stop = multiprocessing.Event()
        self.total = len(sockets)
        self.procs = []
        for first in range(0, len(sockets), PER_PROCESS):
            part = sockets[first:first + PER_PROCESS]
            self.procs.append(multiprocessing.Process(
                target=run_strangers,
                args=(port, part, seconds, self.renewals_value, self.answered_value,
                      self.opened_value, self.stop), daemon=True))

    def start(self):
        for proc in self.procs:
            proc.start()

    @property
    def renewals(self):
        return self.renewals_value.value

    @property
    def answered(self):
        return self.answered_value.value

    @property
    def opened(self):
        return self.opened_value.value

    def close(self):
        self.stop.set()
        for proc in self.procs:
            proc.join(timeout=30)
            if proc.is_alive():
                proc.kill()
                proc.join()


def run_strangers(port, sockets, seconds, renewals, answered, opened, stop):
    Strangers(port, sockets, seconds, renewals, answered, opened, stop).main()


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
    "64 slow heads from one address": spread(1, per=64, kind="slow-head", first=300),
    "16 slow heads from each of 33 addresses": spread(33, per=16, kind="slow-head", first=300),
    "16 slow heads from each of 100 addresses": spread(100, per=16, kind="slow-head", first=300),
    "700 slow heads from 100 addresses": spread(100, per=7, kind="slow-head", first=300),
    "silent sockets from 200 addresses, renewed": spread(200, per=3, first=300),
    "20,000 silent sockets held": spread(100, per=200, first=500),
    "a stranger behind the phone's address, 32 slow heads and 32 silent":
        [(PHONE, "slow-head")] * 32 + [(PHONE, "silent")] * 32,
}
# Floods beside which the phone also preconnects and uploads slowly.
WITH_PRECONNECTS = {"a spread flood with preconnects", "slow heads from one address",
                    "slow heads from 100 addresses", "700 slow heads from 100 addresses",
                    "16 slow heads from each of 33 addresses",
                    "a stranger behind the phone's address, 32 slow heads and 32 silent"}
# Floods the phone meets from their first second, not once they hold the
# server.
AT_ONCE = {"20,000 silent sockets held"}
# Floods the phone meets once the server has cut every one of their
# sockets at least once.
RENEWED = {"silent sockets from 200 addresses, renewed", "a spread flood with preconnects"}


class Phone:
    def __init__(self, port, token, download_id, big_id):
        self.port = port
        self.cookie = "Cookie: peloryx_session=%s\r\n" % token
        self.download_id = download_id
        self.big_id = big_id
        self.results = []  # (what, status, seconds)
        self.lock = threading.Lock()

    def record(self, what, status, seconds):
        with self.lock:
            self.results.append((what, status, seconds))

    def request(self, what):
        if what in ("upload", "big upload"):
            body = b"u" * (BIG_UPLOAD if what == "big upload" else 256 * 1024)
            return ("POST /api/upload HTTP/1.1\r\nHost: x\r\n%sX-Filename: flood.bin\r\n"
                    "Content-Length: %d\r\n\r\n" % (self.cookie, len(body))).encode() + body
        if what == "download":
            target = "/api/download/%s" % self.download_id
        elif what == "big download":
            target = "/api/download/%s" % self.big_id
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
                ("status", 0.0), ("shelf", 0.0), ("big download", 0.0), ("big upload", 0.0)]
        threads = [threading.Thread(target=self.one, args=job) for job in jobs]
        if with_preconnects:
            threads += [threading.Thread(target=self.one, args=("preconnect", 1.5))
                        for _ in range(5)]
            threads.append(threading.Thread(target=self.slow_upload))
        for t in threads:
            t.start()
        for t in threads:
            t.join()


def files(work):
    shared = os.path.join(work, "shared.bin")
    with open(shared, "wb") as f:
        f.write(os.urandom(512 * 1024))
    big = os.path.join(work, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(BIG_DOWNLOAD))
    return shared, big


class LinuxServer:
    """The phone server of bench's sharing_serve."""

    def __init__(self, build, cpu):
        self.work = tempfile.mkdtemp(prefix="peloryx-flood.")
        shared, big = files(self.work)
        command = [os.path.join(build, "bench", "sharing_serve"), self.work, shared, big]
        if cpu is not None:
            command = ["taskset", "-c", str(cpu)] + command
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        info = {"id": []}
        for line in self.proc.stdout:
            key, _, value = line.strip().partition(" ")
            if key == "id":
                info["id"].append(value)
            else:
                info[key] = value
            if key == "ready":
                break
        self.port, self.token = int(info["port"]), info["token"]
        self.download_id, self.big_id = info["id"]
        self.pid = self.proc.pid

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        subprocess.run(["rm", "-rf", self.work])


class WindowsServer:
    """The Windows program's phone server: the headless program under wine,
    in a prefix of its own, asked over its standard input to start it."""

    def __init__(self, build, prefix):
        here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        sys.path.insert(0, os.path.join(here, "tests", "windows"))
        from headless_program import Answers, first_run, start
        program = os.path.join(build, "peloryx-headless.exe")
        first_run(os.path.join(here, "scripts", "wine-test"), prefix, program)
        self.prefix = prefix
        self.proc = start(prefix, program, subprocess.PIPE)
        self.answers = Answers(self.proc)
        self.next_line(lambda m: m.get("ready") is True)
        self.proc.stdin.write(json.dumps({"id": 1, "command": "start_sharing_server",
                                          "args": {"port": 0}}) + "\n")
        self.proc.stdin.flush()
        status = self.next_line(lambda m: m.get("id") == 1)["value"]
        self.port = status["port"]
        self.token = status["url"].split("?token=", 1)[1]
        self.work = tempfile.mkdtemp(prefix="peloryx-flood.")
        shared, big = files(self.work)
        self.download_id = self.upload(shared)
        self.big_id = self.upload(big)
        self.pid = self.find_pid(os.path.basename(program), prefix)

    def next_line(self, match):
        message = self.answers.next(match, 120)
        if message is None:
            raise RuntimeError("the program did not answer in time")
        return message

    def upload(self, path):
        with open(path, "rb") as f:
            body = f.read()
        name = os.path.basename(path)
        s = connect(self.port, PHONE, timeout=60)
        s.sendall(("POST /api/upload HTTP/1.1\r\nHost: x\r\nCookie: peloryx_session=%s\r\n"
                   "X-Filename: %s\r\nContent-Length: %d\r\n\r\n"
                   % (self.token, name, len(body))).encode() + body)
        status, answer = read_answer(s, time.monotonic() + 60)
        s.sendall(("GET /api/shelf HTTP/1.1\r\nHost: x\r\nCookie: peloryx_session=%s\r\n\r\n"
                   % self.token).encode())
        status, shelf = read_answer(s, time.monotonic() + 60)
        s.close()
        stored = json.loads(answer)["filename"]
        return [item["id"] for item in json.loads(shelf) if item["displayName"] == stored][0]

    @staticmethod
    def find_pid(name, prefix):
        """The program's process in this prefix: other wine programs of the
        same name (a test suite's) may run beside it."""
        best, threads = None, -1
        mine = b"WINEPREFIX=" + prefix.encode() + b"\0"
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if name.encode() not in f.read():
                        continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if mine not in f.read():
                        continue
                count = int(proc_status(int(pid)).get("Threads", 0))
            except (OSError, ValueError):
                continue
            if count > threads:
                best, threads = int(pid), count
        return best

    def close(self):
        try:
            self.proc.stdin.write(json.dumps({"id": 2, "command": "exit_app"}) + "\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        subprocess.run(["rm", "-rf", self.work])


def proc_status(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            out[key] = value.strip()
    return out


def resources(pid):
    """(threads, resident MiB, open descriptors) of the server's process."""
    try:
        status = proc_status(pid)
        return (int(status["Threads"]), int(status["VmRSS"].split()[0]) / 1024,
                len(os.listdir("/proc/%d/fd" % pid)))
    except (OSError, KeyError, ValueError):
        return (0, 0.0, 0)


class Peak(threading.Thread):
    """The most of each of the server's resources while it runs."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.most = (0, 0.0, 0)
        self.done = threading.Event()

    def run(self):
        while not self.done.wait(0.2):
            now = resources(self.pid)
            self.most = tuple(max(a, b) for a, b in zip(self.most, now))

    def stop(self):
        self.done.set()
        self.join()
        return self.most


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(here, "build", "default"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only")
    parser.add_argument("--cpu", type=int)
    parser.add_argument("--windows", metavar="WINDOWS_BUILD_DIR")
    args = parser.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    # Every stranger process holds up to PER_PROCESS sockets.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    prefix = tempfile.mkdtemp(prefix="peloryx-flood-wine.") if args.windows else None
    rows = []
    try:
        for name, sockets in FLOODS.items():
            if args.only and args.only not in name:
                continue
            server = (WindowsServer(args.windows, prefix) if args.windows
                      else LinuxServer(args.build, args.cpu))
            try:
                phone = Phone(server.port, server.token, server.download_id, server.big_id)
                page = connect(server.port, PHONE)
                page.sendall(phone.request("status"))
                if read_answer(page, time.monotonic() + 10)[0] != 200:
                    print("the page's own request failed", file=sys.stderr)
                peak = Peak(server.pid)
                peak.start()
                strangers = Flood(server.port, sockets, seconds=60 + 20 * args.rounds)
                strangers.start()
                # Unless the phone meets the flood from its first second, the
                # strangers hold the server before it comes: every socket
                # open, every one that asks has its page.
                # One meeting it from its first second has its first round at
                # once, and the others once the flood holds the server.
                if name in AT_ONCE:
                    phone.burst(with_preconnects=name in WITH_PRECONNECTS)
                until = time.monotonic() + 30
                asking = sum(1 for _, kind in sockets if kind in ("asks", "wrong-cookie"))
                cut = len(sockets) if name in RENEWED else 0
                while time.monotonic() < until and (
                        strangers.opened < len(sockets) or strangers.answered < asking
                        or strangers.renewals < cut):
                    time.sleep(0.05)
                for _ in range(args.rounds - (name in AT_ONCE)):
                    phone.burst(with_preconnects=name in WITH_PRECONNECTS)
                strangers.close()
                page.close()
                at_peak = peak.stop()
                time.sleep(10)
                after = resources(server.pid)
            finally:
                server.close()
            limits = {"big download": BIG_LIMIT, "big upload": BIG_LIMIT}
            times = [seconds for _, status, seconds in phone.results if status == 200]
            late = [(what, status) for what, status, seconds in phone.results
                    if status != 200 or seconds > limits.get(what, LIMIT)]
            rows.append((name, len(phone.results), len(phone.results) - len(late),
                         max(times) if times else float("nan"),
                         statistics.median(times) if times else float("nan"),
                         strangers.renewals,
                         "%d / %.0f / %d" % at_peak, "%d / %.0f / %d" % after,
                         ", ".join(sorted({"%s:%s" % x for x in late}))))
    finally:
        if prefix:
            subprocess.run([os.path.join(here, "scripts", "wine-test"), prefix, "--stop"])
            subprocess.run(["rm", "-rf", prefix, prefix + ".lock", prefix + ".alsa.conf"])
    print("| flood | phone's requests | answered 200 in time | slowest (s) | median (s) "
          "| strangers let go | threads / MiB / fds at peak | 10 s after | not in time |")
    print("|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        print("| %s | %d | %d | %.3f | %.3f | %d | %s | %s | %s |" % row)
    return 0 if all(row[1] == row[2] for row in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
