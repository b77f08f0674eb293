#!/usr/bin/env bash
# The deep scan beside PhotoRec on the same damaged images, one run of each,
# ours first, image by image:
#   - the carve-volume fixture (33 files of ten formats, some in two or three
#     pieces) with its MFT and MFT mirror zeroed, and with its boot sectors
#     zeroed too;
#   - the Windows XP volume of the JPEG search test (8-jpeg-search.zip in
#     tests/fixtures/windows) with its MFT and MFT mirror zeroed;
#   - a photo and document disk after years of churn (bench/make-photo-disk.sh:
#     camera JPEGs with EXIF thumbnails, PNG, PDF, DOCX/XLSX/ZIP, MP4/MOV,
#     MP3; about a fifth of the files in two or more pieces), MFT and mirror
#     zeroed: 0.5 GiB, and with --big also 8 GiB.
# Per image and tool: the files that came out byte-exact (by MD5 against the
# image's truth, taken before the wipe), split by how many pieces they lie
# in; "known" outputs, byte-exact copies of a file that is not one of the
# image's own (a file deleted on the way that survived whole, a picture
# inside an archive); junk, the outputs that match no file at all; wall and
# processor time, and our processor time over PhotoRec's. Last, both sweep
# 512 MiB of noise: the rate of the sweep itself.
#
#   bench/carve-bench.sh [--big] [--photo-sizes 'MIB...'] [--timeout MINUTES] [--seed N] [BUILD_DIR]
#
# --photo-sizes gives the photo disks' sizes in MiB in place of 512 (an empty
# list for none); --big adds the 8 GiB one.
# Our side is `quorvane-cli carve ROW DEST` (the volume's row; the physical
# disk's row when the boot sectors are gone), stopped after --timeout
# minutes (default 40) and then shown as timed out with how far its sweep
# had come (it says so when stopped). PhotoRec (Debian's testdisk) sweeps the whole
# image, no partition, in paranoid mode. Images and their truth are built
# once and kept in $QUORVANE_BENCH_CACHE (default ~/.cache/quorvane-bench);
# what the tools write goes to a folder of the run's own there, removed once
# counted.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

sizes=(512) timeout_minutes=40 seed=34 build_dir=
while [ $# -gt 0 ]; do
  case $1 in
    --big) sizes+=(8192) ;;
    --photo-sizes) read -r -a sizes <<<"${2?--photo-sizes takes a list of MiB}"; shift ;;
    --timeout) timeout_minutes=${2:?--timeout takes minutes}; shift ;;
    --seed) seed=${2:?--seed takes a number}; shift ;;
    -*) echo "usage: $0 [--big] [--photo-sizes 'MIB...'] [--timeout MINUTES] [--seed N] [BUILD_DIR]" >&2; exit 64 ;;
    *) build_dir=$1 ;;
  esac
  shift
done

timeout_seconds=$(awk -v m="$timeout_minutes" 'BEGIN { s = int(m * 60); print (s > 0 ? s : 1) }')
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../scripts/packages.sh
source "$here/../scripts/packages.sh"
ensure_packages "${BENCH_PACKAGES[@]}"

