#!/usr/bin/env bash
# Peak memory per MFT record of `quorvane-cli scan 0 --expand` (the live
# tree with every folder loaded, then the deleted files), on a volume of
# about 205,000 records and on one of more than 1,000,000: the figure must
# stay flat as the volume grows, and the time grow no faster than the
# record count. The program's base (Qt, the empty session) is included.
#
#   bench/scan-memory-bench.sh [BUILD_DIR]      (default: build)
#
# The volumes (tests/fixtures/scenarios/deleted-bench.sh and
# million-bench.sh) are built once and kept in $QUORVANE_BENCH_CACHE
# (default ~/.cache/quorvane-bench).
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

export QT_QPA_PLATFORM=offscreen
# Records in the volume's MFT: its $DATA size over 1024 bytes a record.
mft_records() {
  istat -o 2048 "$1" 0 |
    awk '/^Type: \$DATA/ && !n { for (i = 1; i < NF; i++) if ($i == "size:") n = int($(i + 1) / 1024) } END { print n }'
}

printf '%-14s %10s %9s %9s %10s %12s %12s\n' volume records wall cpu peak 'B/record' 'us/record'
for scenario in deleted-bench million-bench; do
  bench_setup "$scenario" "several minutes" "${1:-}"
  records=$(mft_records "$image")
  QUORVANE_DISKS="$image" /usr/bin/time -f '%e %U %S %M' -o "$cache/memory-time.txt" \
    "$cli" scan 0 --expand > "$cache/$scenario.tree" 2> "$cache/memory-bench.err" \
    || { cat "$cache/memory-bench.err" >&2; exit 1; }
  read -r seconds user system kib < "$cache/memory-time.txt"
  awk -v v="$scenario" -v r="$records" -v s="$seconds" -v u="$user" -v y="$system" -v k="$kib" 'BEGIN {
    printf "%-14s %10d %8.2fs %8.2fs %7d MiB %12.0f %12.2f\n", v, r, s, u + y, k / 1024, k * 1024 / r, (u + y) * 1e6 / r }'
done
