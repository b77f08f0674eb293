#!/usr/bin/env bash
# Throughput of copying files out of a volume: quorvane-cli copy beside The
# Sleuth Kit's icat writing the same files from the same image.
#
#   bench/copy-bench.sh [BUILD_DIR]      (default: build)
#
# Two cases: one file of 1 GiB, and 10,000 small files (1 to 16 KiB) in 100
# folders. The volume (tests/fixtures/scenarios/copy-bench.sh) is built once
# and kept in $QUORVANE_BENCH_CACHE (default ~/.cache/quorvane-bench). The
# image is read once before timing, so both tools read from the page cache.
# quorvane-cli copy includes the scan of the volume (listed separately). icat
# copies one file per run: for the small files it is timed on every 50th
# file and its rate applied to all; tsk_recover, The Sleuth Kit's writer of
# whole folders, is shown beside it.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_setup copy-bench "about a minute" "${1:-}"
command -v icat >/dev/null || { echo "icat (sleuthkit) is not installed" >&2; exit 1; }
manifest="${image%.img}.d/manifest.tsv"
work=$(mktemp -d "$cache/copy-bench-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

export QUORVANE_DISKS="$image" QT_QPA_PLATFORM=offscreen
cat "$image" > /dev/null

calc() { awk "BEGIN { print $* }"; }
seconds() {  # seconds COMMAND...: wall-clock seconds of one run
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>> "$work/tools.err"
  end=$(date +%s.%N)
  calc "$end - $start"
}
rate() { printf '%8.2f s  %8.1f MiB/s' "$1" "$(calc "$2 / 1048576 / $1")"; }

big_record=$(awk -F'\t' '$1 == "big/one-gib.bin" { print $4 }' "$manifest")
big_bytes=$(awk -F'\t' '$1 == "big/one-gib.bin" { print $2 }' "$manifest")
small_bytes=$(awk -F'\t' '$1 ~ /^small\/.*\.bin$/ { s += $2 } END { print s }' "$manifest")
small_count=$(awk -F'\t' '$1 ~ /^small\/.*\.bin$/ { n++ } END { print n }' "$manifest")

scan=$(seconds "$cli" scan 0)

ours_big=$(seconds "$cli" copy 0 "$work/ours-big" Bench/big/one-gib.bin)
icat_big=$(seconds sh -c "icat -o 2048 '$image' $big_record > '$work/icat-one-gib.bin'")
cmp -s "$work/ours-big/Bench/big/one-gib.bin" "$work/icat-one-gib.bin" || { echo "the 1 GiB copies differ" >&2; exit 1; }
rm -rf "$work/ours-big" "$work/icat-one-gib.bin"

ours_small=$(seconds "$cli" copy 0 "$work/ours-small" Bench/small)
written=$(find "$work/ours-small/Bench/small" -type f | wc -l)
# icat costs a process and a volume open per file: it is timed on every
# 50th file and its rate applied to all of them.
awk -F'\t' '$1 ~ /^small\/.*\.bin$/ && n++ % 50 == 0 { print $4 "\t" $2 "\t" $1 }' "$manifest" > "$work/sample.list"
sample_count=$(wc -l < "$work/sample.list")
mkdir -p "$work/icat-sample"
icat_sample=$(seconds sh -c "while IFS=\$(printf '\t') read -r rec size path; do
  icat -o 2048 '$image' \"\$rec\" > \"$work/icat-sample/\$rec\"; done < '$work/sample.list'")
while IFS=$'\t' read -r rec size path; do
  cmp -s "$work/icat-sample/$rec" "$work/ours-small/Bench/$path" || { echo "icat and the copy differ: $path" >&2; exit 1; }
done < "$work/sample.list"
icat_small=$(calc "$icat_sample * $small_count / $sample_count")
# The Sleuth Kit's own bulk writer, for all of them in one process.
small_dir=$(awk -F'\t' '$1 == "small" { print $4 }' "$manifest")
tsk_small=$(seconds tsk_recover -a -o 2048 -d "$small_dir" "$image" "$work/tsk-small")
tsk_written=$(find "$work/tsk-small" -type f | wc -l)

printf 'image:                       %s\n' "$image"
printf 'scan alone (quorvane-cli scan 0): %6.2f s\n' "$scan"
printf '1 GiB file     quorvane-cli copy:  %s\n' "$(rate "$ours_big" "$big_bytes")"
printf '               icat:               %s\n' "$(rate "$icat_big" "$big_bytes")"
printf '%d small files (%s MiB; quorvane-cli wrote %d, tsk_recover %d)\n' "$small_count" \
  "$(calc "int($small_bytes / 1048576)")" "$written" "$tsk_written"
printf '               quorvane-cli copy:  %s  %8.0f files/s\n' "$(rate "$ours_small" "$small_bytes")" \
  "$(calc "$small_count / $ours_small")"
printf '               icat, one per file: %s  %8.0f files/s  (timed on %d files: %.2f s)\n' \
  "$(rate "$icat_small" "$small_bytes")" "$(calc "$small_count / $icat_small")" "$sample_count" "$icat_sample"
printf '               tsk_recover -a -d:  %s  %8.0f files/s\n' "$(rate "$tsk_small" "$small_bytes")" \
  "$(calc "$small_count / $tsk_small")"