bench_setup carve-volume "a few seconds" "$build_dir"
export QT_QPA_PLATFORM=offscreen
# A folder of this run's own: the cache is shared with other runs, which
# may be going on at the same time.
work=$(mktemp -d "$cache/carve-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# ---- the images --------------------------------------------------------

# zero_system_runs IMAGE RUNS CLUSTER_BYTES FIRST_SECTOR: zeroes the runs
# of system-runs.tsv (clusters of the volume at FIRST_SECTOR).
zero_system_runs() {
  local record first clusters
  while IFS=$'\t' read -r record first clusters; do
    [ "${record:0:1}" = "#" ] && continue
    dd if=/dev/zero of="$1" bs="$3" seek=$(( $4 * 512 / $3 + first )) count="$clusters" conv=notrunc status=none
  done <"$2"
}

# The carve-volume fixture, damaged two ways: MFT and mirror zeroed (and
# with "boot" its boot sector and the backup in the volume's last sector).
volume_sector=2048
volume_sectors=$(( 80 * 2048 ))
carve_damaged() {
  cp "$image" "$1"
  zero_system_runs "$1" "$image.d/system-runs.tsv" 4096 "$volume_sector"
  if [ "${2:-}" = boot ]; then
    dd if=/dev/zero of="$1" bs=512 seek="$volume_sector" count=1 conv=notrunc status=none
    dd if=/dev/zero of="$1" bs=512 seek=$(( volume_sector + volume_sectors - 1 )) count=1 conv=notrunc status=none
  fi
}

# The JPEG search volume: its truth from The Sleuth Kit on the image as it
# came ("path size md5 pieces" of every file and named stream whose bytes
# lie outside the MFT, deleted ones too; the pictures inside its archives as
# known files), then its $MFT and $MFTMirr zeroed.
dftt_image() {
  local out=$1 zip="$here/../tests/fixtures/windows/8-jpeg-search.zip" intact="$1.intact"
  [ -f "$out" ] && return 0
  [ -f "$zip" ] || { echo "missing $zip" >&2; exit 1; }
  unzip -p "$zip" '*/8-jpeg-search.dd' >"$intact"
  local inner="$work/dftt-inner" type flag address path size sum pieces
  {
    printf '# path\tsize\tmd5\tpieces\tstate\n'
    fls -r -p "$intact" | while IFS=$'\t' read -r type path; do
      case $type in r/r*|-/r*) ;; *) continue ;; esac
      address=${type##* }; address=${address%:}
      case $path in \$*|*/\$*) continue ;; esac
      size=$(icat "$intact" "$address" | wc -c)
      [ "$size" -gt 0 ] || continue
      sum=$(icat "$intact" "$address" | md5sum | cut -d' ' -f1)
      pieces=$(istat "$intact" "${address%%-*}" | awk -v id="(${address#*-})" '
        /^Type: / { data = index($0, id) > 0; if (data && / Resident/) resident = 1; next }
        data { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/) { if (n == 0 || $i != last + 1) runs++; last = $i; n++ } }
        END { print (resident ? 0 : runs ? runs : 1) }')
      # Bytes kept in the MFT record itself went with it: no tool can find them.
      [ "$pieces" -gt 0 ] || continue
      printf '%s\t%s\t%s\t%s\tlive\n' "$path" "$size" "$sum" "$pieces"
      # What its archives hold, by their own tools.
      rm -rf "$inner"; mkdir -p "$inner"
      icat "$intact" "$address" >"$inner/.archive"
      { unzip -qq -o "$inner/.archive" -d "$inner" 2>/dev/null || tar -xzf "$inner/.archive" -C "$inner" 2>/dev/null; } || true
      rm -f "$inner/.archive"
      find "$inner" -type f -print0 | while IFS= read -r -d '' member; do
        printf '%s\t%s\t%s\t-\tinner\n' "$path/${member#"$inner"/}" "$(stat -c %s "$member")" "$(md5sum <"$member" | cut -d' ' -f1)"
      done
    done
  } >"$out.tsv"
  rm -rf "$inner"
  local runs="$out.runs"
  system_runs_of "$intact" >"$runs"
  cp "$intact" "$out.part"
  zero_system_runs "$out.part" "$runs" "$(fsstat "$intact" | awk '/^Cluster Size:/ { print $3 }')" 0
  rm -f "$intact"
  mv "$out.part" "$out"
}

# system_runs_of VOLUME: the runs of $MFT and $MFTMirr, as the fixtures
# record them.
system_runs_of() {
  # shellcheck source=../tests/fixtures/scenarios/carve-files.bash
  source "$here/../tests/fixtures/scenarios/carve-files.bash"
  system_runs "$1"
}

# ---- counting ----------------------------------------------------------

