#!/usr/bin/env bash
# The platform libraries export their documented interface only: every
# symbol a library defines for the dynamic linker is a C function of the
# platform's public headers (no C++ names, no internal helpers), and every
# function the headers declare for a library is exported by one of them.
#   exports_test.sh <public header folder> <library>...
set -euo pipefail
headers=$1
shift
status=0
for library in "$@"; do
  count=0
  for symbol in $(nm -D --defined-only "$library" | awk '{ print $3 }'); do
    count=$((count + 1))
    if ! grep -rqw -- "$symbol" "$headers"; then
      echo "$(basename "$library") exports $symbol, which no public header declares"
      status=1
    fi
  done
  if [ "$count" -eq 0 ]; then
    echo "$(basename "$library") exports nothing"
    status=1
  fi
done
exported=$(for library in "$@"; do nm -D --defined-only "$library" | awk '{ print $3 }'; done)
# Declarations begin a line with the library's API macro; the function's
# name stands before the first parenthesis.
for name in $(grep -rhoE '^[A-Z]+_API [^(]*\(' "$headers" | sed -E 's/.*[^A-Za-z_0-9]([A-Za-z_][A-Za-z_0-9]*)\($/\1/'); do
  if ! grep -qxF -- "$name" <<<"$exported"; then
    echo "$name is declared in the public headers but no library exports it"
    status=1
  fi
done
exit $status
