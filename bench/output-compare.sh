#!/usr/bin/env bash
# Runs two builds' quorvane-cli over every fixture image and says which
# outputs differ: the guard of a refactor that must not change what the
# program prints or writes.
#
#   bench/output-compare.sh [--keep DIR] [-j N] [--timeout S] BASE_BUILD NEW_BUILD [IMAGES_DIR]
#
# The images are IMAGES_DIR/*.img, or without it every *.img of each
# fixture version in $QUORVANE_FIXTURE_CACHE (default build-test/shared-
# fixtures, where scripts/test.sh writes them), and always the two volumes
# Windows wrote (tests/fixtures/windows/*.zip, unzipped). For each image:
# `disks`, then for every row of its disk list `scan ROW --expand`,
# `size ROW`, `record save ROW F` (the record file too), `record load F
# --expand`, `copy ROW DEST` (the printout and the tree written); `carve ROW
# DEST` on images of at most $QUORVANE_COMPARE_CARVE_MAX bytes and `image
# ROW F` (the image's sha256 and its map) on images of at most
# $QUORVANE_COMPARE_IMAGE_MAX bytes. Each command's standard output,
# standard error and exit status are kept; a command has --timeout seconds
# (default 300), and one that ran out counts as differing.
#
# Both builds write to the same path strings (a fixed folder per image
# under $QUORVANE_COMPARE_ROOT, default /tmp/quorvane-output-compare,
# emptied before each build's run), since paths are among what is
# printed. What still varies from run to run is left out, and only that:
#   - the copy report's 复制时间 line (the time of the copy);
#   - the time of a file or folder written when the volume gave none (the
#     copy report, the folders a copy makes, carved files): a time within
#     the command's run is listed as "written-then". Times the volume gave
#     are compared.
#
# The base build's outputs are kept (--keep DIR, default a folder under
# $QUORVANE_BENCH_CACHE/output-compare named by the base binary's and this
# script's sha256), so comparing another new build against the same base
# runs only the new one; an image whose path, size or time changed is run
# again. The new build's outputs are left in $QUORVANE_COMPARE_ROOT/new.
#
# Prints one line per (image, command) that differs, then "N of M outputs
# identical"; exits 1 if any differ.
set -euo pipefail

