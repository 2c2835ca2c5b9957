#!/usr/bin/env python3
"""CI's reaper (.ci/reaper.py, given on the command line) where its command
has ended before the reaper goes on past starting it: it still ends as the
command did."""

import os
import subprocess
import sys
import textwrap
import unittest

REAPER = None  # the script under test, from the command line
BOUND = 10  # seconds: it ends at once, or it never would


class Reaper(unittest.TestCase):
    def test_a_command_that_ended_before_it_was_started_for_the_reaper(self):
        # The reaper runs as it does in CI, but its start of the command
        # returns only once the command has ended (not reaped): the race
        # a loaded machine may run, held.
        held = textwrap.dedent(f"""
            import importlib.util, os, subprocess, sys

            class Held(subprocess.Popen):
                def __init__(self, *arguments, **options):
                    super().__init__(*arguments, **options)
                    os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOWAIT)

            subprocess.Popen = Held
            spec = importlib.util.spec_from_file_location("reaper", {REAPER!r})
            reaper = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(reaper)
            sys.argv = [{REAPER!r}, "sh", "-c", "exit 7"]
            reaper.main()
        """)
        try:
            ended = subprocess.run([sys.executable, "-c", held], timeout=BOUND, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            self.fail("the reaper waited for a command that had ended")
        self.assertEqual(ended.returncode, 7)


if __name__ == "__main__":
    REAPER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
