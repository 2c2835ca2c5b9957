"""Command line: python3 -m asn1gen --out-dir DIR [--search-path DIR ...] MODULE.asn

Generates `<Module>.h`, `<Module>.cpp` and `<Module>Copy.cpp` for the module
in MODULE.asn. Imported modules are read from `<Name>.asn` in the module's own
folder and in every search path; each module's annotations come from the
`.toml` file next to its source, when there is one.
"""

import argparse
import os
import sys

from .driver import GeneratorError, generate


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="asn1gen", description=__doc__.splitlines()[0])
    parser.add_argument("module", help="the .asn file of the module to generate")
    parser.add_argument("--out-dir", required=True, help="folder for the generated files")
    parser.add_argument("--search-path", action="append", default=[],
                        help="folder with the sources of imported modules (repeatable)")
    args = parser.parse_args(argv)
    try:
        written = generate(args.module, args.out_dir, args.search_path)
    except GeneratorError as e:
        print(f"asn1gen: {e}", file=sys.stderr)
        return 1
    for path in written:
        print(os.path.relpath(path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
