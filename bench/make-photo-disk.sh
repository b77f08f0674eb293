#!/usr/bin/env bash
# A user's photo and document disk after years of churn, with its MFT and
# MFT mirror zeroed, for the deep-scan benchmark:
#
#   bench/make-photo-disk.sh SIZE_MIB SEED OUT.img NTFS_FIXTURE_TOOL
#
# OUT.img: an MBR disk with one NTFS partition (4 KiB clusters) at sector
# 2048 of SIZE_MIB MiB, filled by bench/photo_disk.py through libntfs-3g
# (the ntfs-fixture tool); then every cluster of $MFT and $MFTMirr is
# zeroed. Beside it, OUT.img.d/: photo.tsv (the truth: path, size, MD5,
# pieces and state of every file written, taken before the wipe),
# system-runs.tsv (the zeroed runs) and build.log. Same SEED, same image.
set -euo pipefail
size=${1:?size in MiB} seed=${2:?seed} out=${3:?output image} tool=${4:?ntfs-fixture tool}
here=$(cd "$(dirname "$0")" && pwd)
fixtures="$here/../tests/fixtures"
export NTFS_FIXTURE_TOOL=$tool
# shellcheck source=../tests/fixtures/lib.sh
source "$fixtures/lib.sh"
# shellcheck source=../tests/fixtures/scenarios/carve-files.bash
source "$fixtures/scenarios/carve-files.bash"

# The volume, the disk made of it and the files of one batch are on the
# disk at once at the peak.
need=$(( size * 2 + 1024 ))
avail=$(( $(df --output=avail -k "$(dirname "$out")" | tail -1) / 1024 ))
if [ "$avail" -lt "$need" ]; then
  echo "make-photo-disk: $avail MiB free beside $out, $need MiB needed" >&2
  exit 1
fi

meta="$out.d"
rm -rf "$meta" "$out.part"
mkdir -p "$meta"
vol="$out.vol"
work="$out.work"
rm -rf "$work"
mkdir -p "$work"
# mkntfs stamps the system files with this machine's clock: it runs on a
# stopped clock of its own (libfaketime), as the sessions that fill it do.
TZ=UTC FAKETIME="2012-02-01 00:00:00" LD_PRELOAD=$(dpkg -L libfaketime | grep 'libfaketime.so.1$') \
  make_ntfs "$vol" "$size" -c 4096 -L Photos
python3 "$here/photo_disk.py" "$tool" "$vol" "$seed" "$work" "$meta/photo.tsv" 2> >(tee "$meta/build.log" >&2)
system_runs "$vol" >"$meta/system-runs.tsv"
while IFS=$'\t' read -r record first clusters; do
  [ "${record:0:1}" = "#" ] && continue
  dd if=/dev/zero of="$vol" bs=4096 seek="$first" count="$clusters" conv=notrunc status=none
done <"$meta/system-runs.tsv"
disk_with_volume "$out.part" "$vol"
# sfdisk makes up the disk's identifier: one from the seed instead.
patch_bytes "$out.part" $((0x1B8)) "$(le_hex $(( (seed * 2654435761 + 1) & 0xFFFFFFFF )) 4)"
rm -rf "$vol" "$work"
mv -f "$out.part" "$out"
