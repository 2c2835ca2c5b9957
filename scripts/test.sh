#!/usr/bin/env bash
# Runs the whole test suite of a configured and built tree.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR"
fi
cmake --build "$BUILD_DIR" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# A tree configured without the tests has none: that is a failure, not a pass.
# One test more at once than there are cores: a few tests spend most of their
# time waiting out a limit (a program that never exits, a report that nobody
# reads), and a core should not stand idle while they wait. CTest starts the
# longest of them first (their COST, tests/CMakeLists.txt).
ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j"$(($(nproc) + 1))"
