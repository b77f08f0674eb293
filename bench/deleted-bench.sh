#!/usr/bin/env bash
# Times the scan of a volume with a large MFT, most of it deleted records (the
# live tree, then the deleted-file detection and the recycle-bin repair), and
# its peak memory, beside The Sleuth Kit's fls listing the same deleted files.
#
#   bench/deleted-bench.sh [BUILD_DIR]      (default: build)
#
# The volume (tests/fixtures/scenarios/deleted-bench.sh: 205,000 files in 250
# folders, about 135,000 of them and 50 folders deleted) is built once and
# kept in $QUORVANE_BENCH_CACHE (default ~/.cache/quorvane-bench).
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_setup deleted-bench "several minutes" "${1:-}"

export QUORVANE_DISKS="$image" QT_QPA_PLATFORM=offscreen
# GNU time's report: elapsed wall clock and maximum resident set size.
measure() {
  local out=$1; shift
  /usr/bin/time -f '%e %M' -o "$cache/time.txt" "$@" > "$out" 2> "$cache/deleted-bench.err" \
    || { cat "$cache/deleted-bench.err" >&2; exit 1; }
  read -r seconds kib < "$cache/time.txt"
  printf '%8.2f s  %7d MiB' "$seconds" $(( kib / 1024 ))
}

tree="$cache/deleted-bench.tree"
scan=$(measure "$tree" "$cli" scan 0)
fls_out="$cache/deleted-bench.fls"
fls=$(measure "$fls_out" fls -r -d -p -o 2048 "$image")

records=$(istat -o 2048 "$image" 0 |
  awk '/^Type: \$DATA/ && !n { for (i = 1; i < NF; i++) if ($i == "size:") n = int($(i + 1) / 1024) } END { print n }')
printf 'volume:           %s (MFT of about %s records)\n' "$image" "$records"
printf 'rows:             %s deleted-files branch, %s lost-path branch, %s in all\n' \
  "$(grep -c $'^删除过的文件/' "$tree" || true)" "$(grep -c $'^丢失路径的目录/' "$tree" || true)" "$(wc -l < "$tree")"
printf 'fls deleted rows: %s\n' "$(grep -c ' \* ' "$fls_out" || true)"
printf 'quorvane-cli scan 0 (tree + detection): %s\n' "$scan"
printf 'fls -r -d -p:                           %s\n' "$fls"
