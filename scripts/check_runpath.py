#!/usr/bin/env python3
"""Checks the run paths of every ELF program and library below a folder.

Usage: check_runpath.py FOLDER...

The dynamic linker looks an empty or relative element of a RUNPATH or RPATH
up from the working folder, so a program started from a folder that another
account can write would load that account's libraries. Every element must
be an absolute path or start with $ORIGIN, the folder of the file itself.
Prints each element at fault with its file and exits 1 when there is one.
"""

import os
import subprocess
import sys

ELF_MAGIC = b"\x7fELF"
LOADED_TYPES = {2, 3}  # ET_EXEC, ET_DYN: the files that have run paths


def loaded_elf_files(folder):
    for directory, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(directory, name)
            try:
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                with open(path, "rb") as file:
                    head = file.read(18)
            except OSError:
                continue  # gone meanwhile, or not ours to read
            if len(head) < 18 or head[:4] != ELF_MAGIC:
                continue
            order = "little" if head[5] == 1 else "big"
            if int.from_bytes(head[16:18], order) in LOADED_TYPES:
                yield path


def run_paths(paths):
    """(file, kind, value) of each RUNPATH and RPATH entry of the files."""
    out = subprocess.run(["readelf", "-d", "-W", *paths], check=True, capture_output=True, text=True).stdout
    path = paths[0]  # readelf names the file only when it reads several
    for line in out.splitlines():
        if line.startswith("File: "):
            path = line[len("File: "):]
        for kind, label in (("RUNPATH", "Library runpath: ["), ("RPATH", "Library rpath: [")):
            if f"({kind})" in line and label in line:
                yield path, kind, line[line.index(label) + len(label):line.rindex("]")]


def element_fault(element):
    if element == "":
        return "an empty element (the working folder)"
    if element.startswith("/"):
        return None
    for origin in ("$ORIGIN", "${ORIGIN}"):
        if element == origin or element.startswith(origin + "/"):
            return None
    return "a relative element (from the working folder)"


def main(folders):
    if not folders:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    files = [path for folder in folders for path in loaded_elf_files(folder)]
    if not files:
        print(f"no ELF program or library below {' '.join(folders)}")
        return 1
    faults = []
    for path, kind, value in run_paths(files):
        for element in value.split(":"):
            fault = element_fault(element)
            if fault:
                faults.append(f"{path}: {kind} [{value}] has {fault}: '{element}'")
    for fault in faults:
        print(fault)
    print(f"{len(files)} ELF files checked, {len(faults)} run path elements at fault")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
