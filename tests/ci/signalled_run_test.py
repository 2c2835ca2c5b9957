"""CI's script, ended by a signal in any of its phases, ends every process it
started within 10 seconds, and ends by that signal.

A copy of the script's folder runs in a tree of stand-ins for the tools
and scripts it calls, on PATH or in the tree where it looks for them. Each
passes at once, but a step named in $BLOCK marks that it started (a file
named for it, holding its pid) and runs until it is ended. Once the marks
a case waits for are there and each is the sleep it ends in, the test
sends the signal: SIGTERM, SIGINT or SIGHUP to the script's process or to
its process group, or SIGKILL to its group. The stand-in of the test
command starts what tests start: a test's program, and processes in a
process group and in a session of their own (the first deaf to SIGTERM,
SIGINT and SIGHUP), as the PIN-entry program and a test on a terminal are.
Every process of a run carries a variable of that run's own in its
environment, so none it started can hide from the look for them, wherever
it went.

Usage: signalled_run_test.py CI_RUN [TEST...]
"""

import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

CI_RUN = None  # the script under test, from the command line

# How long a stand-in may take to mark, which decides nothing but a
# failure that would otherwise hold the test; and how long after the
# signal the script and all it started must have ended.
MARKS_BOUND = 120
END_BOUND = 10

# A step that runs until it is ended, once its mark is in place whole.
BLOCKING = """#!/bin/bash
echo "$$" > "$MARKS/.$1" && mv "$MARKS/.$1" "$MARKS/$1"
exec sleep 600
"""

# step NAME: blocks where NAME is in $BLOCK, else passes.
STEP = """#!/bin/bash
case ",$BLOCK," in *",$1,"*) exec blocking "$1" ;; esac
"""

# cmake as the script calls it: its builds make the stand-ins of the
# programs they build (the first two fuzz programs started block in the
# fuzz runs), and its install those of the installed tree.
CMAKE = """#!/bin/bash
case "$1 $2" in
  "--build build-ci")
    step build
    mkdir -p build-ci/bin
    for target in ssf_fuzz_seeds asn1rt_fuzz x509_fuzz cms_fuzz cmp_fuzz validation_fuzz http_reply_fuzz \\
        ssf_verify_fuzz ssf_develope_fuzz ssf_addsign_fuzz ssf_digest_fuzz; do
      printf '#!/bin/bash\\n' > "build-ci/bin/$target"
      case $target in
        ssf_fuzz_seeds|asn1rt_fuzz) printf 'case ",$BLOCK," in *,fuzz,*) exec blocking %s ;; esac\\n' "$target" \\
          >> "build-ci/bin/$target" ;;
      esac
      chmod +x "build-ci/bin/$target"
    done ;;
  "--build build-release")
    step release-build
    mkdir -p build-release/bin
    printf '#!/bin/sh\\n' > build-release/bin/ssf_bench
    chmod +x build-release/bin/ssf_bench ;;
  "--install build-release")
    step install
    mkdir -p "$4/include" "$4/bin" "$4/lib"
    printf '#!/bin/sh\\n' > "$4/bin/ssfhost"
    chmod +x "$4/bin/ssfhost" ;;
esac
"""

# The test command: a test's program in the script's process group, and
# what tests start in a process group and a session of their own.
TEST_COMMAND = """#!/bin/bash
case ",$BLOCK," in *,tests,*) ;; *) exit "${TESTS_STATUS:-0}" ;; esac
(trap - INT; exec blocking "test program") &
setsid blocking "own session" &
python3 -c 'import os, signal, sys
os.setpgid(0, 0)
for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(number, signal.SIG_IGN)
os.execvp("blocking", ["blocking", "own group"])' &
wait
"""

# The compiler: a program built prints the date the script checks.
CXX = """#!/bin/bash
while [ $# -gt 0 ]; do
  if [ "$1" = -o ]; then printf '#!/bin/sh\\necho 20240229235959.999999Z\\n' > "$2" && chmod +x "$2"; fi
  shift
done
"""

