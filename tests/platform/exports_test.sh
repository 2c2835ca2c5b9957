#!/usr/bin/env bash
# The platform libraries export their documented interface only: every
# symbol a library defines for the dynamic linker is a C function of the
# platform's public headers (no C++ names, no internal helpers).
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
exit $status
