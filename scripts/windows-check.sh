#!/usr/bin/env bash
# The platform layer's Windows backend, cross-compiled and run under Wine:
# builds the Qt-free platform target and its check program
# (tests/platform/platform_check.cpp) with mingw-w64, writes mounted-devices
# values with Wine's `reg add` in a Wine prefix of its own (in a temporary
# folder, removed afterwards) and runs the checks there. Installs what it
# needs; scripts/test.sh calls it, and it runs alone as well:
#   scripts/windows-check.sh
# QUORVANE_WINDOWS_BUILD names the build folder (default: build-windows).
# Closes with "N passed, N failed" and exits non-zero when a check failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=packages.sh
source "$root/scripts/packages.sh"

ensure_packages cmake make g++-mingw-w64-x86-64 wine64
build="$root/${QUORVANE_WINDOWS_BUILD:-build-windows}"

# Debian's wine64 puts its loader here; a machine with the wine package has
# it on the path as well.
failed_to_start() {
    echo "windows check: $1" >&2
    echo "0 passed, 1 failed"
    exit 1
}

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || true)
[ -n "$wine" ] || failed_to_start "no wine64 found"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo true)

echo "== Windows build of the platform layer (mingw-w64)" >&2
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DQUORVANE_PLATFORM_ONLY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
    failed_to_start "cmake could not configure the Windows build"
cmake --build "$build" -j "$(jobs_for_build)" || failed_to_start "the Windows build failed"
check="$build/platform_check.exe"

export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-wine.XXXXXX")
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

echo "== Wine prefix in $WINEPREFIX" >&2
timeout 180 "$wine" wineboot --init >/dev/null 2>&1 || failed_to_start "wineboot could not make the prefix"

# The mounted-devices values the checks turn into drive letters, as the
# check program names them.
while read -r name data; do
    [ -n "$name" ] || continue
    timeout 60 "$wine" reg add 'HKLM\SYSTEM\MountedDevices' /v "$name" /t REG_BINARY /d "$data" /f >/dev/null ||
        failed_to_start "reg add of $name failed"
done < <(timeout 60 "$wine" "$check" values | tr -d '\r')

echo "== checks under Wine" >&2
status=0
timeout 300 "$wine" "$check" | tr -d '\r' | tee "$build/platform_check.log" || status=$?
if ! tail -n 1 "$build/platform_check.log" | grep -Eq '^[0-9]+ passed, [0-9]+ failed$'; then
    echo "windows check: the check program stopped before its end (status $status)" >&2
    echo "0 passed, 1 failed"
    exit 1
fi
exit "$status"