FIXTURES = """import os, sys
os.makedirs(sys.argv[1], exist_ok=True)
for name in ("made.der", "made.ber", "ts_made.der", "ocsp_made.der", "seed_made.der"):
    open(os.path.join(sys.argv[1], name), "w").close()
"""

PASSES = "#!/bin/sh\n"


def stand_ins(tools, tree):
    """The stand-ins' paths, each with its text."""
    made = {os.path.join(tools, name): text for name, text in (
        ("blocking", BLOCKING), ("step", STEP), ("cmake", CMAKE), ("c++", CXX), ("renice", PASSES),
        ("pkg-config", PASSES),
        # (all fuzz runs start at once, the two that block among them)
        ("nproc", "#!/bin/sh\necho 16\n"))}
    made.update({os.path.join(tree, name): text for name, text in (
        ("scripts/install-deps.sh", "#!/bin/sh\nexec step dependencies\n"), ("scripts/test.sh", TEST_COMMAND),
        ("scripts/check_runpath.py", ""), ("examples/demo.sh", PASSES))})
    for suite in ("x509", "cms", "cmp", "validation"):
        made[os.path.join(tree, "tests", suite, "fixtures", "make_fixtures.py")] = FIXTURES
    return made


def left(variable):
    """The pids of the processes with `variable` in their environment (which
    one that has ended, a zombie, no longer has)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environment:
                if variable in environment.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:  # it ended
            pass
    return found


def described(pids):
    """Each process of `pids` that is still there, a line each."""
    lines = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            lines.append(f"{pid} (state {fields[0]}, parent {fields[1]}, group {fields[2]}, session {fields[3]}): "
                         f"{command}")
        except (OSError, IndexError):
            pass
    return "\n".join(lines)


def marked(mark):
    """Whether the step of `mark` has marked and become the sleep it ends in."""
    try:
        with open(mark) as text:
            pid = text.read().strip()
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip() == "sleep"
    except FileNotFoundError:
        return False


def run(block, awaited, signalled, to_group, tests_status=0, end_release_build=False):
    """Runs a copy of the script in a tree of stand-ins, blocking the steps
    of `block`; once the marks `awaited` are there, sends it `signalled` (if
    any), to its group or to its process alone, or with `end_release_build`
    ends the background Release build from outside, as the kernel's OOM
    killer would: SIGKILL to the build's shell and to the step it runs. Its
    exit status (None: it did not end in time), the processes of its run
    left when the script and they should have ended, and what it printed."""
    with tempfile.TemporaryDirectory() as scratch:
        tree = os.path.join(scratch, "tree")
        tools = os.path.join(scratch, "tools")
        marks = os.path.join(scratch, "marks")
        shutil.copytree(os.path.dirname(CI_RUN), os.path.join(tree, ".ci"))
        os.makedirs(marks)
        for path, text in stand_ins(tools, tree).items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as made:
                made.write(text)
            os.chmod(path, 0o755)
        # The interpreter of this test, which starts at once: one found on
        # PATH may be a wrapper that takes a second to start.
        os.symlink(sys.executable, os.path.join(tools, "python3"))
        token = f"CI_SIGNALLED_RUN={uuid.uuid4().hex}"
        name, value = token.split("=")
        environment = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], TMPDIR=scratch, MARKS=marks,
                           BLOCK=",".join(block), TESTS_STATUS=str(tests_status), **{name: value})
        variable = token.encode()
        status, survivors = None, ""
        with open(os.path.join(scratch, "output"), "w+") as output:
            script = subprocess.Popen([os.path.join(tree, ".ci", "run")], env=environment, stdout=output,
                                      stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, process_group=0)
            try:
                deadline = time.monotonic() + MARKS_BOUND
                while not all(marked(os.path.join(marks, mark)) for mark in awaited):
                    if script.poll() is not None or time.monotonic() > deadline:
                        raise AssertionError(f"not all of {awaited} marked")
                    time.sleep(0.02)
                if signalled is not None:
                    (os.killpg if to_group else os.kill)(script.pid, signalled)
                    deadline = time.monotonic() + END_BOUND
                if end_release_build:
                    with open(os.path.join(tree, "build-logs", "Release build.pid")) as named:
                        shell = int(named.read().split()[0])
                    with open(os.path.join(marks, "release-build")) as mark:
                        step = int(mark.read().strip())
                    for pid in (shell, step):
                        os.kill(pid, signal.SIGKILL)
                    deadline = time.monotonic() + END_BOUND
                try:
                    status = script.wait(max(deadline - time.monotonic(), 0))
                except subprocess.TimeoutExpired:
                    pass
                if signalled is None and not end_release_build:
                    deadline = time.monotonic() + END_BOUND
                while (survivors := left(variable)) and time.monotonic() < deadline:
                    time.sleep(0.05)
                survivors = described(survivors)
            except AssertionError as failure:
                survivors = f"(the run failed before the signal: {failure})"
            finally:
                # What is left of the run, ended whatever the case found.
                for _ in range(100):
                    pids = left(variable)
                    if not pids:
                        break
                    for pid in pids:
                        try:
                            os.kill(pid, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
                    time.sleep(0.05)
                if script.poll() is None:
                    script.wait()
            output.seek(0)
            return status, survivors, output.read()


# The phases, each by the steps blocked in it and the marks awaited: the
# Release build goes on in the background during the fuzz runs and the
# tests.
PHASES = {
    "dependencies": (["dependencies"], ["dependencies"]),
    "build": (["build"], ["build"]),
    "fuzz_runs": (["fuzz", "release-build"], ["ssf_fuzz_seeds", "asn1rt_fuzz", "release-build"]),
    "tests": (["tests", "release-build"], ["test program", "own group", "own session", "release-build"]),
    "release_install": (["install"], ["install"]),
}
SIGNALS = [(number, to_group) for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
           for to_group in (False, True)] + [(signal.SIGKILL, True)]
PHASE_LINES = ["dependencies", "build", "fuzz runs", "tests", "Release build", "Release install and demo"]


class SignalledRun(unittest.TestCase):
    """A test for each phase (test_PHASE), which CTest runs beside the others."""

    maxDiff = None

    def signalled_in(self, phase):
        with concurrent.futures.ThreadPoolExecutor(len(SIGNALS)) as pool:
            results = pool.map(lambda case: run(*PHASES[phase], *case), SIGNALS)
            for (number, to_group), (status, survivors, shown) in zip(SIGNALS, results):
                with self.subTest(signal=number.name, to="its group" if to_group else "its process"):
                    self.assertEqual(survivors, "", f"left running; it printed:\n{shown}")
                    self.assertEqual(status, -number, f"it did not end by the signal; it printed:\n{shown}")

    def test_passes_and_fails_as_it_did(self):
        # (the test command's status, the script's; a failure while the
        # Release build goes on)
        cases = [(0, 0), (3, 3)]
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            results = pool.map(lambda case: run(["release-build"] if case[0] else [], [], None, False, case[0]), cases)
        for (tests_status, expected), (status, survivors, shown) in zip(cases, results):
            with self.subTest(tests_status=tests_status):
                self.assertEqual((status, survivors), (expected, ""), shown)
                lines = [line.split(":")[0][len("phase "):] for line in shown.splitlines()
                         if line.startswith("phase ")]
                self.assertEqual(lines, PHASE_LINES[:3] if tests_status else PHASE_LINES, shown)
                if not tests_status:
                    self.assertIn("installed tree: ok", shown)

    def test_a_release_build_ended_from_outside_fails_it(self):
        # The build's shell ends without the status it writes as it ends:
        # CI does not wait for it forever, and fails.
        status, survivors, shown = run(["release-build"], ["release-build"], None, False, end_release_build=True)
        self.assertEqual((status, survivors), (1, ""), shown)
        self.assertIn("Release build: ended without a status", shown)


for name in PHASES:
    setattr(SignalledRun, f"test_{name}", lambda self, phase=name: self.signalled_in(phase))


if __name__ == "__main__":
    CI_RUN = os.path.abspath(sys.argv.pop(1))
    # The script gets the dispositions of a caller's, not the test's: a
    # signal ignored on entry is one bash can neither trap nor reset (a
    # signal this process handles is the default in a program it starts).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for number in (signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM):
        signal.signal(number, signal.SIG_DFL)
    unittest.main()
