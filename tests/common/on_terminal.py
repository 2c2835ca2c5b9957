#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and acts at each of its prompts.

    on_terminal.py STEP... -- COMMAND [ARGUMENT...]

A prompt is output on the terminal that ends in ":" or ": ". The steps are
taken in order, each at a prompt:

  TEXT      typed with a line end; the next step waits for the next prompt.
  ^X        the control key X (^C, ^Z, ^\\) pressed alone, without a line end;
            the next step waits for the next prompt.
  SIGNAME   the signal (SIGTERM, SIGHUP, ...) sent with kill to the
            terminal's foreground process group; the prompt stays, so the
            next step follows at once.
  @TEXT     nothing typed, and not shown: the steps wait until the terminal
            has shown TEXT, and the next one waits for a prompt after it;
            a prompt before it is passed over.

What the terminal showed is written to standard output, with each step
shown as <STEP> where it was taken (so a test sees whether the terminal
echoed a typed answer); the exit code is the command's. Every wait ends: a
command that stops talking for 30 seconds is killed.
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


def signal_of(step):
    if not step.startswith("SIG"):
        return None
    try:
        return signal.Signals[step]
    except KeyError:
        return None


def take(step, fd):
    """Takes a step at a prompt; whether it answered the prompt."""
    number = signal_of(step)
    if number is not None:
        os.killpg(os.tcgetpgrp(fd), number)
        return False
    if len(step) == 2 and step[0] == "^":
        os.write(fd, bytes([ord(step[1].upper()) ^ 0x40]))
    else:
        os.write(fd, step.encode() + b"\n")
    return True


def main():
    arguments = sys.argv[1:]
    split = arguments.index("--")
    steps, command = arguments[:split], arguments[split + 1:]
    pid, fd = pty.fork()
    if pid == 0:
        # Python ignores these for itself; the command gets them as a shell
        # would give them.
        for number in (signal.SIGPIPE, signal.SIGXFSZ):
            signal.signal(number, signal.SIG_DFL)
        os.execv(command[0], command)
    shown = b""
    since_answer = b""  # the output since the last answer, where a prompt is looked for
    pending = list(steps)
    while True:
        while pending:
            step = pending[0]
            if step.startswith("@"):
                text = step[1:].encode()
                at = since_answer.find(text)
                if at < 0:
                    break
                since_answer = since_answer[at + len(text):]
            elif since_answer.rstrip(b" ").endswith(b":"):
                shown += b"<" + step.encode() + b">"
                if take(step, fd):
                    since_answer = b""
            else:
                break
            pending.pop(0)
        chunk = read_some(fd)
        if chunk is None:
            os.kill(pid, signal.SIGKILL)
            shown += b"\n[no output for %d seconds: killed]\n" % QUIET_SECONDS
            break
        if not chunk:
            break
        shown += chunk
        since_answer += chunk
    _, status = os.waitpid(pid, 0)
    sys.stdout.write(shown.decode(errors="replace"))
    sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)


if __name__ == "__main__":
    main()
