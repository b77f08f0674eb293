#!/usr/bin/env bash
# The deep scan beside PhotoRec on the same damaged images: the carve-volume
# fixture (33 files of ten formats, some in two or three pieces) with its
# MFT and MFT mirror zeroed, and with its boot sectors zeroed too. For each
# tool: the files that came out byte-exact (by MD5 against the fixture's
# carve.tsv: contiguous and fragmented ones), the other files it wrote, and
# wall and processor time.
#
#   bench/carve-bench.sh [BUILD_DIR]      (default: build)
#
# Our side is `quorvane-cli carve ROW DEST` when the build has the command
# (the volume's row, then the physical disk's row when the boot sectors are
# gone), else the build's quorvane-carve-bench, which runs the same deep
# scan over the same areas (the volume by cluster; the whole disk by
# sector). PhotoRec (Debian's testdisk) sweeps the whole image, no
# partition, in paranoid mode. Last, both sweep 512 MiB of noise: the
# rate of the sweep itself. The fixture is built once and kept in
# $QUORVANE_BENCH_CACHE (default ~/.cache/quorvane-bench).
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
command -v photorec >/dev/null || { echo "photorec is missing: apt-get install testdisk" >&2; exit 1; }

bench_setup carve-volume "a few seconds" "${1:-}"
export QT_QPA_PLATFORM=offscreen
manifest="$image.d/carve.tsv"
work="$cache/carve-bench"
rm -rf "$work"
mkdir -p "$work"

volume_sector=2048
volume_sectors=$(( 80 * 2048 ))
disk_sectors=$(( $(stat -c %s "$image") / 512 ))

# damaged_image OUT [boot]: the fixture with $MFT and $MFTMirr zeroed (and
# with "boot" its boot sector and the backup in the volume's last sector).
damaged_image() {
  local out=$1 record first clusters
  cp "$image" "$out"
  while IFS=$'\t' read -r record first clusters; do
    [ "${record:0:1}" = "#" ] && continue
    dd if=/dev/zero of="$out" bs=4096 seek=$(( volume_sector / 8 + first )) count="$clusters" conv=notrunc status=none
  done <"$image.d/system-runs.tsv"
  if [ "${2:-}" = boot ]; then
    dd if=/dev/zero of="$out" bs=512 seek="$volume_sector" count=1 conv=notrunc status=none
    dd if=/dev/zero of="$out" bs=512 seek=$(( volume_sector + volume_sectors - 1 )) count=1 conv=notrunc status=none
  fi
}

# timed NAME COMMAND...: runs it with its output in $work/NAME.out, and sets
# $took to "W s wall  C s cpu".
timed() {
  local name=$1 seconds user system; shift
  /usr/bin/time -f '%e %U %S' -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
    { cat "$work/$name.err" >&2; exit 1; }
  read -r seconds user system <"$work/$name.time"
  took=$(printf '%6.2f s wall  %6.2f s cpu' "$seconds" "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')")
  echo "$took" >"$work/$name.took"
}

# score DIR: "contiguous/of fragmented/of other" for the files below DIR.
score() {
  find "$1" -type f ! -name '*.log' ! -name '恢复报告.txt' -exec md5sum {} + | awk -v manifest="$manifest" '
    BEGIN {
      while ((getline line < manifest) > 0) {
        if (line ~ /^#/) continue
        split(line, f, "\t"); frag[f[3]] = f[4]
        if (f[4] == 1) contiguous++; else fragmented++
      }
    }
    { if (($1 in frag) && !($1 in seen)) { seen[$1] = 1; if (frag[$1] == 1) c++; else g++ } else other++ }
    END { printf "%d/%d %d/%d %d\n", c, contiguous, g, fragmented, other }'
}

has_carve=0
"$cli" --help 2>&1 | grep -q 'carve ROW' && has_carve=1
driver="$build/quorvane-carve-bench"
[ "$has_carve" = 1 ] || [ -x "$driver" ] || { echo "no quorvane-carve-bench in $build (build it first)" >&2; exit 1; }

printf '%-34s %-10s %-11s %-6s %s\n' "image / tool" contiguous fragmented other time
for variant in mft noboot; do
  img="$work/$variant.img"
  if [ "$variant" = mft ]; then
    damaged_image "$img"
    row=0 first=$volume_sector end=$(( volume_sector + volume_sectors )) step=8
    what="MFT and mirror zeroed"
  else
    damaged_image "$img" boot
    row=1 first=0 end=$disk_sectors step=1
    what="boot sectors zeroed too"
  fi
  ours="$work/$variant-ours"
  if [ "$has_carve" = 1 ]; then
    timed "$variant-ours" env QUORVANE_DISKS="$img" "$cli" carve "$row" "$ours"
    tool="quorvane-cli carve $row"
  else
    timed "$variant-ours" "$driver" "$img" "$first" "$end" "$step" "$ours"
    tool="quorvane (deepScan, step $step)"
  fi
  read -r c g o <<<"$(score "$ours")"
  printf '%-34s %-10s %-11s %-6s %s\n' "$what:" "" "" "" ""
  printf '  %-32s %-10s %-11s %-6s %s\n' "$tool" "$c" "$g" "$o" "$took"
  theirs="$work/$variant-photorec"
  mkdir -p "$theirs"
  # PhotoRec writes its log into the folder it runs in.
  (cd "$theirs" && timed "$variant-photorec" photorec /log /d "$theirs/recup" /cmd "$img" partition_none,options,paranoid,search)
  took=$(cat "$work/$variant-photorec.took")
  read -r c g o <<<"$(score "$theirs")"
  printf '  %-32s %-10s %-11s %-6s %s\n' "photorec (paranoid, whole image)" "$c" "$g" "$o" "$took"
done

# The sweep's own rate, without files to check or put together: 512 MiB of
# noise (where a few candidates still start and fail), every sector a
# candidate; both tools read the image from the page cache.
noise="$cache/carve-noise.img"
[ -f "$noise" ] || head -c $(( 512 << 20 )) /dev/urandom >"$noise"
cat "$noise" >/dev/null
printf '%-34s %-10s %-11s %-6s %s\n' "512 MiB of noise:" "" "" "" ""
if [ -x "$driver" ]; then
  timed noise-ours "$driver" "$noise" 0 $(( 512 << 11 )) 1 "$work/noise-ours"
  printf '  %-32s %-10s %-11s %-6s %s\n' "quorvane (deepScan, step 1)" - - "$(find "$work/noise-ours" -type f | wc -l)" "$took"
fi
mkdir -p "$work/noise-photorec"
(cd "$work/noise-photorec" && timed noise-photorec photorec /log /d "$work/noise-photorec/recup" /cmd "$noise" partition_none,options,paranoid,search)
printf '  %-32s %-10s %-11s %-6s %s\n' "photorec (paranoid, whole image)" - - \
  "$(find "$work/noise-photorec" -type f ! -name '*.log' | wc -l)" "$(cat "$work/noise-photorec.took")"
