#!/usr/bin/env bash
# Reading a BitLocker volume decrypted: quorvane-cli's image of the row
# beside bdemount (libbde-utils) + dd over the same volume, both writing the
# decrypted volume to a file in the cache; and the scan of the decrypted
# volume (quorvane-cli scan 0 --expand) beside the scan of the same volume
# plain, which it should come within 1.5× of.
#
#   bench/bitlocker-bench.sh [BUILD_DIR]      (default: build)
#
# The volume is the deleted-bench fixture's NTFS volume (1 GiB, 100,000
# files) encrypted with AES-XTS-128 by the test tree's writer
# (quorvane-bitlocker-writer), built once into $QUORVANE_BENCH_CACHE.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_setup deleted-bench "a few minutes" "${1:-}"
export QT_QPA_PLATFORM=offscreen
export QUORVANE_BITLOCKER_PASSWORD=bench-password-1
export QUORVANE_BITLOCKER_RECOVERY=013585-062315-111045-159775-208505-257235-305965-354695
command -v bdemount >/dev/null || { echo "bdemount (libbde-utils) is missing" >&2; exit 1; }

plain=$cache/bitlocker-bench-plain.img
encrypted=$cache/bitlocker-bench.img
if [ ! -f "$encrypted" ]; then
  read -r start count < <(python3 -c '
import struct, sys
d = open(sys.argv[1], "rb").read(512)
print(*struct.unpack_from("<II", d, 0x1be + 8))' "$image")
  dd if="$image" of="$plain" bs=512 skip="$start" count="$count" status=none
  "$build/tests/quorvane-bitlocker-writer" "$plain" 0 $(( count * 512 )) "$encrypted.part" xts
  mv "$encrypted.part" "$encrypted"
fi
bytes=$(stat -c %s "$encrypted")
out=$cache/bitlocker-bench.out
mnt=$(mktemp -d)
trap 'fusermount -u "$mnt" 2>/dev/null || true; rmdir "$mnt"; rm -f "$out" "$out.map"' EXIT

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f MiB/s", b / 1048576 / s }'; }

bdemount -p "$QUORVANE_BITLOCKER_PASSWORD" "$encrypted" "$mnt" >/dev/null
b=$(seconds dd if="$mnt/bde1" of="$out" bs=1M)
b_bytes=$(stat -c %s "$out")
b_sum=$(sha256sum < "$out" | cut -c1-16)
fusermount -u "$mnt"
rm -f "$out" "$out.map"
q=$(QUORVANE_DISKS=$encrypted seconds "$build/quorvane-cli" image 0 "$out")
q_sum=$(head -c "$b_bytes" "$out" | sha256sum | cut -c1-16)
rm -f "$out" "$out.map"

printf 'volume:                      %s (%s bytes, AES-XTS-128)\n' "$encrypted" "$bytes"
printf 'quorvane-cli image 0:        %6s s  %s  (the key made from the password included)\n' "$q" "$(rate "$bytes" "$q")"
printf 'bdemount + dd:               %6s s  %s  (%s bytes: as far as the NTFS volume goes)\n' "$b" "$(rate "$b_bytes" "$b")" "$b_bytes"
printf 'same bytes over that length: %s (%s, %s)\n' "$( [ "$q_sum" = "$b_sum" ] && echo yes || echo NO)" "$q_sum" "$b_sum"

# The best of five runs each, taken in turns: the machine is shared.
best() { sort -n | head -1; }
ps=() es=()
for _ in 1 2 3 4 5; do
  ps+=("$(QUORVANE_DISKS=$plain seconds "$build/quorvane-cli" scan 0 --expand)")
  es+=("$(QUORVANE_DISKS=$encrypted seconds "$build/quorvane-cli" scan 0 --expand)")
done
p=$(printf '%s\n' "${ps[@]}" | best)
e=$(printf '%s\n' "${es[@]}" | best)
printf 'scan 0 --expand, plain:      %6s s  (best of %s)\n' "$p" "${ps[*]}"
printf 'scan 0 --expand, decrypted:  %6s s  (best of %s; %s× the plain scan, the key made from the password included)\n' \
  "$e" "${es[*]}" "$(awk -v a="$e" -v b="$p" 'BEGIN { printf "%.2f", a / b }')"
