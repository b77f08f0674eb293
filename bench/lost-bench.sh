#!/usr/bin/env bash
# Times the lost-partition search of a whole disk and counts the bytes it
# reads, beside dd reading as many bytes sequentially from the same disk.
#
#   bench/lost-bench.sh [BUILD_DIR]      (default: build)
#
# The disk is a sparse image of a little over 64 GiB (a few MiB of real
# space) with lost ntfs-3g volumes far apart (tests/fixtures/scenarios/
# lost-bench.sh). It is built once and kept in $QUORVANE_BENCH_CACHE
# (default ~/.cache/quorvane-bench).
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_setup lost-bench "a minute or so" "${1:-}"

export QUORVANE_DISKS="$image" QT_QPA_PLATFORM=offscreen
# The physical-disk row follows the partition rows.
row=$(( $("$cli" disks | grep -c '^disk' || true) ))

ms_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }

start=$(date +%s.%N)
QUORVANE_LOST_SEARCH_STATS=1 "$cli" scan "$row" > "$cache/lost-bench.tree" 2> "$cache/lost-bench.err" \
  || { cat "$cache/lost-bench.err" >&2; exit 1; }
whole=$(ms_since "$start")
stats=$(grep '^lost-partition search:' "$cache/lost-bench.err")
ms=$(sed -E 's/.*: ([0-9]+) ms.*/\1/' <<< "$stats")
bytes=$(sed -E 's/.*, ([0-9]+) bytes read.*/\1/' <<< "$stats")
found=$(sed -E 's/.*, ([0-9]+) partitions.*/\1/' <<< "$stats")

dd_start=$(date +%s.%N)
dd if="$image" of=/dev/null bs=1M count="$bytes" iflag=count_bytes status=none
dd_ms=$(ms_since "$dd_start")

printf 'disk:              %s (%d GiB apparent, %d MiB real)\n' "$image" \
  $(( $(stat -c %s "$image") >> 30 )) $(( $(stat -c %b "$image") * $(stat -c %B "$image") >> 20 ))
printf 'partitions found:  %s, rows kept: %s\n' "$found" "$(grep -c $'\t寻\t' "$cache/lost-bench.tree" || true)"
printf 'search:            %s ms\n' "$ms"
printf 'bytes read:        %s (%s MiB)\n' "$bytes" $(( bytes >> 20 ))
printf 'dd, same bytes:    %s ms\n' "$dd_ms"
printf 'whole scan:        %s ms (quorvane-cli scan: start, search, trees, output)\n' "$whole"
