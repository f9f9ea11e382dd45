#!/usr/bin/env python3
"""The side-by-side bench's reading of /proc, on stat lines the kernel writes."""
import os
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


if __name__ == "__main__":
    unittest.main()
