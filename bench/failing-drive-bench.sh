#!/usr/bin/env bash
# What bad sectors cost: quorvane-cli scan 0 --expand and copy 0 of a volume
# whose MFT has 1 % of its sectors bad (every 100th, spread over the whole
# MFT; each failing read takes DELAY seconds, as a dying drive takes its
# time), beside the same commands on a sound drive served the same way (the
# FUSE failing drive with no bad sectors) and directly on the image.
#
#   bench/failing-drive-bench.sh [BUILD_DIR] [SCENARIO] [DELAY]
#       defaults: build, scan-bench (105,000 files), 0.05
#
# For each run: wall time; on the drives served through FUSE also the reads
# per bad sector (all reads of bad sectors / bad sectors), the most reads of
# any one sector and of any bad one, and what the CLI said it could not read.
# The time the bad sectors cost is the failing drive's minus the sound one's.
# The count of unreadable sectors covers the whole command (a copy's scan
# and its copying).
# Needs python3-fusepy and /dev/fuse (tests/fixtures/failing-drive.py) and
# The Sleuth Kit (istat, for where the MFT lies). The volume is built once
# and kept in $QUORVANE_BENCH_CACHE (default ~/.cache/quorvane-bench).
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
scenario=${2:-scan-bench}
delay=${3:-0.05}
bench_setup "$scenario" "several minutes" "${1:-}"
command -v istat >/dev/null || { echo "istat (sleuthkit) is not installed" >&2; exit 1; }
[ -w /dev/fuse ] || { echo "/dev/fuse is missing or may not be used here" >&2; exit 1; }

work=$(mktemp -d "$cache/failing-drive-bench.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then
    fusermount -u "$work/mnt" 2>/dev/null || fusermount3 -u "$work/mnt" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen

calc() { awk "BEGIN { print $* }"; }

# The MFT's sectors in the image (partition at sector 2048), in MFT order:
# the clusters istat lists for record 0's $DATA, as far as its size goes
# (istat may list one more).
cluster_sectors=$(( $(fsstat -o 2048 "$image" | awk -F': ' '/^Cluster Size:/ { print $2 }') / 512 ))
istat -o 2048 "$image" 0 |
  awk -v cs="$cluster_sectors" '
    /^Type: / {
      inside = index($0, "Type: $DATA (128-") == 1
      if (inside) { match($0, /size: [0-9]+/); left = int((substr($0, RSTART + 6, RLENGTH - 6) + 511) / 512) }
      next
    }
    inside && NF == 0 { inside = 0 }
    inside { for (i = 1; i <= NF; i++) for (s = 0; s < cs && left > 0; s++) { print 2048 + $i * cs + s; left-- } }' \
  > "$work/mft-sectors"
mft_sectors=$(wc -l < "$work/mft-sectors")
# Every 100th of them, from the middle of the first hundred on.
awk 'NR % 100 == 50' "$work/mft-sectors" > "$work/bad-sectors"
bad_count=$(wc -l < "$work/bad-sectors")
: > "$work/no-bad-sectors"

# serve BAD_LIST [DELAY]: the image through the failing drive at $work/mnt.
serve() {
  mkdir -p "$work/mnt"
  local extra=()
  [ -n "${2:-}" ] && extra=(--delay "$2")
  /usr/bin/python3 "$root/tests/fixtures/failing-drive.py" "$image" "$work/mnt" --bad-file "$1" \
    "${extra[@]}" --exit-with-parent 2> "$work/server.err" &
  server=$!
  local i
  for (( i = 0; i < 200; i++ )); do
    [ -e "$work/mnt/disk.img" ] && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  echo "the failing drive did not mount:" >&2
  cat "$work/server.err" >&2
  exit 1
}
unserve() {
  fusermount -u "$work/mnt" 2>/dev/null || fusermount3 -u "$work/mnt"
  wait "$server" || true
  server=
}

# run DISK COMMAND...: one timed run of quorvane-cli on DISK; sets $took
# and $said (the count of sectors the CLI could not read, 0 when it
# said none). Exit status 2 (unreadable sectors) is expected here.
run() {
  local disk=$1 start end status=0
  shift
  rm -rf "$work/copy"
  start=$(date +%s.%N)
  QUORVANE_DISKS="$disk" "$cli" "$@" > "$work/out" 2> "$work/err" || status=$?
  end=$(date +%s.%N)
  if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
    echo "quorvane-cli $* failed ($status):" >&2
    cat "$work/err" >&2
    exit 1
  fi
  took=$(calc "$end - $start")
  said=$(sed -n 's/^quorvane-cli: \([0-9]*\) sectors could not be read.*/\1/p' "$work/err")
  said=${said:-0}
}

# The read counts of the last run on the served drive: reads of bad sectors
# per bad sector, most reads of any sector, of a bad one. Then reset.
reads() {
  awk 'FILENAME == ARGV[1] { bad[$1] = 1; n++; next }
       { if ($2 > most) most = $2; if ($1 in bad) { sum += $2; if ($2 > worst) worst = $2 } }
       END { printf "%6.2f %5d %5d", n ? sum / n : 0, most, worst }' "$work/$1" "$work/mnt/reads"
  echo 0 > "$work/mnt/reset"
}

commands=("scan 0 --expand" "copy 0 $work/copy")
declare -A direct sound sound_most sound_said
for c in "${commands[@]}"; do
  # shellcheck disable=SC2086
  run "$image" $c
  direct[$c]=$took
done

printf 'volume:       %s\n' "$image"
printf 'MFT:          %d sectors; bad: %d of them (every 100th), %s s per failing read\n' \
  "$mft_sectors" "$bad_count" "$delay"
printf 'CLI:          %s\n\n' "$cli"
printf '  %-14s %11s  %10s %10s %10s %12s\n' "" "wall" "reads/bad" "max reads" "max reads" "unreadable"
printf '  %-14s %11s  %10s %10s %10s %12s\n' "" "" "sector" "any sector" "bad sector" "(CLI says)"

serve "$work/no-bad-sectors"
for c in "${commands[@]}"; do
  # shellcheck disable=SC2086
  run "$work/mnt/disk.img" $c
  sound[$c]=$took
  read -r _ most _ <<<"$(reads no-bad-sectors)"
  sound_most[$c]=$most
  sound_said[$c]=$said
done
unserve

serve "$work/bad-sectors" "$delay"
for c in "${commands[@]}"; do
  # shellcheck disable=SC2086
  run "$work/mnt/disk.img" $c
  read -r per most worst <<<"$(reads bad-sectors)"
  lost=$(calc "$took - ${sound[$c]}")
  printf '%s\n' "quorvane-cli ${c/$work\/copy/DEST}"
  printf '  %-14s %9.2f s\n' "image" "${direct[$c]}"
  printf '  %-14s %9.2f s  %10s %10s %10s %12s\n' "sound drive" "${sound[$c]}" - "${sound_most[$c]}" - \
    "${sound_said[$c]}"
  printf '  %-14s %9.2f s  %10s %10s %10s %12s\n' "failing drive" "$took" "$per" "$most" "$worst" "$said"
  printf '  %-14s %9.2f s  (%.1f ms per bad sector)\n\n' "lost to bad" "$lost" "$(calc "$lost * 1000 / $bad_count")"
done
unserve
