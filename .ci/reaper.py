#!/usr/bin/env python3
"""Runs a command of CI so that all it starts ends with CI, however CI ends.

    reaper.py COMMAND [ARGUMENT...]

A test may start processes in a process group or a session of its own (the
PIN-entry program, a session with a terminal), which a signal to CI's
process group does not reach: SIGKILL to that group ends the test and
leaves them running, for as long as they would have waited for it. So the
command runs in the caller's process group, a child of this process, which
leaves that group first and is the subreaper of all the command starts:
what outlives its parent becomes this process's child. When the command
ends, when the caller ends (a signal to its group ended them both), or
when SIGTERM, SIGINT or SIGHUP comes, every process left beneath this one
is ended: SIGTERM, then SIGKILL after GRACE seconds. This process then ends
as the command did, or by the signal that came.
"""

import ctypes
import os
import select
import signal
import subprocess
import sys
import time

GRACE = 2
PR_SET_CHILD_SUBREAPER = 36
ENDING = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


class Ended(Exception):
    def __init__(self, number):
        super().__init__(number)
        self.number = number


def take_ending_signals(action):
    for number in ENDING:
        signal.signal(number, action)


def ended(number, frame):
    take_ending_signals(signal.SIG_IGN)
    raise Ended(number)


def reap(command, status):
    """Reaps every child that has ended; the command's wait status once it
    has ended, else `status`."""
    while True:
        try:
            pid, code = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return status
        if pid == 0:
            return status
        if pid == command:
            status = code


def left():
    """The processes beneath this one that have not ended."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[0] != "Z":
            children.setdefault(int(fields[1]), []).append(int(entry))
    found, parents = [], [os.getpid()]
    while parents:
        for child in children.get(parents.pop(), []):
            found.append(child)
            parents.append(child)
    return found


def end_all(command, status):
    """Ends every process beneath this one; the command's wait status, as
    `reap` tells it."""
    deadline = time.monotonic() + GRACE
    signalled = set()
    while True:
        status = reap(command, status)
        running = left()
        if not running:
            return status
        late = time.monotonic() > deadline
        for pid in running:
            if late or pid not in signalled:
                for number in (signal.SIGKILL if late else signal.SIGTERM, signal.SIGCONT):
                    try:
                        os.kill(pid, number)
                    except ProcessLookupError:
                        pass
                signalled.add(pid)
        time.sleep(0.05)


def main():
    caller = os.getppid()
    watched = os.pidfd_open(caller)
    if os.getppid() != caller:  # it ended before it was watched
        sys.exit(1)
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("reaper.py: prctl(PR_SET_CHILD_SUBREAPER): " + os.strerror(ctypes.get_errno()))
    group = os.getpgrp()
    os.setpgid(0, 0)
    # A child that ends wakes the wait below, through this pipe.
    woken, wake = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
    signal.set_wakeup_fd(wake)
    signal.signal(signal.SIGCHLD, lambda number, frame: None)
    command, status, number = None, None, None
    try:
        take_ending_signals(ended)
        # (the command gets the dispositions it would have had: those this
        # process handles are the default in it, and those Python ignores
        # are set back; it is reaped below, not by subprocess: the object is
        # held, since one let go reaps a command that has already ended and
        # its status would never come)
        started = subprocess.Popen(sys.argv[1:], process_group=group)
        command = started.pid
        while status is None:
            ready = select.select([watched, woken], [], [])[0]
            if watched in ready:
                break
            try:
                while os.read(woken, 64):
                    pass
            except BlockingIOError:
                pass
            status = reap(command, status)
        take_ending_signals(signal.SIG_IGN)
    except Ended as signalled:
        number = signalled.number
    except OSError as error:  # the command could not start
        take_ending_signals(signal.SIG_IGN)
        print(f"reaper.py: {sys.argv[1]}: {error.strerror}", file=sys.stderr)
        status = 127 << 8
    status = end_all(command, status)
    if number is None and status is not None and os.WIFSIGNALED(status):
        number = os.WTERMSIG(status)
    if number is not None:
        if number != signal.SIGKILL:
            signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
    sys.exit(os.waitstatus_to_exitcode(status) if status is not None else 1)


if __name__ == "__main__":
    main()
