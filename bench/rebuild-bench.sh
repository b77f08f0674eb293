#!/usr/bin/env bash
# Rebuilding a volume whose MFT map is lost, against a plain scan of the
# sound volume: on the benchmark volume of more than 1,000,000 records, a
# copy whose MFT's first extent and $MFTMirr are zeroed is scanned (the
# records are then found where they lie, in one sweep over the volume) with
# every folder loaded (quorvane-cli scan 0 --expand), and the sound volume
# the same way. Prints wall and processor time, peak memory, the records
# the rebuild found and the ratio of the times.
#
#   bench/rebuild-bench.sh [BUILD_DIR]      (default: build)
#
# The volume (tests/fixtures/scenarios/million-bench.sh) and its damaged
# copy are kept in $QUORVANE_BENCH_CACHE (default ~/.cache/quorvane-bench).
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

export QT_QPA_PLATFORM=offscreen
bench_setup million-bench "several minutes" "${1:-}"
damaged="$cache/million-bench-lost-map.img"
if [ ! -f "$damaged" ]; then
  echo "making $damaged (once)..." >&2
  cp --reflink=auto "$image" "$damaged.part"
  # The boot sector gives the cluster size and where the MFT and its mirror
  # start; istat the MFT's runs, of which the first is zeroed.
  python3 - "$damaged.part" <<'PY'
import struct, subprocess, sys
path = sys.argv[1]
base = 2048 * 512
with open(path, 'r+b') as f:
    f.seek(base)
    boot = f.read(512)
    cluster = struct.unpack_from('<H', boot, 11)[0] * boot[13]
    mft, mirror = struct.unpack_from('<QQ', boot, 0x30)
    listing = subprocess.run(['istat', '-o', '2048', path, '0'], capture_output=True, text=True, check=True).stdout
    clusters = [int(c) for c in listing.split('Type: $DATA')[1].split('Type:')[0].split('\n', 1)[1].split()]
    first = 1
    while first < len(clusters) and clusters[first] == clusters[first - 1] + 1:
        first += 1
    f.seek(base + mft * cluster)
    f.write(bytes(first * cluster))
    f.seek(base + mirror * cluster)
    f.write(bytes(max(cluster, 4096)))
    print(f'zeroed the MFT\'s first extent ({first} clusters, {first * cluster // 1024} records) and $MFTMirr',
          file=sys.stderr)
PY
  mv "$damaged.part" "$damaged"
fi

measure() {
  local label=$1 disk=$2
  QUORVANE_DISKS="$disk" /usr/bin/time -f '%e %U %S %M' -o "$cache/rebuild-time.txt" \
    "$cli" scan 0 --expand > "$cache/$label.tree" 2> "$cache/rebuild-bench.err" \
    || { cat "$cache/rebuild-bench.err" >&2; exit 1; }
  read -r seconds user system kib < "$cache/rebuild-time.txt"
  awk -v l="$label" -v s="$seconds" -v u="$user" -v y="$system" -v k="$kib" -v r="$(wc -l < "$cache/$label.tree")" \
    'BEGIN { printf "%-10s %8.2fs wall %8.2fs cpu %7d MiB peak %10d rows\n", l, s, u + y, k / 1024, r }'
  echo "$seconds"
}

sound=$(measure sound "$image" | tee /dev/stderr | tail -1)
rebuilt=$(measure rebuilt "$damaged" | tee /dev/stderr | tail -1)
awk -v a="$sound" -v b="$rebuilt" 'BEGIN { printf "rebuild / plain scan: %.2f (at most 2 wanted)\n", b / a }'
