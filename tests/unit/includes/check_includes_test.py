#!/usr/bin/env python3
"""The include-circle check on small source trees: what it must accept and
what it must refuse, with the circle it names."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", ".ci",
                      "check_includes.py")

# name: (files as path -> included names, expected exit status, lines the
# output must hold)
CASES = {
    "one-way includes, a system and an unknown header": (
        {"src/a.h": ["b.h"], "src/a.cpp": ["a.h", "sub/c.h", "generated.h"],
         "src/b.h": [], "src/sub/c.h": [], "tools/t/main.cpp": ["a.h"]},
        0, []),
    "a source closes a circle through its own header": (
        {"src/a.h": [], "src/a.cpp": ["a.h", "b.h"], "src/b.h": ["a.h"]},
        1, ["include circle between components: src/a -> src/b -> src/a"]),
    "folders in a circle, components not": (
        {"deps/x/p.h": ["q.h"], "deps/y/q.h": [], "deps/y/r.h": ["p.h"]},
        1, ["include circle between folders: deps/x -> deps/y -> deps/x"]),
    "a name that two files carry": (
        {"src/one/q.h": [], "src/two/q.h": [], "src/user.cpp": ["q.h"]},
        1, ["ambiguous include"]),
}


def write_tree(top, files):
    for path, includes in files.items():
        full = os.path.join(top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write("#include <vector>\n")
            f.writelines(f'#include "{name}"\n' for name in includes)


class CheckIncludesTest(unittest.TestCase):
    def test_cases(self):
        for name, (files, status, lines) in CASES.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                write_tree(top, files)
                run = subprocess.run([sys.executable, SCRIPT, top], capture_output=True,
                                     text=True, check=False)
                self.assertEqual(run.returncode, status, run.stdout)
                for line in lines:
                    self.assertIn(line, run.stdout)
                if status == 0:
                    self.assertEqual(run.stdout, "")


if __name__ == "__main__":
    unittest.main()
