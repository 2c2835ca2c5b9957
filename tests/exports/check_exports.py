#!/usr/bin/env python3
"""Compares the dynamic symbols a shared library defines with a list.

Usage: check_exports.py LIBRARY EXPECTED

EXPECTED holds one mangled symbol name a line (after it, a demangled reading
for people; lines starting with # are comments). Every defined dynamic symbol
of LIBRARY must be listed and every listed one must be defined: the exports
are the library's interface, so a change to them is a change to this list.
"""

import subprocess
import sys


def defined_symbols(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def expected_symbols(path):
    with open(path, encoding="utf-8") as listing:
        return {line.split()[0] for line in listing if line.strip() and not line.startswith("#")}


def demangled(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True, text=True).stdout
    return out.splitlines()


def main():
    library, listing = sys.argv[1], sys.argv[2]
    actual = defined_symbols(library)
    expected = expected_symbols(listing)
    unexpected = sorted(actual - expected)
    missing = sorted(expected - actual)
    for title, names in (("exported but not listed", unexpected), ("listed but not exported", missing)):
        if names:
            print(f"{title} ({len(names)}):")
            for name, readable in zip(names, demangled(names)):
                print(f"  {name}  {readable}")
    if unexpected or missing:
        return 1
    print(f"{len(actual)} exported symbols, as listed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
