#!/usr/bin/env python3
"""The side-by-side bench's reading of /proc, on stat lines the kernel writes,
and its floor's copy of the page's loops."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import side_by_side


class StatLines(unittest.TestCase):
    def test_name_and_fields(self):
        cases = [
            # A name the kernel cut at 15 bytes, inside "é".
            (b"6013 (abcdefghijklmn\xc3) S 1 6002", "abcdefghijklmn\ufffd", [b"S", b"1", b"6002"]),
            (b"42 (Web Content) R 7 42", "Web Content", [b"R", b"7", b"42"]),
            (b"43 (a) b (c)) S 7 43", "a) b (c)", [b"S", b"7", b"43"]),
            (b"44 (\xe2\x99\xaa sleep) S 7 44\n", "\u266a sleep", [b"S", b"7", b"44"]),
        ]
        for line, name, fields in cases:
            with self.subTest(line=line):
                self.assertEqual(side_by_side.parse_stat(line), (name, fields))


class ProcessTree(unittest.TestCase):
    def test_a_child_whose_name_is_cut_inside_a_character(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        program = os.path.join(folder, "abcdefghijklmné")
        shutil.copy(shutil.which("sleep"), program)
        child = subprocess.Popen([program, "60"])
        self.addCleanup(child.wait)
        self.addCleanup(child.kill)
        self.assertIn(child.pid, side_by_side.descendants(os.getpid()))
        self.assertGreaterEqual(side_by_side.tree_ticks(os.getpid()), 0)
        names = {name for name, _, _ in side_by_side.thread_stats(os.getpid()).values()}
        self.assertIn("abcdefghijklmn\ufffd", names)


class MemoryAtRest(unittest.TestCase):
    def test_readings(self):
        mb = 1024
        cases = [
            ("still", [100 * mb, 100 * mb + 100, 100 * mb + 50], 100 * mb + 50),
            ("still after a release", [120 * mb, 110 * mb, 100 * mb, 100 * mb + 10, 100 * mb], 100 * mb),
            ("falling", [120 * mb, 110 * mb, 100 * mb], None),
            # The card's mascot: half a megabyte up and down, for good.
            ("swinging", [154 * mb + d for d in (0, 600, 100, 650, 50, 620, 80, 600)], 154 * mb + 350),
            ("swinging, too few", [154 * mb + d for d in (0, 600, 100, 650, 50, 620)], None),
            ("swinging as it climbs", [154 * mb + d for d in (0, 600, 100, 650, 500, 1000, 450, 1020)], None),
            ("swinging wider", [154 * mb + d for d in (0, 1500, 100, 1450, 50, 1400, 80, 1500)], None),
        ]
        for name, readings, figure in cases:
            with self.subTest(name):
                self.assertEqual(side_by_side.at_rest(readings), figure)


HERE = os.path.dirname(os.path.abspath(__file__))
KEYFRAMES = re.compile(r"@keyframes ([\w-]+) \{(.*?)\}\s*(?=@keyframes|</style>|$)", re.S)


def keyframes(text):
    return {m.group(1): " ".join(m.group(2).split()) for m in KEYFRAMES.finditer(text)}


class FloorLoops(unittest.TestCase):
    """The floor draws the widget's loops frame for frame, or the rows that
    compare the two with a track playing compare unlike work."""

    @unittest.skipUnless(shutil.which("node"), "needs node")
    def test_the_floor_copies_the_page_keyframes(self):
        generator = os.path.join(HERE, "..", "web", "scripts", "loops.mjs")
        page = subprocess.run(["node", "--input-type=module", "-e",
                               f"import {{ loopsCss }} from {generator!r}; process.stdout.write(loopsCss());"],
                              capture_output=True, text=True, check=True).stdout
        with open(os.path.join(HERE, "floor", "floor.cpp"), encoding="utf-8") as f:
            floor = keyframes(f.read())
        page = keyframes(page)
        self.assertGreaterEqual(len(floor), 5)
        for name, frames in floor.items():
            with self.subTest(keyframes=name):
                self.assertEqual(frames, page.get(name))

    @unittest.skipUnless(shutil.which("node"), "needs node")
    def test_the_floor_runs_each_loop_as_the_page(self):
        generator = os.path.join(HERE, "..", "web", "scripts", "loops.mjs")
        floor = os.path.join(HERE, "floor", "floor.cpp")
        script = (f"import {{ readFileSync }} from 'node:fs'; import {{ checkLoopUses }} from {generator!r};"
                  f"const text = readFileSync({floor!r}, 'utf8');"
                  "process.stdout.write(JSON.stringify(checkLoopUses([{ file: 'floor.cpp', text }], { generated: false })));")
        faults = subprocess.run(["node", "--input-type=module", "-e", script],
                                capture_output=True, text=True, check=True).stdout
        self.assertEqual(json.loads(faults), [])


if __name__ == "__main__":
    unittest.main()
