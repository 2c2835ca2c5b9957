#!/usr/bin/env python3
"""Runs a command as the root of a new user namespace whose maps are chosen.

    in_user_namespace.py [--mount] MAP COMMAND [ARGUMENT...]

MAP is written as the namespace's uid_map and gid_map alike: ranges of
"INSIDE OUTSIDE COUNT" separated by commas, one of them mapping the id 0
("0 100000 65536" as a rootless container has it, "0 0 1" as root's
unshare -r), and the command runs as the namespace's root, the account the
map makes of 0, as a container's first process does. setgroups is denied
first, as unshare -r does; an account other than root may map its own ids
alone. MAP "unwritten" writes no map: the command runs as the account that
started it, in a namespace that maps no id at all. --mount gives the
command a mount namespace of its own too, owned by the new user namespace,
so nothing it mounts is seen outside.

The command takes this process's place (its pid stays the one the caller
started), as unshare(1) runs it: the maps are written by a child left in
the namespace this started in, since only a process there may write them.
The exit code is the command's; where the namespace could not be made (the
system or a filter refuses unshare, user.max_user_namespaces is reached,
the maps are refused) it is CANNOT_MAKE (77), kept for that alone, with the
reason on standard error: a test skips on it, naming the reason, where its
commands never exit so.
"""
import ctypes
import os
import sys

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
CANNOT_MAKE = 77


def write_maps(pid, ranges):
    """Writes the maps of the process pid; whether the kernel took them."""
    texts = [("setgroups", "deny"), ("uid_map", ranges), ("gid_map", ranges)]
    try:
        for name, text in texts:
            fd = os.open("/proc/%d/%s" % (pid, name), os.O_WRONLY)
            try:
                # The kernel takes a map in one write only.
                os.write(fd, text.encode())
            finally:
                os.close(fd)
    except OSError as error:
        print("in_user_namespace.py: %s" % error, file=sys.stderr)
        return False
    return True


def start_writer(ranges):
    """A child that writes this process's maps once told it unshared: its
    pid, and the pipe end to tell it by (a byte, or closed for never)."""
    target = os.getpid()
    told, tell = os.pipe()
    writer = os.fork()
    if writer == 0:
        os.close(tell)
        unshared = os.read(told, 1) == b"u"
        os._exit(0 if unshared and write_maps(target, ranges) else 1)
    os.close(told)
    return writer, tell


def main():
    arguments = sys.argv[1:]
    flags = CLONE_NEWUSER
    if arguments[:1] == ["--mount"]:
        flags |= CLONE_NEWNS
        arguments = arguments[1:]
    if len(arguments) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    mapping, command = arguments[0], arguments[1:]
    writer = None
    if mapping != "unwritten":
        writer, tell = start_writer("\n".join(line.strip() for line in mapping.split(",")) + "\n")
    libc = ctypes.CDLL(None, use_errno=True)
    unshared = libc.unshare(flags) == 0
    if not unshared:
        print("in_user_namespace.py: unshare: %s" % os.strerror(ctypes.get_errno()), file=sys.stderr)
    if writer is not None:
        if unshared:
            os.write(tell, b"u")
        os.close(tell)
        _, status = os.waitpid(writer, 0)
        unshared = unshared and os.waitstatus_to_exitcode(status) == 0
    if not unshared:
        return CANNOT_MAKE
    if writer is not None:
        os.setresgid(0, 0, 0)
        os.setresuid(0, 0, 0)
    os.execvp(command[0], command)


if __name__ == "__main__":
    sys.exit(main())
