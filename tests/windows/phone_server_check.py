#!/usr/bin/env python3
"""The Windows program's phone server, seen from a phone on loopback.

Starts the headless program inside wine, has it start the sharing server
on a free port, then from the Linux side pairs with the link's token,
logs in with the PIN, gets in past four addresses' worth of strangers
holding every slot, is served on every connection it opens while
strangers on 1, 4, 80 or 160 addresses keep the server full or one
address trickles request heads into its waiting room, uploads a
file, finds it in the listing, downloads it, and reads its shelf row in
the program's SQLite file. Finally exit_app ends the program with code 0.
Every wait is for what the program reports.

usage: phone_server_check.py WINE_TEST PREFIX HEADLESS_EXE
"""
import http.client
import json
import os
import select
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import uuid

from headless_program import Answers, fail, first_run, linux_folder, start

wine_test, prefix, program = sys.argv[1:4]
LIMIT = 120  # seconds for any one answer (wine's first start is slow)

first_run(wine_test, prefix, program)
child = start(prefix, program, subprocess.PIPE)
replies = Answers(child)


def next_line(match):
    message = replies.next(match, LIMIT)
    if message is None:
        fail("no answer in time")
    return message


def invoke(number, command, args=None):
    child.stdin.write(json.dumps({"id": number, "command": command, "args": args or {}}) + "\n")
    child.stdin.flush()
    answer = next_line(lambda m: m.get("id") == number)
    if not answer["ok"]:
        fail(f"{command}: {answer['error']}")
    return answer["value"]