# One image for one or both builds, run by the xargs below.
if [ "${1:-}" = --one ]; then
  label=$2 image=$3
  scratch="$QC_WORK/run/$label"

  # run OUT ID ARGS...: one command, its output, errors and status in OUT/ID.*
  run() {
    local out=$1 id=$2 status=0
    shift 2
    date +%s%N >"$scratch/.started"
    (cd "$scratch" && timeout -k 10 "$QC_TIMEOUT" \
      env -u QUORVANE_READ_RETRIES -u QUORVANE_LOST_SEARCH_STATS \
      QT_QPA_PLATFORM=offscreen QUORVANE_DISKS="$image" "$QC_CLI" "$@" \
      >"$out/$id.stdout" 2>"$out/$id.stderr" </dev/null) || status=$?
    echo "$status" >"$out/$id.status"
    date +%s%N >"$scratch/.ended"
  }

  # listing OUT ID DIR: what a copy or carve wrote below DIR, then removes it.
  listing() {
    python3 - "$3" "$1/$2.tree" "$1/$2.report" "$(cat "$scratch/.started")" "$(cat "$scratch/.ended")" <<'PY'
import hashlib, os, sys
top, listing, report = (os.fsencode(a) for a in sys.argv[1:4])
# A file or folder whose time the volume did not give keeps the time it was
# written: any time within the command's run (less a second, as the
# file system's clock runs a little behind) is that, not a volume's time.
started, ended = int(sys.argv[4]) - 10**9, int(sys.argv[5])
REPORT = '恢复报告.txt'.encode()
def name(p):
    return p.decode('utf-8', 'backslashreplace').replace('\n', '\\n').replace('\t', '\\t')
def digest(data):
    return hashlib.sha256(data).hexdigest()
def when(st):
    return 'written-then' if started <= st.st_mtime_ns <= ended else str(st.st_mtime_ns)
lines = []
if not os.path.lexists(top):
    lines.append('(nothing made)')
for here, dirs, files in os.walk(top):
    dirs.sort()
    for d in dirs:
        p = os.path.join(here, d)
        if os.path.islink(p):
            lines.append('l\t%s\t%s' % (name(os.path.relpath(p, top)), name(os.readlink(p))))
        else:
            lines.append('d\t%s\t%s' % (name(os.path.relpath(p, top)), when(os.lstat(p))))
    for f in sorted(files):
        p = os.path.join(here, f)
        r = os.path.relpath(p, top)
        st = os.lstat(p)
        if os.path.islink(p):
            lines.append('l\t%s\t%s' % (name(r), name(os.readlink(p))))
            continue
        with open(p, 'rb') as fh:
            data = fh.read()
        if r == REPORT:
            # The report's second line is the time of the copy.
            kept = b''.join(l for l in data.splitlines(True) if not l.startswith('复制时间：'.encode()))
            with open(report, 'wb') as out:
                out.write(kept)
            lines.append('f\t%s\t%s\t%s (复制时间 line left out)' % (name(r), when(st), digest(kept)))
        else:
            lines.append('f\t%s\t%d\t%s\t%s' % (name(r), st.st_size, when(st), digest(data)))
with open(listing, 'w', encoding='utf-8') as out:
    out.write('\n'.join(lines) + '\n')
PY
    rm -rf "$3"
  }

  # keep_file OUT ID FILE: a file the command wrote (or that it wrote none).
  keep_file() {
    if [ -f "$3" ]; then cp "$3" "$1/$2"; else echo "(not written)" >"$1/$2"; fi
  }

  # side OUT: every command on this image by $QC_CLI, into OUT.
  side() {
    local out=$1 rows row size
    rm -rf "$scratch" "$out"
    mkdir -p "$scratch" "$out"
    run "$out" disks disks
    rows=$(wc -l <"$out/disks.stdout")
    size=$(stat -c %s "$image")
    for ((row = 0; row < rows; row++)); do
      run "$out" "scan-$row" scan "$row" --expand
      run "$out" "size-$row" size "$row"
      run "$out" "record-save-$row" record save "$row" "$scratch/record-$row"
      keep_file "$out" "record-save-$row.file" "$scratch/record-$row"
      run "$out" "record-load-$row" record load "$scratch/record-$row" --expand
      run "$out" "copy-$row" copy "$row" "$scratch/copy-$row"
      listing "$out" "copy-$row" "$scratch/copy-$row"
      if [ "$size" -le "$QC_CARVE_MAX" ]; then
        run "$out" "carve-$row" carve "$row" "$scratch/carve-$row"
        listing "$out" "carve-$row" "$scratch/carve-$row"
      fi
      if [ "$size" -le "$QC_IMAGE_MAX" ]; then
        run "$out" "image-$row" image "$row" "$scratch/image-$row.img"
        if [ -f "$scratch/image-$row.img" ]; then
          sha256sum <"$scratch/image-$row.img" >"$out/image-$row.sha256"
        else
          echo "(not written)" >"$out/image-$row.sha256"
        fi
        keep_file "$out" "image-$row.map" "$scratch/image-$row.img.map"
        rm -f "$scratch/image-$row.img" "$scratch/image-$row.img.map"
      fi
    done
    rm -rf "$scratch"
  }

  stamp=$(stat -c '%n %s %Y' "$image")
  base="$QC_KEEP/$label"
  if [ "$(cat "$base/.stamp" 2>/dev/null)" != "$stamp" ]; then
    QC_CLI=$QC_BASE_CLI side "$base"
    echo "$stamp" >"$base/.stamp"
  fi
  QC_CLI=$QC_NEW_CLI side "$QC_WORK/new/$label"
  # The fixture cache is shared with test runs that may write an image anew.
  stat -c '%n %s %Y' "$image" >"$QC_WORK/new/$label/.stamp"
  exit 0
fi

usage() {
  echo "usage: $0 [--keep DIR] [-j N] [--timeout S] BASE_BUILD NEW_BUILD [IMAGES_DIR]" >&2
  exit 64
}
keep='' jobs=$(nproc) timeout_s=300
while [ $# -gt 0 ]; do
  case $1 in
  --keep) [ $# -ge 2 ] || usage; keep=$2; shift 2 ;;
  -j) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
  --timeout) [ $# -ge 2 ] || usage; timeout_s=$2; shift 2 ;;
  -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 0 ;;
  -*) usage ;;
  *) break ;;
  esac
