#!/usr/bin/env bash
# What the deep scan costs beside PhotoRec, and what it gives back, on three
# volumes whose file records are gone ($MFT and $MFTMirr zeroed): the
# carve-volume fixture (files of ten formats, some in two or three pieces),
# carve-pieces (the same files in holes of 16-48 KiB: most in several
# pieces, a JPEG in nine) and the Windows XP JPEG-search volume of the
# shared test data (512-byte clusters, a JPEG in pieces out of drive order,
# JPEGs inside other files). For each tool: files byte-exact (contiguous and
# in pieces, by MD5), other files written, and processor and wall time.
#
#   bench/carve-cost-bench.sh [BUILD_DIR]      (default: build)
#
# Ours is the build's quorvane-carve-bench (the deep scan over the volume,
# by cluster); PhotoRec (Debian's testdisk) sweeps the whole image in
# paranoid mode. The fixtures are built once into $QUORVANE_BENCH_CACHE.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
command -v photorec >/dev/null || { echo "photorec is missing: apt-get install testdisk" >&2; exit 1; }
command -v icat >/dev/null || { echo "icat is missing: apt-get install sleuthkit" >&2; exit 1; }

bench_setup carve-pieces "about ten seconds" "${1:-}"
pieces=$image
bench_setup carve-volume "a few seconds" "${1:-}"
volume=$image
driver="$build/quorvane-carve-bench"
[ -x "$driver" ] || { echo "no quorvane-carve-bench in $build (build it first)" >&2; exit 1; }
work="$cache/carve-cost-bench"
rm -rf "$work"
mkdir -p "$work"

# without_records FIXTURE OUT: the fixture with the runs of $MFT and $MFTMirr
# (system-runs.tsv beside it; volume at sector 2048, 4 KiB clusters) zeroed.
without_records() {
  local record first clusters
  cp "$1" "$2"
  while IFS=$'\t' read -r record first clusters; do
    [ "${record:0:1}" = "#" ] && continue
    dd if=/dev/zero of="$2" bs=4096 seek=$(( 256 + first )) count="$clusters" conv=notrunc status=none
  done <"$1.d/system-runs.tsv"
}

# The XP volume (at sector 0, 512-byte clusters): its manifest from The
# Sleuth Kit before the records go (the pictures, the archives and the
# document holding them, and the JPEG that starts 1,572 bytes into
# misc/file11.dat), then every cluster of $MFT and $MFTMirr zeroed.
xp_volume() {
  local zip=$root/tests/fixtures/windows/8-jpeg-search.zip dd=$work/xp/8-jpeg-search.dd inode
  mkdir -p "$work/xp"
  unzip -q -o -j "$zip" '*.dd' -d "$work/xp"
  printf '# path\tsize\tmd5\tfragments\n' >"$work/xp/carve.tsv"
  for inode in 29 28 32 31 39-128-3 40-128-3 38-128-4 43-128-3 44-128-5 42-128-3; do
    local data frags
    frags=$(istat -r "$dd" "${inode%%-*}" | awk -v want="${inode#*-128-}" '
      /^Type: \$DATA/ { data = ($0 ~ "\\(128-" want "\\)" || want == inode) } data && /Starting address/ { n++ } END { print n + 0 }' inode="$inode")
    [ "$frags" -gt 0 ] || frags=1
    if [ "$inode" = 42-128-3 ]; then
      printf '%s\t-\t%s\t1\n' "file11.dat after 1572 bytes" "$(icat "$dd" "$inode" | tail -c +1573 | md5sum | cut -d' ' -f1)"
    else
      printf '%s\t-\t%s\t%s\n' "inode $inode" "$(icat -r "$dd" "$inode" | md5sum | cut -d' ' -f1)" "$frags"
    fi
  done >>"$work/xp/carve.tsv"
  cp "$dd" "$work/xp.img"
  for record in 0 1; do
    istat -r "$dd" "$record" | awk '/^Type: \$DATA/ { data = 1; next } /^Type: / { data = 0 }
      data && /Starting address/ { gsub(",", ""); print $3, $5 }'
  done | while read -r first count; do
    dd if=/dev/zero of="$work/xp.img" bs=512 seek="$first" count="$count" conv=notrunc status=none
  done
}
xp_volume

# timed NAME COMMAND...: sets $took to "C s cpu  W s wall".
timed() {
  local name=$1 seconds user system; shift
  /usr/bin/time -f '%e %U %S' -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
    { cat "$work/$name.err" >&2; exit 1; }
  read -r seconds user system <"$work/$name.time"
  took=$(printf '%6.2f s cpu %6.2f s wall' "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "$seconds")
}

# score DIR MANIFEST: "contiguous/of  in-pieces/of  other".
score() {
  find "$1" -type f ! -name '*.log' -exec md5sum {} + | awk -v manifest="$2" '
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

printf '%-44s %-10s %-10s %-6s %s\n' "volume / tool" contiguous "in pieces" other time
run() {
  local what=$1 img=$2 manifest=$3 first=$4 end=$5 step=$6 name=$7
  printf '%s\n' "$what:"
  timed "$name-ours" "$driver" "$img" "$first" "$end" "$step" "$work/$name-ours"
  read -r c g o <<<"$(score "$work/$name-ours" "$manifest")"
  printf '  %-42s %-10s %-10s %-6s %s\n' "quorvane (deepScan, step $step)" "$c" "$g" "$o" "$took"
  mkdir -p "$work/$name-photorec"
  (cd "$work/$name-photorec" && timed "$name-photorec" photorec /log /d "$work/$name-photorec/recup" /cmd "$img" \
    partition_none,options,paranoid,search)
  read -r seconds user system <"$work/$name-photorec.time"
  took=$(printf '%6.2f s cpu %6.2f s wall' "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')" "$seconds")
  read -r c g o <<<"$(score "$work/$name-photorec" "$manifest")"
  printf '  %-42s %-10s %-10s %-6s %s\n' "photorec (paranoid, whole image)" "$c" "$g" "$o" "$took"
}
without_records "$volume" "$work/volume.img"
without_records "$pieces" "$work/pieces.img"
run "carve-volume, MFT and mirror zeroed (80 MiB)" "$work/volume.img" "$volume.d/carve.tsv" 2048 $(( 2048 + 80 * 2048 )) 8 volume
run "carve-pieces, MFT and mirror zeroed (128 MiB)" "$work/pieces.img" "$pieces.d/carve.tsv" 2048 $(( 2048 + 128 * 2048 )) 8 pieces
run "Windows XP JPEG search, MFT and mirror zeroed (10 MB)" "$work/xp.img" "$work/xp/carve.tsv" 0 \
  $(( $(stat -c %s "$work/xp.img") / 512 )) 1 xp
