#!/usr/bin/env python3
"""The headless Windows program answers every command it read before its
input ended.

Feeds the program inside wine a few commands and then the end of input,
as `printf ... | peloryx-headless.exe` does: commands that run as tasks
(the to-do and focus-time ones) and one on the ordered worker (a setting).
Every command gets its answer line, the program leaves with code 0, and
the to-do and the setting are rows in its SQLite file.

usage: headless_input_check.py WINE_TEST PREFIX HEADLESS_EXE
"""
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import uuid

from headless_program import fail, first_run, linux_folder, start

wine_test, prefix, program = sys.argv[1:4]
LIMIT = 120  # seconds for the whole run (wine's first start is slow)

first_run(wine_test, prefix, program)

title = f"tugas-{uuid.uuid4().hex[:8]}"
setting = f"cekMasukan{uuid.uuid4().hex[:8]}"
commands = [
    ("add_todo", {"title": title}),
    ("save_app_setting", {"key": setting, "value": "tersimpan"}),
    ("get_todos", {}),
    ("add_todo_focus_time", {"id": 9_000_000_000, "seconds": 30}),
    ("add_todo_focus_time", {"id": 9_000_000_000, "seconds": -5}),
]
expected = {
    2: lambda v: v is None,
    3: lambda v: isinstance(v, list),
    4: lambda v: v == 0,
    5: lambda v: v == 0,
}
text = "".join(json.dumps({"id": i + 1, "command": name, "args": args}) + "\n"
               for i, (name, args) in enumerate(commands))

# Output through a file: wine's helper processes may inherit a pipe and
# keep it open after the program has left.
with tempfile.TemporaryFile(mode="w+", encoding="utf-8") as out:
    child = start(prefix, program, out)
    try:
        child.stdin.write(text)
        child.stdin.close()
        code = child.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        fail("the program did not leave after its input ended")
    out.seek(0)
    lines = out.read().splitlines()

messages = []
for line in lines:
    try:
        messages.append(json.loads(line))
    except ValueError:
        pass
ready = next((m for m in messages if m.get("ready") is True), None)
if ready is None:
    fail(f"no ready line: {lines!r}")
answers = {m["id"]: m for m in messages if "id" in m}
missing = [i + 1 for i in range(len(commands)) if i + 1 not in answers]
if missing:
    fail(f"no answer for {missing} of {len(commands)} commands; output {lines!r}")
for number, answer in sorted(answers.items()):
    if not answer.get("ok"):
        fail(f"command {number} failed: {answer}")
added = answers[1]["value"]
if added.get("title") != title:
    fail(f"add_todo answered {added}")
for number, check in expected.items():
    if not check(answers[number]["value"]):
        fail(f"command {number} ({commands[number - 1][0]}) answered {answers[number]['value']!r}")
if code != 0:
    fail(f"exit code {code}")

linux_dir = linux_folder(prefix, ready["dataDir"])
database = sqlite3.connect(f"file:{os.path.join(linux_dir, 'peloryx.db')}?mode=ro", uri=True)
todos = database.execute("SELECT id FROM todos WHERE title = ?", (title,)).fetchall()
values = database.execute("SELECT value FROM settings WHERE key = ?", (setting,)).fetchall()
database.close()
if todos != [(added["id"],)]:
    fail(f"to-do rows {todos}")
if values != [("tersimpan",)]:
    fail(f"setting rows {values}")
# The prefix's program data is shared with the other checks.
database = sqlite3.connect(os.path.join(linux_dir, "peloryx.db"))
with database:
    database.execute("DELETE FROM todos WHERE id = ?", (added["id"],))
    database.execute("DELETE FROM settings WHERE key = ?", (setting,))
database.close()
print(f"headless program: {len(commands)} commands answered before the end of input ended it")
