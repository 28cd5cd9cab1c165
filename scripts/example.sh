#!/usr/bin/env bash
# The main job: builds the engine and its tool, installs them, builds the
# example host programs (examples/run_deal.c, examples/run_loss_deal.c)
# against the installed engine and runs them on the example deals, then
# runs the tool on the shipped example database.
#
#   bash scripts/example.sh [CPR] [problems]
#
# CPR: the example deal's prepayment rate in percent (default 6).
# problems: the tool also checks a damaged copy of the database
# (examples/run.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
CPR=6
if [ $# -gt 0 ] && [[ "$1" =~ ^([0-9]+([.][0-9]*)?|[.][0-9]+)$ ]]; then
    CPR="$1"
    shift
fi
if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ "$1" != "problems" ]; }; then
    echo "usage: bash scripts/example.sh [CPR] [problems]" >&2
    exit 2
fi
need_packages "${BUILD_PACKAGES[@]}"
BUILD="${BUILD_DIR:-$ROOT_DIR/build}"
configure_and_build "$BUILD"

# The example host program, built as a host builds it: against the
# installed engine through find_package(qelm).
PREFIX="$BUILD/install"
HOST="$BUILD/example-host"
echo ">>> installing into $PREFIX and building the example host in $HOST"
if ! { cmake --install "$BUILD" --prefix "$PREFIX" &&
       cmake -S "$ROOT_DIR/examples" -B "$HOST" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" &&
       cmake --build "$HOST"; } >"$BUILD/example-host.log" 2>&1; then
    tail -n 40 "$BUILD/example-host.log"
    echo "ERROR: the example host did not build (full log: $BUILD/example-host.log)" >&2
    exit 1
fi
echo "=== The example deal at CPR $CPR% (examples/deal)"
"$HOST/run_deal" "$CPR" "$ROOT_DIR/examples/deal"
echo
echo "=== The second example deal: losses, a class tree and a floater on the host's index path (examples/lossfloat)"
"$HOST/run_loss_deal" "$ROOT_DIR/examples/lossfloat"
echo

if [ -x "$BUILD/vaultchk" ] && [ -d "$ROOT_DIR/examples/db" ]; then
    exec bash "$ROOT_DIR/examples/run.sh" "$BUILD/vaultchk" "$@"
fi
# Until the tool lands: the test binaries' self-check.
"$BUILD/sys_tests" --gtest_brief=1
