#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the example host
# against the freshly built provider.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

HOST=build/bin/ssfhost
LIB=build/lib/libvelmora.so
echo "== provider version"
"$HOST" --lib "$LIB" version
echo "== properties"
"$HOST" --lib "$LIB" properties
echo "== the provider's trace (level 8 to standard error)"
ORTANE_TRACE=8 "$HOST" --lib "$LIB" properties >/dev/null
