#!/usr/bin/env bash
# Time of `quorvane-cli image` writing the raw disk out of each container,
# beside the format's own tool on the same container: `qemu-img convert -O
# raw` for qcow2, VHD (dynamic), VHDX and VMDK (sparse), `ewfexport` for E01.
#
#   bench/container-bench.sh [BUILD_DIR] [MIB]     (defaults: build, 512)
#
# The disk: MIB MiB, its first half random bytes, then text, then zeros
# (what a disk holds: data that does not compress, data that does, and
# unused space). Its containers are made once and kept in
# $QUORVANE_BENCH_CACHE (default ~/.cache/quorvane-bench). Every container
# is read once before timing, so both tools read from the page cache; each
# figure is the best of three runs. The ratio is ours over theirs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
mib=${2:-512}
cli=$build/quorvane-cli
[ -x "$cli" ] || { echo "no quorvane-cli in $build (build it first)" >&2; exit 1; }
for tool in qemu-img ewfacquire ewfexport; do
  command -v $tool >/dev/null || { echo "$tool is missing (qemu-utils, ewf-tools)" >&2; exit 1; }
done
cache=${QUORVANE_BENCH_CACHE:-$HOME/.cache/quorvane-bench}/containers-$mib
mkdir -p "$cache"
disk=$cache/disk.raw
if [ ! -f "$cache/done" ]; then
  echo "making the $mib MiB disk and its containers (once)..." >&2
  half=$(( mib / 2 ))
  head -c $(( half << 20 )) /dev/urandom >"$disk"
  head -c $(( (mib / 4) << 20 )) < <(yes "a line of text that a disk might hold, again and again") >>"$disk"
  truncate -s $(( mib << 20 )) "$disk"
  qemu-img convert -f raw -O qcow2 "$disk" "$cache/disk.qcow2"
  qemu-img convert -f raw -O vpc "$disk" "$cache/disk.vhd"
  qemu-img convert -f raw -O vhdx "$disk" "$cache/disk.vhdx"
  qemu-img convert -f raw -O vmdk "$disk" "$cache/disk.vmdk"
  ewfacquire -u -q -t "$cache/disk" -c fast -f encase6 "$disk" >/dev/null
  touch "$cache/done"
fi
work=$(mktemp -d "$cache/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

best() {  # best COMMAND...: the shortest wall-clock seconds of three runs
  local b="" start end t
  for _ in 1 2 3; do
    rm -f "$work"/out*
    start=$(date +%s.%N)
    "$@" >/dev/null 2>>"$work/err" || { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
    end=$(date +%s.%N)
    t=$(awk "BEGIN { print $end - $start }")
    b=$(awk -v a="$b" -v t="$t" 'BEGIN { print (a == "" || t < a) ? t : a }')
  done
  echo "$b"
}

# The disk's row: a disk of no volumes lists its drive alone, as row 0.
printf '%-8s %10s %12s %8s\n' format "ours (s)" "theirs (s)" ratio
for c in qcow2:disk.qcow2 vpc:disk.vhd vhdx:disk.vhdx vmdk:disk.vmdk ewf:disk.E01; do
  format=${c%%:*} file=$cache/${c#*:}
  cat "$cache"/"${c#*:}"* >/dev/null
  ours=$(QUORVANE_DISKS=$file best "$cli" image 0 "$work/out.raw")
  if [ "$format" = ewf ]; then
    theirs=$(best ewfexport -q -u -f raw -t "$work/out" "$file")
  else
    theirs=$(best qemu-img convert -f "$format" -O raw "$file" "$work/out.raw")
  fi
  printf '%-8s %10.3f %12.3f %8.2f\n' "${c#*:}" "$ours" "$theirs" "$(awk "BEGIN { print $ours / $theirs }")"
done
