#!/usr/bin/env bash
# Writes the example installed deal database with the generator in
# examples/gen, built against the engine library of a build directory.
#
#   bash examples/make_db.sh BUILD_DIR OUT_DIR [YYYYMMDD]
#
# The date (default: today, UTC) decides the update months (that month and
# the one before) and every file time; the same date gives the same
# database byte for byte. examples/db was written with 20190206.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -lt 2 ]; then
    echo "usage: bash examples/make_db.sh BUILD_DIR OUT_DIR [YYYYMMDD]" >&2
    exit 2
fi
BUILD="$1"
OUT="$2"
ASOF="${3:-$(TZ=UTC date +%Y%m%d)}"
LIB="$BUILD/libqelm.a"
SRC="$ROOT/examples/gen/make_example_db.cpp"
GEN="$BUILD/make_example_db"
if [ ! -f "$LIB" ]; then
    echo "ERROR: $LIB not found; build the engine first" >&2
    exit 1
fi
if [ ! -x "$GEN" ] || [ "$GEN" -ot "$SRC" ] || [ "$GEN" -ot "$LIB" ]; then
    g++ -std=c++20 -O1 -Wall -Wextra -I"$ROOT" "$SRC" "$LIB" $(pkg-config --libs liblz4) -pthread -o "$GEN"
fi
rm -rf "$OUT"
"$GEN" "$OUT" "$ASOF"
