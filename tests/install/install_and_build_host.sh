#!/bin/bash
# Installs the built engine into a temporary prefix and builds the small C
# host program against it twice: with pkg-config (qelm.pc) and with CMake
# (find_package(qelm) -> qelm::qelm). Each host must run and print the
# library's version.
# Usage: install_and_build_host.sh <build dir> <this directory> <C compiler>
set -euo pipefail
build=$1
here=$2
cc=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/qelm.h include/engine/runtime/qelm_types.h bin/vaultchk; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
lib=$(find "$prefix" -name libqelm.a | head -n 1)
pc=$(find "$prefix" -name qelm.pc | head -n 1)
[ -n "$lib" ] && [ -n "$pc" ] || { echo "libqelm.a or qelm.pc not installed"; exit 1; }

# 1. pkg-config
export PKG_CONFIG_PATH=$(dirname "$pc")
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/host_pc" "$here/host.c" $(pkg-config --cflags --libs qelm)
out=$("$work/host_pc")
[ "$out" = "qelm 3.4e" ] || { echo "pkg-config host printed: $out"; exit 1; }

# 2. find_package
cmake -S "$here" -B "$work/host_build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/host_build" >/dev/null
out=$("$work/host_build/host")
[ "$out" = "qelm 3.4e" ] || { echo "CMake host printed: $out"; exit 1; }
echo "installed engine serves a C host both ways"
