#!/usr/bin/env bash
# Times the scan of a volume of 105,000 live files with every folder loaded
# (quorvane-cli scan ROW --expand) and its peak memory, beside The Sleuth
# Kit's fls listing the same tree; then the same for its twin made for
# 4096-byte sectors (4096-byte MFT records), which should cost the same.
#
#   bench/scan-bench.sh [BUILD_DIR]      (default: build)
#
# The volumes (tests/fixtures/scenarios/scan-bench.sh, scan-bench-s4096.sh)
# are built once and kept in $QUORVANE_BENCH_CACHE (default
# ~/.cache/quorvane-bench).
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

export QT_QPA_PLATFORM=offscreen
# GNU time's report: elapsed wall clock, processor time (user + system: the
# steadier figure on a shared machine) and maximum resident set size.
measure() {
  local out=$1; shift
  /usr/bin/time -f '%e %U %S %M' -o "$cache/scan-time.txt" "$@" > "$out" 2> "$cache/scan-bench.err" \
    || { cat "$cache/scan-bench.err" >&2; exit 1; }
  read -r seconds user system kib < "$cache/scan-time.txt"
  printf '%7.2f s wall  %6.2f s cpu  %5d MiB peak' "$seconds" "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" \
    $(( kib / 1024 ))
}

for scenario in scan-bench scan-bench-s4096; do
  bench_setup "$scenario" "several minutes" "${1:-}"
  tree="$cache/$scenario.tree"
  export QUORVANE_DISKS="$image"
  scan=$(measure "$tree" "$cli" scan 0 --expand)
  fls_out="$cache/$scenario.fls"
  fls=$(measure "$fls_out" fls -r -p -o 2048 "$image")

  live_rows=$(grep -vc $'^删除过的文件\|^丢失路径的目录' "$tree" || true)
  printf 'volume:          %s\n' "$image"
  printf 'tree rows:       %s (volume row and live tree), %s in all\n' "$live_rows" "$(wc -l < "$tree")"
  printf 'fls rows:        %s\n' "$(wc -l < "$fls_out")"
  printf 'quorvane-cli scan 0 --expand: %s\n' "$scan"
  printf 'fls -r -p:                    %s\n' "$fls"
done