# score TRUTH DIR: "contiguous/of twotofour/of more/of known junk" for the
# files below DIR. TRUTH: "path size md5 pieces [state]" lines; pieces "-"
# marks a known file that is not one of the image's own. A second copy of
# a find is known, not junk: it is right, only twice.
score() {
  find "$2" -type f ! -name '*.log' ! -name '恢复报告.txt' ! -name report.xml -exec md5sum {} + | awk -v truth="$1" '
    function bucket(p) { return p == 1 ? 1 : p <= 4 ? 2 : 3 }
    BEGIN {
      while ((getline line < truth) > 0) {
        if (line ~ /^#/) continue
        split(line, f, "\t")
        if (f[4] == "-") { if (!(f[3] in pieces)) known[f[3]] = 1; continue }
        pieces[f[3]] = f[4]; delete known[f[3]]; of[bucket(f[4])]++
      }
    }
    {
      if (($1 in pieces) && !($1 in seen)) { seen[$1] = 1; got[bucket(pieces[$1])]++ }
      else if (($1 in pieces) || ($1 in known)) k++
      else junk++
    }
    END { printf "%d/%d %d/%d %d/%d %d %d\n", got[1], of[1], got[2], of[2], got[3], of[3], k, junk }'
}

# ---- running -----------------------------------------------------------

row_format='  %-30s %-10s %-10s %-9s %-5s %-5s %8s %8s  %s\n'
# seconds FILE: "wall cpu" from a /usr/bin/time '%e %U %S' file.
seconds() { awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$1"; }

# ours NAME IMAGE ROW: our deep scan and copy, stopped after the timeout;
# sets ours_note (empty, or why the run gave no files).
ours() {
  local name=$1 img=$2 row=$3 timer start child waited status=0
  local out="$work/$name-ours"
  ours_note=
  /usr/bin/time -f '%e %U %S' -o "$work/$name-ours.time" env QUORVANE_DISKS="$img" "$cli" carve "$row" "$out" \
    >"$work/$name-ours.out" 2>"$work/$name-ours.err" &
  timer=$!
  start=$SECONDS
  while kill -0 "$timer" 2>/dev/null; do
    if (( SECONDS - start >= timeout_seconds )); then
      child=$(cat "/proc/$timer/task/$timer/children" 2>/dev/null || true)
      child=${child%% *}
      ours_note="timed out after $timeout_minutes min"
      if [ -n "$child" ]; then
        kill -TERM "$child" 2>/dev/null || true
        # It stops at its next look at the flag; one that does not within a
        # minute is stopped hard, and said so.
        for (( waited = 0; waited < 60; waited++ )); do kill -0 "$child" 2>/dev/null || break; sleep 1; done
        if kill -0 "$child" 2>/dev/null; then
          kill -KILL "$child" 2>/dev/null || true
          ours_note="$ours_note, did not stop on SIGTERM within a minute: killed"
        fi
      fi
      break
    fi
    sleep 1
  done
  wait "$timer" || status=$?
  # How far it had come, as it says when stopped.
  if [ -n "$ours_note" ]; then
    local at
    at=$(grep -o 'at [0-9.]*% of its area' "$work/$name-ours.err" | tail -1 || true)
    [ -z "$at" ] || ours_note="$ours_note, $at"
  fi
  # 2: done, some finds not whole (they are listed, not counted); 3: none.
  if [ -z "$ours_note" ] && [ "$status" != 0 ] && [ "$status" != 2 ] && [ "$status" != 3 ]; then
    ours_note="exit status $status: $(tail -1 "$work/$name-ours.err")"
  fi
  mkdir -p "$out"
}

# theirs NAME IMAGE: PhotoRec over the whole image.
theirs() {
  local out="$work/$1-photorec"
  mkdir -p "$out"
  # PhotoRec writes its log into the folder it runs in.
  (cd "$out" && /usr/bin/time -f '%e %U %S' -o "$work/$1-photorec.time" \
    photorec /log /d "$out/recup" /cmd "$2" partition_none,options,paranoid,search \
    >"$work/$1-photorec.out" 2>"$work/$1-photorec.err") ||
    { cat "$work/$1-photorec.err" >&2; exit 1; }
}

# compare LABEL IMAGE ROW TRUTH: both tools on one image, then its lines.
compare() {
  local label=$1 img=$2 row=$3 truth=$4 name c g m k j wall cpu pwall pcpu ratio
  name=$(echo "$label" | tr -c 'a-zA-Z0-9\n' - | tr -s - | cut -c1-40)
  ours "$name" "$img" "$row"
  read -r c g m k j <<<"$(score "$truth" "$work/$name-ours")"
  rm -rf "$work/$name-ours"
  theirs "$name" "$img"
  read -r pc pg pm pk pj <<<"$(score "$truth" "$work/$name-photorec")"
  rm -rf "$work/$name-photorec"
  read -r wall cpu <<<"$(seconds "$work/$name-ours.time")"
  read -r pwall pcpu <<<"$(seconds "$work/$name-photorec.time")"
  ratio=$(awk -v a="$cpu" -v b="$pcpu" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  echo "$label"
  if [ -n "$ours_note" ]; then
    printf "$row_format" "quorvane-cli carve $row" - - - - - "$wall" "$cpu" "$ours_note"
  else
    printf "$row_format" "quorvane-cli carve $row" "$c" "$g" "$m" "$k" "$j" "$wall" "$cpu" "$ratio"
  fi
  printf "$row_format" "photorec (paranoid, whole)" "$pc" "$pg" "$pm" "$pk" "$pj" "$pwall" "$pcpu" ""
}

echo "files byte-exact by pieces (found/on the image); known: copies of a file not the image's own, or repeated;"
echo "junk: outputs matching no file; seconds of wall and processor time; ratio: our processor time / PhotoRec's"
printf '%-32s %-10s %-10s %-9s %-5s %-5s %8s %8s  %s\n' "image / tool" contiguous "2-4 pieces" more known junk wall cpu ratio

img="$work/mft.img"
carve_damaged "$img"
compare "carve-volume, MFT and mirror zeroed:" "$img" 0 "$image.d/carve.tsv"
img="$work/noboot.img"
carve_damaged "$img" boot
compare "carve-volume, boot sectors zeroed too:" "$img" 1 "$image.d/carve.tsv"
rm -f "$work"/mft.img "$work"/noboot.img

dftt="$cache/dftt-8-jpeg-search.img"
dftt_image "$dftt"
compare "Windows XP JPEG search volume, MFT and mirror zeroed:" "$dftt" 0 "$dftt.tsv"

for size in "${sizes[@]}"; do
  bench_photo_disk "$size" "$seed"
  compare "photo disk of $size MiB (seed $seed), MFT and mirror zeroed:" "$photo_disk" 0 "$photo_disk.d/photo.tsv"
  printf '  (%s)\n' "$(tail -1 "$photo_disk.d/build.log" | sed 's/^photo disk: //')"
done

# The sweep's own rate, without files to check or put together: 512 MiB of
# noise (where a few candidates still start and fail), every sector a
# candidate; both tools read the image from the page cache.
noise="$cache/carve-noise-seed$seed.img"
[ -f "$noise" ] || "$build/tests/ntfs-fixture" --content $(( 512 << 20 )) "$seed" random >"$noise"
cat "$noise" >/dev/null
driver="$build/quorvane-carve-bench"
echo "512 MiB of noise (outputs):"
if [ -x "$driver" ]; then
  /usr/bin/time -f '%e %U %S' -o "$work/noise-ours.time" "$driver" "$noise" 0 $(( 512 << 11 )) 1 "$work/noise-ours" \
    >/dev/null 2>&1
  read -r wall cpu <<<"$(seconds "$work/noise-ours.time")"
  printf "$row_format" "quorvane (deepScan, step 1)" - - - - "$(find "$work/noise-ours" -type f | wc -l)" "$wall" "$cpu" ""
fi
theirs noise "$noise"
read -r wall cpu <<<"$(seconds "$work/noise-photorec.time")"
printf "$row_format" "photorec (paranoid, whole)" - - - - "$(find "$work/noise-photorec" -type f ! -name '*.log' ! -name report.xml | wc -l)" \
  "$wall" "$cpu" ""
rm -rf "$work/noise-ours" "$work/noise-photorec"