done
if [ $# -lt 2 ] || [ $# -gt 3 ]; then usage; fi

root=$(cd "$(dirname "$0")/.." && pwd)
self="$root/bench/$(basename "$0")"
base_cli="$(cd "$1" && pwd)/quorvane-cli"
new_cli="$(cd "$2" && pwd)/quorvane-cli"
for cli in "$base_cli" "$new_cli"; do
  [ -x "$cli" ] || { echo "no quorvane-cli in $(dirname "$cli") (build it first)" >&2; exit 1; }
done
work=${QUORVANE_COMPARE_ROOT:-/tmp/quorvane-output-compare}
carve_max=${QUORVANE_COMPARE_CARVE_MAX:-$((64 << 30))}
image_max=${QUORVANE_COMPARE_IMAGE_MAX:-$((48 << 20))}
mkdir -p "$work"
# The fixed paths are shared by every run: one comparison at a time.
exec 9>"$work/.lock"
flock -n 9 || { echo "another comparison is running in $work" >&2; exit 1; }

# label<TAB>path of every image, the largest first so the slow ones start early.
list="$work/images.tsv"
: >"$list"
if [ $# -eq 3 ]; then
  for img in "$3"/*.img; do
    [ -f "$img" ] && printf '%s\t%s\n' "$(basename "$img")" "$(cd "$(dirname "$img")" && pwd)/$(basename "$img")" >>"$list"
  done
else
  fixtures=${QUORVANE_FIXTURE_CACHE:-$root/build-test/shared-fixtures}
  for img in "$fixtures"/*/*.img; do
    [ -f "$img" ] || continue
    img="$(cd "$(dirname "$img")" && pwd)/$(basename "$img")"
    printf '%s\t%s\n' "$(basename "$(dirname "$img")")/$(basename "$img")" "$img" >>"$list"
  done
fi
[ -s "$list" ] || { echo "no *.img found (set QUORVANE_FIXTURE_CACHE or give IMAGES_DIR)" >&2; exit 1; }
# The Windows volumes go to a fixed folder too: their path is in the outputs.
mkdir -p "$work/windows"
for zip in "$root"/tests/fixtures/windows/*.zip; do
  unzip -o -j -q "$zip" '*.dd' -d "$work/windows"
done
for img in "$work"/windows/*.dd; do
  printf '%s\t%s\n' "windows/$(basename "$img")" "$img" >>"$list"
done
while IFS=$'\t' read -r label img; do
  printf '%s\t%s\t%s\n' "$(stat -c %s "$img")" "$label" "$img"
done <"$list" | sort -t$'\t' -k1,1nr -k2,2 | cut -f2- >"$list.sorted"
mv "$list.sorted" "$list"

# The base's outputs hold for this base binary, this script, these limits
# and this environment.
key=$({ sha256sum <"$base_cli"; sha256sum <"$self"
  echo "$work $carve_max $image_max $timeout_s ${LANG:-} ${LC_ALL:-} ${TZ:-}"; } | sha256sum | cut -c1-16)
keep=${keep:-${QUORVANE_BENCH_CACHE:-$HOME/.cache/quorvane-bench}/output-compare/base-$key}
mkdir -p "$keep"
keep=$(cd "$keep" && pwd)
rm -rf "$work/new" "$work/run"

started=$(date +%s)
echo "$(wc -l <"$list") images, $jobs at a time; base outputs in $keep" >&2
export QC_BASE_CLI=$base_cli QC_NEW_CLI=$new_cli QC_KEEP=$keep QC_WORK=$work \
  QC_TIMEOUT=$timeout_s QC_CARVE_MAX=$carve_max QC_IMAGE_MAX=$image_max
tr '\t\n' '\0\0' <"$list" | xargs -0 -n 2 -P "$jobs" bash "$self" --one ||
  echo "the runs of some images stopped early (see above); their outputs are incomplete" >&2

# One (image, command) is identical when every file it left is.
differ=0 total=0
while IFS=$'\t' read -r label img; do
  cmp -s "$keep/$label/.stamp" "$work/new/$label/.stamp" ||
    echo "note: $label was written anew between the base's run and the new one's; its differences may be the image's"
  for dir in "$keep/$label" "$work/new/$label"; do
    if [ -d "$dir" ]; then find "$dir" -maxdepth 1 -type f ! -name '.*' -printf '%f\n'; fi
  done | sed 's/\.[^.]*$//' | sort -u >"$work/commands"
  while read -r id; do
    total=$((total + 1))
    what=
    for kind in stdout stderr status file tree report sha256 map; do
      a="$keep/$label/$id.$kind" b="$work/new/$label/$id.$kind"
      [ -e "$a" ] || [ -e "$b" ] || continue
      if [ ! -e "$a" ]; then what+=" $kind(only new)"
      elif [ ! -e "$b" ]; then what+=" $kind(only base)"
      elif ! cmp -s "$a" "$b"; then what+=" $kind"
      fi
    done
    for side in "$keep" "$work/new"; do
      case $(cat "$side/$label/$id.status" 2>/dev/null) in
      124 | 137) what+=" timed-out($([ "$side" = "$keep" ] && echo base || echo new))" ;;
      esac
    done
    if [ -n "$what" ]; then
      differ=$((differ + 1))
      echo "differs: $label $id:$what"
    fi
  done <"$work/commands"
done <"$list"
rm -f "$work/commands"

echo "$((total - differ)) of $total outputs identical ($(($(date +%s) - started)) s; new build's outputs in $work/new)"
[ "$differ" -eq 0 ]
