# Sourced by the benchmarks. bench_setup SCENARIO WAIT [BUILD_DIR] sets
#   root   the source tree
#   build  the build folder to time (BUILD_DIR, default build)
#   cli    its quorvane-cli
#   cache  $QUORVANE_BENCH_CACHE (default ~/.cache/quorvane-bench)
#   image  the volume of tests/fixtures/scenarios/SCENARIO.sh in the cache,
#          built once (WAIT says how long that takes) with the build's
#          ntfs-fixture tool
bench_setup() {
  local scenario=$1 wait=$2 tool
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=$(cd "${3:-$root/build}" && pwd)
  cli="$build/quorvane-cli"
  tool="$build/tests/ntfs-fixture"
  [ -x "$cli" ] || { echo "no quorvane-cli in $build (build it first)" >&2; exit 1; }
  cache=${QUORVANE_BENCH_CACHE:-$HOME/.cache/quorvane-bench}
  mkdir -p "$cache"
  image="$cache/$scenario.img"
  if [ ! -f "$image" ]; then
    [ -x "$tool" ] || { echo "no ntfs-fixture in $build/tests (build it first)" >&2; exit 1; }
    echo "building $image (once, $wait)..." >&2
    NTFS_FIXTURE_TOOL="$tool" "$root/tests/fixtures/make-fixture.sh" "$scenario" "$image"
  fi
}

# bench_photo_disk SIZE_MIB SEED (after bench_setup) sets photo_disk to the
# photo and document disk of bench/make-photo-disk.sh of that size and seed
# in the cache, built once with the build's ntfs-fixture tool.
bench_photo_disk() {
  photo_disk="$cache/photo-disk-$1-$2.img"
  [ -f "$photo_disk" ] && return 0
  echo "building $photo_disk (once; a minute for 512 MiB, some for 8 GiB)..." >&2
  "$root/bench/make-photo-disk.sh" "$1" "$2" "$photo_disk" "$build/tests/ntfs-fixture" >/dev/null
}
