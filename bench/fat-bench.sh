#!/usr/bin/env bash
# The scan of a FAT32 volume of 100,000 files (fixture fat-bench: 100
# folders of 1,000 files with long names, 1,000 of them deleted) against
# The Sleuth Kit's listing of the same volume, `fls -r -p` (live and
# deleted entries, every folder). Prints both times and their ratio, for
# the scan as it is done (the root listed, every folder read for deleted
# files) and with every folder's rows made (--expand).
#
# exFAT is not measured: no exFAT volume of that size can be written here
# (mkfs.exfat makes empty ones, and no exFAT driver runs without a block
# device); the line says so.
#
#   bench/fat-bench.sh [BUILD_DIR]    (default: build)
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_setup fat-bench "some seconds" "${1:-}"
command -v fls >/dev/null || { echo "fls is missing: apt-get install sleuthkit" >&2; exit 1; }
export QUORVANE_DISKS="$image" QT_QPA_PLATFORM=offscreen

seconds() {  # seconds COMMAND...: the best of three runs, in seconds
  local best="" t0 t1 t
  for _ in 1 2 3; do
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

rows=$("$cli" scan 0 --expand | wc -l)
listed=$(fls -r -p -f fat "$image" | wc -l)
tsk=$(seconds fls -r -p -f fat "$image")
scan=$(seconds "$cli" scan 0)
expand=$(seconds "$cli" scan 0 --expand)
printf 'FAT32, %d rows (fls lists %d entries)\n' "$rows" "$listed"
printf '  fls -r -p:            %6.2f s\n' "$tsk"
printf '  scan 0:               %6.2f s  ratio %.2f\n' "$scan" "$(awk -v a="$scan" -v b="$tsk" 'BEGIN { print a / b }')"
printf '  scan 0 --expand:      %6.2f s  ratio %.2f\n' "$expand" "$(awk -v a="$expand" -v b="$tsk" 'BEGIN { print a / b }')"
echo "exFAT: not measured (no exFAT volume of 100,000 files can be written here)"
