#!/usr/bin/env bash
# Installs what is missing, builds the window program and starts it.
#   scripts/run.sh          the machine's drives
#   scripts/run.sh demo     a demo disk image (live, deleted and recycled files)
# QUORVANE_DISKS=/path/a.img:/path/b.img opens disk images instead of the
# machine's drives; QUORVANE_BUILD names the build folder (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=packages.sh
source "$root/scripts/packages.sh"

# "demo" opens a disk image of our own instead of the machine's drives: an
# NTFS volume with live, deleted and recycled files, written by the fixture
# builder (ntfs-3g) once and kept in the build folder. Safe to try anything on.
demo=0
if [ $# -eq 1 ] && [ "$1" = demo ]; then
    demo=1
elif [ $# -gt 0 ]; then
    echo "usage: scripts/run.sh [demo]" >&2
    exit 2
fi

build="$root/${QUORVANE_BUILD:-build}"
if [ "$demo" = 1 ]; then
    # The fixture builder is built with the tests.
    ensure_packages "${BUILD_PACKAGES[@]}" libgtest-dev ntfs-3g ntfs-3g-dev fdisk
    cmake -S "$root" -B "$build" -DQUORVANE_TESTS=ON
    cmake --build "$build" --target quorvane ntfs-fixture -j "$(jobs_for_build)"
    image="$build/demo/demo.img"
    if [ ! -f "$image" ]; then
        mkdir -p "$build/demo"
        NTFS_FIXTURE_TOOL="$build/tests/ntfs-fixture" "$root/tests/fixtures/make-fixture.sh" deleted "$image"
    fi
    export QUORVANE_DISKS="$image"
else
    ensure_packages "${BUILD_PACKAGES[@]}"
    cmake -S "$root" -B "$build" -DQUORVANE_TESTS=OFF
    cmake --build "$build" --target quorvane -j "$(jobs_for_build)"
fi

if [ -z "${QUORVANE_DISKS:-}" ] && [ "$(id -u)" -ne 0 ]; then
    echo "Note: reading the machine's drives needs root (sudo), or set QUORVANE_DISKS to disk images." >&2
fi
exec "$build/quorvane"
