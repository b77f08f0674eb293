#!/usr/bin/env bash
# Times `quorvane-cli record load` of hostile scan record files made from the
# record of a volume of 205,000 records: its volume line repeated 1,000 times,
# and that line with its extent list repeated 3,000 times, repeated 100
# times (about 40 MB). Each must load or be refused within two seconds.
#
#   bench/record-load-bench.sh [BUILD_DIR]      (default: build)
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_setup deleted-bench "several minutes" "${1:-}"

export QUORVANE_DISKS="$image" QT_QPA_PLATFORM=offscreen
record="$cache/record-bench.dscn"
"$cli" record save 0 "$record" > /dev/null 2>&1
line=$(head -n 1 "$record")
head_part=${line%%!*}
extents=${line#*!}
awk -v l="$line" 'BEGIN { for (i = 0; i < 1000; i++) print l }' > "$cache/record-repeated.dscn"
awk -v h="$head_part" -v e="$extents" 'BEGIN {
  x = ""; for (i = 0; i < 3000; i++) x = x e
  for (i = 0; i < 100; i++) print h "!" x }' > "$cache/record-hostile.dscn"

for file in record-repeated record-hostile; do
  /usr/bin/time -f '%e %M' -o "$cache/record-time.txt" "$cli" record load "$cache/$file.dscn" \
    > /dev/null 2> "$cache/record-load.err" || true
  read -r seconds kib < <(tail -n 1 "$cache/record-time.txt")
  printf '%-16s %6d KiB file  %6.2f s  %5d MiB peak  %s\n' "$file" $(( $(stat -c %s "$cache/$file.dscn") / 1024 )) \
    "$seconds" $(( kib / 1024 )) "$(grep -v XDG_RUNTIME "$cache/record-load.err" | tail -n 1 | cut -c1-90)"
done
