#!/usr/bin/env bash
# What the shadow copies cost, on the Windows-made volume with two of them
# (tests/fixtures/vss/vsstest.qcow2, converted once with qemu-img):
#   - listing each snapshot (`scan N --expand` of its row) beside listing the
#     live volume without shadow copies (the same volume with its shadow-copy
#     header cleared): a snapshot should cost no more than twice the live scan;
#   - the branch "卷影副本中的文件" (the live scan with the header minus the
#     live scan without it) beside the scans it needs (the live volume's and
#     each snapshot's): it should cost no more than those.
# Each figure is the best of RUNS runs (default 5), in milliseconds.
#
#   bench/vss-bench.sh [BUILD_DIR]    (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cli="$build/quorvane-cli"
[ -x "$cli" ] || { echo "no quorvane-cli in $build (build it first)" >&2; exit 1; }
runs=${RUNS:-5}
cache=${QUORVANE_BENCH_CACHE:-$HOME/.cache/quorvane-bench}
mkdir -p "$cache"
image="$cache/vsstest.raw"
plain="$cache/vsstest-without-shadow-copies.raw"
if [ ! -f "$image" ]; then
  qemu-img convert -O raw "$root/tests/fixtures/vss/vsstest.qcow2" "$image.part"
  mv "$image.part" "$image"
fi
if [ ! -f "$plain" ]; then
  cp --sparse=always "$image" "$plain.part"
  # The header's identifier at byte 0x1E00: without it the volume has none.
  dd if=/dev/zero of="$plain.part" bs=1 seek=$((0x1E00)) count=16 conv=notrunc status=none
  mv "$plain.part" "$plain"
fi
export QT_QPA_PLATFORM=offscreen

# best_ms IMAGE ARGS...: the best wall time of $runs runs, in ms.
best_ms() {
  local img=$1 best="" start end ms
  shift
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    QUORVANE_DISKS="$img" "$cli" "$@" > /dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

rows=$(QUORVANE_DISKS="$image" "$cli" disks | grep -c '卷影副本 ' || true)
live=$(best_ms "$plain" scan 0 --expand)
with=$(best_ms "$image" scan 0 --expand)
printf '%-44s %6d ms\n' "live volume, no shadow copies" "$live"
needed=$live
for n in $(seq "$rows"); do
  t=$(best_ms "$image" scan "$n" --expand)
  needed=$(( needed + t ))
  printf '%-44s %6d ms  (%s x the live scan)\n' "snapshot $n listed" "$t" \
    "$(awk -v a="$t" -v b="$live" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done
branch=$(( with - live ))
printf '%-44s %6d ms\n' "live volume with the branch" "$with"
printf '%-44s %6d ms  (the scans it needs: %d ms)\n' "the branch alone" "$branch" "$needed"
