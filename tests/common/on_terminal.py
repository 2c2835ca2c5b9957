#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and types an answer at each prompt.

    on_terminal.py ANSWER... -- COMMAND [ARGUMENT...]

Each ANSWER is typed, with a line end, once the command's output on the
terminal ends in ":" or ": " (a prompt). What the terminal showed is written
to standard output, with each answer typed shown as <ANSWER> where it went
(so a test sees whether the terminal echoed it); the exit code is the
command's. Every wait ends: a command that stops talking for 30 seconds is
killed.
"""
import os
import pty
import select
import signal
import sys

QUIET_SECONDS = 30


def read_some(fd):
    ready, _, _ = select.select([fd], [], [], QUIET_SECONDS)
    if not ready:
        return None
    try:
        return os.read(fd, 4096)
    except OSError:  # the command closed the terminal
        return b""


def main():
    arguments = sys.argv[1:]
    split = arguments.index("--")
    answers, command = arguments[:split], arguments[split + 1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(command[0], command)
    shown = b""
    pending = list(answers)
    while True:
        if pending and shown.rstrip(b" ").endswith(b":"):
            answer = pending.pop(0).encode()
            shown += b"<" + answer + b">"
            os.write(fd, answer + b"\n")
        chunk = read_some(fd)
        if chunk is None:
            os.kill(pid, signal.SIGKILL)
            shown += b"\n[no output for %d seconds: killed]\n" % QUIET_SECONDS
            break
        if not chunk:
            break
        shown += chunk
    _, status = os.waitpid(pid, 0)
    sys.stdout.write(shown.decode(errors="replace"))
    sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)


if __name__ == "__main__":
    main()
