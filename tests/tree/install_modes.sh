#!/usr/bin/env bash
# Installs the build tree BUILD into a new prefix under umask 000: no folder
# or file installed may be writable by group or others, or they could
# replace the libraries or programs of the installation.
# Usage: install_modes.sh CMAKE BUILD
set -euo pipefail
cmake=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
(umask 000 && "$cmake" --install "$build" --prefix "$prefix" >/dev/null)
[ -n "$(find "$prefix" -name libvelmora.so)" ] || { echo "nothing was installed into $prefix"; exit 1; }
# Links have no mode of their own: what they lead to is checked.
open=$(find "$prefix" ! -type l -perm /022 -printf '%M %p\n')
if [ -n "$open" ]; then
  echo "installed under umask 000, writable by group or others:"
  echo "$open"
  exit 1
fi
echo "$(find "$prefix" ! -type l | wc -l) installed folders and files, none writable by group or others"
