#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: once in a
# plain build, once under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the platform layer's Windows backend under Wine
# (scripts/windows-check.sh), then runs each fuzz target for a short time and
# starts the window offscreen to see that it stays up.
#   scripts/test.sh
# QUORVANE_BUILD names the first build folder (default: build-test); the
# sanitizer build goes beside it with "-sanitize" appended.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=packages.sh
source "$root/scripts/packages.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
jobs=$(jobs_for_build)
build="$root/${QUORVANE_BUILD:-build-test}"

build_and_test() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -DQUORVANE_TESTS=ON "$@"
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

# Both builds share the fixture images (real ntfs-3g volumes that take a
# while to write); they are keyed by the version of the fixture scripts.
export QUORVANE_FIXTURE_CACHE="${QUORVANE_FIXTURE_CACHE:-$build/shared-fixtures}"
mkdir -p "$QUORVANE_FIXTURE_CACHE"

echo "== plain build" >&2
build_and_test "$build" -DQUORVANE_SANITIZE=OFF
echo "== sanitizer build" >&2
build_and_test "$build-sanitize" -DQUORVANE_SANITIZE=ON

# The Windows backend of the platform layer, cross-compiled and run under Wine.
echo "== Windows check" >&2
QUORVANE_WINDOWS_BUILD="${QUORVANE_BUILD:-build-test}-windows" bash "$root/scripts/windows-check.sh"

# The parsers' fuzz targets, briefly, from seeds cut out of a real volume.
echo "== fuzz targets" >&2
seeds=("$QUORVANE_FIXTURE_CACHE"/*/populated.img)
QUORVANE_FUZZ_IMAGE="${seeds[0]}" bash "$root/fuzz/run-fuzzers.sh" "${QUORVANE_FUZZ_SECONDS:-15}" "$build-fuzz"

echo "== offscreen start of the window" >&2
status=0
(cd "$build" && QT_QPA_PLATFORM=offscreen timeout 5 ./quorvane) || status=$?
if [ "$status" -ne 124 ]; then
    echo "the window did not stay up (exit status $status)" >&2
    exit 1
fi
echo "all tests passed" >&2
