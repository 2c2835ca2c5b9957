#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demonstration use
# (strace holds a command at a system call in a test of races).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  g++ cmake make python3 libssl-dev openssl libengine-gost-openssl \
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev pkgconf strace >/dev/null
