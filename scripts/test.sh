#!/usr/bin/env bash
# Builds the engine and runs the whole test suite with ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
BUILD="${BUILD_DIR:-$ROOT_DIR/build}"
configure_and_build "$BUILD" -DENGINE_WERROR=ON
cd "$BUILD"
TZ=UTC ctest --output-on-failure --parallel "$(nproc)" --timeout 300
