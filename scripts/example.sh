#!/usr/bin/env bash
# The main job: builds the engine and its tool, and runs the tool on the
# shipped example data.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
need_packages "${BUILD_PACKAGES[@]}"
BUILD="${BUILD_DIR:-$ROOT_DIR/build}"
configure_and_build "$BUILD"
if [ -x "$BUILD/vaultchk" ] && [ -d "$ROOT_DIR/examples/db" ]; then
    exec bash "$ROOT_DIR/examples/run.sh" "$BUILD/vaultchk" "$@"
fi
# Until the tool lands: the test binaries' self-check.
"$BUILD/sys_tests" --gtest_brief=1
