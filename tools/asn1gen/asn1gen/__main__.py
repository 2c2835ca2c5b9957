"""Command line: python3 -m asn1gen --out-dir DIR [--search-path DIR ...] MODULE.asn

Generates `<Module>.h`, `<Module>.cpp` and `<Module>Copy.cpp` for the module
in MODULE.asn. Imported modules are read from `<Name>.asn` in the module's own
folder and in every search path; each module's annotations come from the
`.toml` file next to its source, when there is one.

With `--object-sets UNIT MODULE.asn...` it writes `<UNIT>ObjectSets.cpp`
instead: the object sets of the given modules (one link unit), each with the
members that these modules give it.
"""

import argparse
import os
import sys

from .driver import GeneratorError, generate, generate_object_sets


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(prog="asn1gen", description=__doc__.splitlines()[0])
    parser.add_argument("modules", nargs="+", help="the .asn file of the module to generate")
    parser.add_argument("--out-dir", required=True, help="folder for the generated files")
    parser.add_argument("--search-path", action="append", default=[],
                        help="folder with the sources of imported modules (repeatable)")
    parser.add_argument("--object-sets", metavar="UNIT",
                        help="write the object sets of the given modules, one link unit")
    args = parser.parse_intermixed_args(argv)
    if args.object_sets is None and len(args.modules) != 1:
        parser.error("one module at a time, unless --object-sets is given")
    try:
        if args.object_sets is not None:
            written = generate_object_sets(args.modules, args.out_dir, args.search_path, args.object_sets)
        else:
            written = generate(args.modules[0], args.out_dir, args.search_path)
    except GeneratorError as e:
        print(f"asn1gen: {e}", file=sys.stderr)
        return 1
    for path in written:
        print(os.path.relpath(path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
