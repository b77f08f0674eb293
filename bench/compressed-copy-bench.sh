#!/usr/bin/env bash
# Copy-out throughput of compressed data beside the same bytes uncompressed:
# quorvane-cli copy of a 1 GiB LZNT1-compressed file and of the same 1 GiB
# stored plainly, from one image, each best of three runs. First with the
# image in the page cache (the plain copy then runs at memory speed), then
# read from the disk: before each of those runs the image's cached pages are
# dropped (dd iflag=nocache), as a recovery reads a drive nobody has read
# yet. The ratio is compressed time over plain time; for the cached runs
# also for the copying alone (the scan's time taken off both).
#
#   bench/compressed-copy-bench.sh [BUILD_DIR]      (default: build)
#
# The volume (tests/fixtures/scenarios/exact-compressed-bench.sh) is built
# once and kept in $QUORVANE_BENCH_CACHE (default ~/.cache/quorvane-bench).
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_setup exact-compressed-bench "a few minutes" "${1:-}"
mirror="${image%.img}.d"
work=$(mktemp -d "$cache/compressed-bench-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QUORVANE_DISKS="$image" QT_QPA_PLATFORM=offscreen
cat "$image" > /dev/null

calc() { awk "BEGIN { print $* }"; }
# best PATH [cold]: the shortest of three copies of Bench/PATH, checked
# against the mirror; with "cold" the image's pages are dropped first.
best() {
  local path=$1 best= t start end
  for run in 1 2 3; do
    rm -rf "$work/out"
    if [ "${2:-}" = cold ]; then sync; dd if="$image" iflag=nocache count=0 status=none; fi
    start=$(date +%s.%N)
    "$cli" copy 0 "$work/out" "Bench/$path" > /dev/null 2>> "$work/cli.err"
    end=$(date +%s.%N)
    cmp -s "$work/out/Bench/$path" "$mirror/$path" || { echo "$path: the copy differs from what was written" >&2; exit 1; }
    t=$(calc "$end - $start")
    if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
  done
  echo "$best"
}
bytes=$(stat -c %s "$mirror/Plain/data.bin")
scan=
for run in 1 2 3; do
  t=$(start=$(date +%s.%N); "$cli" scan 0 > /dev/null 2>&1; end=$(date +%s.%N); calc "$end - $start")
  if [ -z "$scan" ] || awk "BEGIN { exit !($t < $scan) }"; then scan=$t; fi
done
plain=$(best Plain/data.bin)
packed=$(best Packed/data.bin)
printf 'in the page cache:\n'
printf 'scan of the volume (in every copy)   %8.2f s\n' "$scan"
printf 'plain      1 GiB                     %8.2f s  %8.1f MiB/s\n' "$plain" "$(calc "$bytes / 1048576 / $plain")"
printf 'compressed 1 GiB (LZNT1)             %8.2f s  %8.1f MiB/s\n' "$packed" "$(calc "$bytes / 1048576 / $packed")"
printf 'compressed / plain                   %8.2f\n' "$(calc "$packed / $plain")"
# The same without the scan that every copy starts with: the copying alone.
printf 'compressed / plain, scan left out    %8.2f\n' "$(calc "($packed - $scan) / ($plain - $scan)")"
coldPlain=$(best Plain/data.bin cold)
coldPacked=$(best Packed/data.bin cold)
printf 'read from the disk:\n'
printf 'plain      1 GiB                     %8.2f s  %8.1f MiB/s\n' "$coldPlain" "$(calc "$bytes / 1048576 / $coldPlain")"
printf 'compressed 1 GiB (LZNT1)             %8.2f s  %8.1f MiB/s\n' "$coldPacked" "$(calc "$bytes / 1048576 / $coldPacked")"
printf 'compressed / plain                   %8.2f\n' "$(calc "$coldPacked / $coldPlain")"