try:
    ready = next_line(lambda m: m.get("ready") is True)
    status = invoke(1, "start_sharing_server", {"port": 0})
    if not status["isRunning"] or not status["port"]:
        fail(f"not running: {status}")
    port, pin = status["port"], status["token"]
    # The page shows this picture for the phone to scan.
    if not status.get("qrSvg", "").startswith("<?xml") or "<path fill=\"#000000\" d=\"M" not in status["qrSvg"]:
        fail(f"no QR picture: {status.get('qrSvg', '')[:200]!r}")
    token = status["url"].split("?token=", 1)[1]

    def request(method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=LIMIT)
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, dict(response.getheaders()), data

    # A stranger is refused; the link's token pairs; the PIN logs in.
    code, _, _ = request("GET", "/api/shelf")
    if code != 401:
        fail(f"shelf without a session answered {code}")
    code, headers, _ = request("GET", "/?token=" + token)
    if code not in (302, 303) or "peloryx_session=" + token not in headers.get("Set-Cookie", ""):
        fail(f"pairing answered {code} {headers}")
    code, _, _ = request("POST", "/api/auth", json.dumps({"pin": "x" + pin}), {"Content-Type": "application/json"})
    if code != 401:
        fail(f"a wrong PIN answered {code}")
    code, headers, body = request("POST", "/api/auth", json.dumps({"pin": pin}),
                                  {"Content-Type": "application/json"})
    cookie = headers.get("Set-Cookie", "").split(";", 1)[0]
    if code != 200 or not cookie.startswith("peloryx_session="):
        fail(f"PIN login answered {code} {body!r}")
    session = {"Cookie": cookie}

    # Four other addresses hold kept-alive connections that never log in;
    # the phone still gets in.
    strangers = []
    try:
        for source in ("127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"):
            for _ in range(32):
                stranger = http.client.HTTPConnection("127.0.0.1", port, timeout=LIMIT,
                                                      source_address=(source, 0))
                stranger.request("GET", "/")
                stranger.getresponse().read()
                strangers.append(stranger)
        code, _, body = request("GET", "/api/shelf", headers=session)
        if code != 200:
            fail(f"with the server full of strangers the phone was answered {code} {body[:200]!r}")
    finally:
        for stranger in strangers:
            stranger.close()

    # Strangers spread over 1 to 160 addresses hold idle sockets, each
    # opened again at once when the server lets it go: more of them than a
    # server with a small fixed room would keep waiting. The phone opens
    # five connections, lets them wait while the strangers come and go,
    # then asks on all of them, an upload beside a download: every one is
    # served. Silent strangers leave only at the first-byte limit, which the
    # phone's quiet connections share: where they have not asked, the phone
    # asks before a round of renewals. With `trickle`, each stranger sends a
    # request head a byte a second instead of saying nothing.
    class Flood:
        HEAD = b"GET / HTTP/1.1\r\nHost: x\r\nUser-Agent: lambat sekali\r\n\r\n"

        def __init__(self, addresses, per_address, trickle=False):
            self.sources = [f"127.0.{1 + i // 200}.{1 + i % 200}"
                            for i in range(addresses) for _ in range(per_address)]
            self.sockets = [self.open(source) for source in self.sources]
            self.trickle = trickle
            self.sent = [0] * len(self.sources)
            self.renewals = 0
            self.stop = threading.Event()
            self.thread = threading.Thread(target=self.run, daemon=True)
            self.thread.start()

        def open(self, source):
            try:
                return socket.create_connection(("127.0.0.1", port), timeout=LIMIT,
                                                source_address=(source, 0))
            except OSError:
                return None

        def run(self):
            # Bounded: ends with its spread or after two minutes.
            deadline = time.monotonic() + 120
            next_byte = time.monotonic()
            while not self.stop.is_set() and time.monotonic() < deadline:
                if self.trickle and time.monotonic() >= next_byte:
                    next_byte += 1
                    for i, held in enumerate(self.sockets):
                        if held is None or self.sent[i] >= len(self.HEAD):
                            continue
                        try:
                            self.sent[i] += held.send(self.HEAD[self.sent[i]:self.sent[i] + 1])
                        except OSError:
                            pass  # cut: seen as readable below
                live = [s for s in self.sockets if s is not None]
                readable, _, _ = select.select(live, [], [], 0.02) if live else ([], [], [])
                for i, held in enumerate(self.sockets):
                    if held is not None and held not in readable:
                        continue
                    # Answered busy, shut or never connected: come straight back.
                    if held is not None:
                        held.close()
                        self.renewals += 1
                    self.sockets[i] = self.open(self.sources[i])
                    self.sent[i] = 0

        def wait_for_renewals(self, count):
            deadline = time.monotonic() + LIMIT
            while self.renewals < count and time.monotonic() < deadline:
                time.sleep(0.01)
            if self.renewals < count:
                fail(f"the strangers were let go only {self.renewals} times")

        def close(self):
            self.stop.set()
            self.thread.join()
            for held in self.sockets:
                if held is not None:
                    held.close()

    def exchange(connection, method, path, body=None, headers=None):
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.read()
        except OSError as error:
            return 0, repr(error).encode()

    uploaded = [f"vorher-{uuid.uuid4().hex[:8]}.bin"]
    earlier = os.urandom(2_000_000)
    code, _, body = request("POST", "/api/upload", earlier, dict(session, **{"X-Filename": uploaded[0]}))
    if code != 200:
        fail(f"upload before the strangers answered {code} {body!r}")
    code, _, body = request("GET", "/api/shelf", headers=session)
    earlier_id = [i["id"] for i in json.loads(body) if i["path"].endswith("\\" + uploaded[0])][0]
    # (addresses, sockets each, let go before the phone comes, while it
    # waits, whether the phone asks once on each before it waits, whether
    # the strangers trickle their heads)
    for addresses, per_address, before, meanwhile, asked_first, trickle in (
            (1, 32, 0, 0, False, False), (4, 32, 0, 0, False, False),
            (80, 2, 32, 40, True, False), (160, 1, 32, 40, True, False),
            (1, 200, 0, 0, False, True), (40, 16, 0, 0, False, False),
            (33, 16, 0, 0, False, True)):
        spread = (f"{addresses} addresses with {per_address} sockets each"
                  + (" trickling their heads" if trickle else ""))
        flood = Flood(addresses, per_address, trickle)
        try:
            flood.wait_for_renewals(before)
            waiting = [http.client.HTTPConnection("127.0.0.1", port, timeout=LIMIT) for _ in range(5)]
            for connection in waiting:
                connection.connect()
                if asked_first:
                    code, body = exchange(connection, "GET", "/api/shelf", headers=session)
                    if code != 200:
                        fail(f"{spread}: the phone's first ask answered {code} {body[:120]!r}")
            flood.wait_for_renewals(flood.renewals + meanwhile)
            uploaded.append(f"baru-{uuid.uuid4().hex[:8]}.bin")
            fresh = os.urandom(2_000_000)
            asks = [("POST", "/api/upload", fresh, dict(session, **{"X-Filename": uploaded[-1]})),
                    ("GET", f"/api/download/{earlier_id}", None, session)]
            asks += [("GET", "/api/shelf", None, session)] * (len(waiting) - len(asks))
            answers = [None] * len(waiting)

            def ask(i):
                answers[i] = exchange(waiting[i], *asks[i])

            askers = [threading.Thread(target=ask, args=(i,)) for i in range(len(waiting))]
            for asker in askers:
                asker.start()
            for asker in askers:
                asker.join()
            for connection in waiting:
                connection.close()
            refused = [(i, code, body[:120]) for i, (code, body) in enumerate(answers) if code != 200]
            if refused:
                fail(f"{spread}: the phone's waiting connections got {refused}")
            if json.loads(answers[0][1]).get("size") != len(fresh) or answers[1][1] != earlier:
                fail(f"{spread}: the upload or the download beside it did not arrive whole")
        finally:
            flood.close()

    name = f"foto-{uuid.uuid4().hex[:8]}.bin"
    payload = os.urandom(300_000)  # past the small-file path of the download
    code, _, body = request("POST", "/api/upload", payload, dict(session, **{"X-Filename": name}))
    if code != 200:
        fail(f"upload answered {code} {body!r}")

    code, _, body = request("GET", "/api/shelf", headers=session)
    items = [i for i in json.loads(body) if i["path"].endswith("\\" + name)] if code == 200 else []
    if not items:
        fail(f"the upload is not in the listing: {body[:400]!r}")
    item = items[0]
    code, headers, body = request("GET", f"/api/download/{item['id']}", headers=session)
    if code != 200 or body != payload:
        fail(f"download answered {code} with {len(body)} bytes")

    # The shelf row in the program's own database file.
    linux_dir = linux_folder(prefix, ready["dataDir"])
    database = sqlite3.connect(f"file:{os.path.join(linux_dir, 'peloryx.db')}?mode=ro", uri=True)
    rows = database.execute("SELECT path, size FROM shelf_items WHERE id = ?", (item["id"],)).fetchall()
    database.close()
    if len(rows) != 1 or not rows[0][0].endswith("\\transfers\\" + name) or rows[0][1] != len(payload):
        fail(f"shelf row {rows}")
    stored = os.path.join(linux_dir, "transfers", name)
    with open(stored, "rb") as stored_file:
        if stored_file.read() != payload:
            fail("the stored upload differs")
    os.remove(stored)
    for left in uploaded:
        os.remove(os.path.join(linux_dir, "transfers", left))

    invoke(2, "exit_app")
    code = child.wait(timeout=LIMIT)
    if code != 0:
        fail(f"exit code {code}")
    print("phone server over Winsock: pairing, PIN, upload, listing, download and shelf row ok")
finally:
    if child.poll() is None:
        child.kill()
        child.wait()
