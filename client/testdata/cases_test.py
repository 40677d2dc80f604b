"""Runs every row of cases.txt against the C driver (its path in
$MOSSGROVE_C_DRIVER), the same game linked to the shared library (its path
in $MOSSGROVE_C_SHARED_DRIVER) and the Python driver, so that the libraries
keep one behaviour. $CASES, when set, keeps only the rows whose name it
matches (a regular expression)."""

import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SIGCHLD_SETUPS = ("--sigchld=default", "--sigchld=ignore", "--sigchld=reap")


def rows():
    with open(os.path.join(HERE, "cases.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, args, fake, expected = (part.strip() for part in line.split(" | ", 3))
                if not re.search(os.environ.get("CASES", ""), name):
                    continue
                long = " ".join(f"argument-{i:04}" for i in range(3000))  # 42 KB
                for setup in SIGCHLD_SETUPS if "{sigchld}" in args else ("",):
                    yield (f"{name} {setup}".strip(), args.replace("{sigchld}", setup).replace("{long}", long).split(),
                           fake, expected.split(" / "))


def drivers():
    found = [("python", [sys.executable, os.path.join(HERE, "driver.py")])]
    if os.environ.get("MOSSGROVE_C_SHARED_DRIVER"):
        found.insert(0, ("c-shared", [os.environ["MOSSGROVE_C_SHARED_DRIVER"]]))
    if os.environ.get("MOSSGROVE_C_DRIVER"):
        found.insert(0, ("c", [os.environ["MOSSGROVE_C_DRIVER"]]))
    return found


def for_shared(args, expected):
    """The shared library as shipped: its first restart waits 1 s, and no
    switch turns the kernel's exit record off (None: the row is not for it)."""
    if "--no-exit-info" in args:
        return None
    return [line.replace("restarting in 0.02s", "restarting in 1s") for line in expected]


class CasesTest(unittest.TestCase):
    def run_row(self, driver, args, fake, expected):
        tmp = tempfile.mkdtemp(prefix="mossgrove-cases.")
        try:
            for name in ("mossgrove-tray", "mossgrove-dock"):
                path = os.path.join(tmp, name)
                with open(path, "w") as f:
                    f.write(f"#!/bin/sh\n. {HERE}/fake_prelude.sh\n" + fake + "\n")
                os.chmod(path, stat.S_IRWXU)
            env = dict(os.environ, MOSSGROVE_HELPERS_DIR=tmp, FAKE_DIR=tmp, TESTDATA=HERE)
            out = subprocess.run(driver + args, env=env, stdout=subprocess.PIPE, timeout=60, text=True).stdout
            got = out.splitlines()
            for line in expected:
                if line.startswith("log: "):
                    got.append("log: " + self.wait_log(tmp, line[5:]))
                elif line.startswith("args end: "):
                    words = self.read(tmp, "args").split()
                    got.append("args end: " + (words[-1] if words else "(none)"))
            self.assertEqual(got, expected)
        finally:
            for name in ("pids", "forked"):
                for pid in self.read(tmp, name).split():
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            shutil.rmtree(tmp)

    @staticmethod
    def read(tmp, name):
        try:
            with open(os.path.join(tmp, name)) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_log(self, tmp, want):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            log = self.read(tmp, "log").strip()
            if log:
                return log
            time.sleep(0.02)
        return "(nothing)"

    def test_every_row_in_every_language(self):
        for lang, driver in drivers():
            for name, args, fake, expected in rows():
                if lang == "c-shared":
                    expected = for_shared(args, expected)
                    if expected is None:
                        continue
                with self.subTest(lang=lang, case=name):
                    self.run_row(driver, args, fake, expected)


if __name__ == "__main__":
    unittest.main()
