#!/usr/bin/env bash
# Installs what is missing, builds the window program and starts it.
#   scripts/run.sh
# QUORVANE_DISKS=/path/a.img:/path/b.img opens disk images instead of the
# machine's drives; QUORVANE_BUILD names the build folder (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=packages.sh
source "$root/scripts/packages.sh"

# Arguments would name something to open instead of the machine's drives.
# None is accepted yet; each is added here together with what it opens.
if [ $# -gt 0 ]; then
    echo "usage: scripts/run.sh" >&2
    exit 2
fi

ensure_packages "${BUILD_PACKAGES[@]}"
build="$root/${QUORVANE_BUILD:-build}"
cmake -S "$root" -B "$build" -DQUORVANE_TESTS=OFF
cmake --build "$build" --target quorvane -j "$(jobs_for_build)"

if [ -z "${QUORVANE_DISKS:-}" ] && [ "$(id -u)" -ne 0 ]; then
    echo "Note: reading the machine's drives needs root (sudo), or set QUORVANE_DISKS to disk images." >&2
fi
exec "$build/quorvane"
