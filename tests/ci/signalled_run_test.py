"""CI's script, ended by a signal to its process group while it builds,
ends every process it started.

A copy of the script runs in a tree of stand-ins: scripts/install-deps.sh
and the `renice` first on PATH do nothing, and the `cmake` there
configures and installs nothing. Its build of one tree, and the fuzz program it may leave, mark
that they started (a file named for the step, holding its pid) and run
until they are ended. Once
the marks a case waits for are there, the test signals the script's group;
the script must end by that signal, and nothing it started may go on. The
test is the subreaper of what the script starts, so that whatever outlives
the script becomes the test's child, which it reaps or finds still running.

Usage: signalled_run_test.py CI_RUN
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

CI_RUN = None  # the script under test, from the command line

# Bounds of the waits: a mark, the script's end after the signal, and its
# processes' end. None decides anything but a failure that would otherwise
# hold the test.
MARKS_BOUND = 120
END_BOUND = 30

PR_SET_CHILD_SUBREAPER = 36

# A step that runs until it is ended, once its mark is in place whole.
STAND_IN = """#!/bin/bash
mark=${MARK:-${0##*/}}
echo "$$" > "$MARKS/.$mark" && mv "$MARKS/.$mark" "$MARKS/$mark"
exec sleep 600
"""

# cmake as the script calls it: the build of the tree $BLOCKED_BUILD runs
# until it is ended; the build of build-ci otherwise leaves a stand-in of the
# first fuzz program, whose mark the test awaits (the others, missing, fail
# at once: none is still starting when the signal comes).
CMAKE = """#!/bin/bash
if [ "$1" != --build ]; then exit 0; fi
if [ "$2" = "$BLOCKED_BUILD" ]; then MARK="build $2" exec "$STAND_IN"; fi
if [ "$2" = build-ci ]; then
  mkdir -p build-ci/bin
  ln -s "$STAND_IN" build-ci/bin/ssf_fuzz_seeds
fi
"""


def children():
    """The processes whose parent is this one."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            if parent == os.getpid():
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    found.append((int(entry), cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()))
        except (FileNotFoundError, ProcessLookupError, IndexError):
            pass
    return found


def blocking(mark):
    """Whether the step of `mark` has marked and become the sleep it ends in."""
    try:
        with open(mark) as text:
            pid = text.read().strip()
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip() == "sleep"
    except FileNotFoundError:
        return False


def reap(bound):
    """Reaps this process's children until none is left or `bound` seconds
    have passed; whether none is left."""
    deadline = time.monotonic() + bound
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return True
        if pid == 0:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)


def default_signals():
    # The script's caller's dispositions, not the test's: a signal ignored
    # on entry is one bash can neither trap nor reset.
    for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(number, signal.SIG_DFL)


class SignalledRun(unittest.TestCase):
    def run_case(self, blocked, awaited, number):
        with tempfile.TemporaryDirectory() as scratch:
            tree = os.path.join(scratch, "tree")
            tools = os.path.join(scratch, "tools")
            marks = os.path.join(scratch, "marks")
            for folder in (os.path.join(tree, ".ci"), os.path.join(tree, "scripts"), tools, marks):
                os.makedirs(folder)
            shutil.copy2(CI_RUN, os.path.join(tree, ".ci", "run"))
            # (renice does nothing: at the lowest priority, the background
            # build would wait for its mark as long as the machine is busy)
            for path, text in ((os.path.join(tree, "scripts", "install-deps.sh"), "#!/bin/sh\n"),
                               (os.path.join(tools, "renice"), "#!/bin/sh\n"), (os.path.join(tools, "cmake"), CMAKE),
                               (os.path.join(tools, "stand-in"), STAND_IN)):
                with open(path, "w") as script:
                    script.write(text)
                os.chmod(path, 0o755)
            environment = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], TMPDIR=scratch,
                               MARKS=marks, STAND_IN=os.path.join(tools, "stand-in"), BLOCKED_BUILD=blocked)
            environment.pop("MARK", None)
            with open(os.path.join(scratch, "output"), "w+") as output:
                run = subprocess.Popen([os.path.join(tree, ".ci", "run")], env=environment, stdout=output,
                                       stderr=subprocess.STDOUT, process_group=0, preexec_fn=default_signals)
                survivors = []
                try:
                    # Each awaited step marked, and past its start: a shell
                    # that takes SIGINT on its way to exec would lose it.
                    deadline = time.monotonic() + MARKS_BOUND
                    while not all(blocking(os.path.join(marks, name)) for name in awaited):
                        self.assertIsNone(run.poll(), "the script ended before every step it started marked")
                        self.assertLess(time.monotonic(), deadline, f"no marks {awaited} in {MARKS_BOUND} s")
                        time.sleep(0.05)
                    marked = {}
                    for name in os.listdir(marks):
                        if name.startswith("."):  # a mark being written
                            continue
                        with open(os.path.join(marks, name)) as mark:
                            marked[name] = mark.read().split()
                    os.killpg(run.pid, number)
                    try:
                        status = run.wait(END_BOUND)
                    except subprocess.TimeoutExpired:
                        status = None
                    if not reap(END_BOUND):
                        survivors = children()
                finally:
                    if run.poll() is None:
                        os.killpg(run.pid, signal.SIGKILL)
                        run.wait()
                    # What outlived the script, ended one generation at a
                    # time: a survivor's children become this process's.
                    for _ in range(10):
                        left = children()
                        for pid, _ in left:
                            try:
                                os.kill(pid, signal.SIGKILL)
                            except ProcessLookupError:
                                pass
                        if reap(END_BOUND):
                            break
                output.seek(0)
                shown = output.read()
            self.assertEqual(survivors, [], f"went on after the script ended (marked: {marked}); it printed:\n{shown}")
            # An interrupt that the process bash waited for took and
            # exited on (a fixture script's Python does) is one bash takes
            # as handled: CI then fails on that step instead.
            ended = status == -number or (number == signal.SIGINT and status not in (0, None))
            self.assertTrue(ended, f"the script ended with {status}, not by the signal; it printed:\n{shown}")

    def test_signals_end_every_process_started(self):
        # (the tree whose build blocks, the marks awaited)
        cases = [
            ("build-ci", ["build build-ci"]),
            ("build-release", ["build build-release", "ssf_fuzz_seeds"]),
        ]
        for blocked, awaited in cases:
            for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                with self.subTest(blocked=blocked, signal=number.name):
                    self.run_case(blocked, awaited, number)


if __name__ == "__main__":
    CI_RUN = os.path.abspath(sys.argv.pop(1))
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("prctl(PR_SET_CHILD_SUBREAPER): " + os.strerror(ctypes.get_errno()))
    unittest.main()
