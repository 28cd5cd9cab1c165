# Shared set-up of the project's commands: makes sure the Debian packages
# that the build needs are present. Sourced, not run.
#
# need_packages PKG...: installs what is missing when run as root
# (apt-get install -y), otherwise stops with a message naming the packages.

need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo ">>> installing missing packages: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq || true
        apt-get install -y -qq "${missing[@]}" >/dev/null || {
            echo "ERROR: could not install: ${missing[*]}" >&2
            exit 1
        }
    else
        echo "ERROR: missing Debian packages: ${missing[*]}" >&2
        echo "       install them with: sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

# The packages every build needs; zlib and muparser are the anchors the
# benchmarks (built with the tests) time the engine's kernels against, and
# only the benchmarks link them.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config liblz4-dev libgtest-dev libgmock-dev libbenchmark-dev
                zlib1g-dev libmuparser-dev)
# Tests use these as independent references (lz4 frames, fixed clocks).
TEST_PACKAGES=(lz4 faketime)

ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
    local dir="$1"
    shift
    mkdir -p "$dir"
    echo ">>> building in $dir"
    if ! { cmake -S "$ROOT_DIR" -B "$dir" -G Ninja "$@" && cmake --build "$dir" --parallel "$(nproc)"; } \
        >"$dir/build.log" 2>&1; then
        tail -n 80 "$dir/build.log"
        echo "ERROR: build failed in $dir (full log: $dir/build.log)" >&2
        return 1
    fi
}
