#!/usr/bin/env bash
# Times the search filter and the column sort of the recovery tree: over a
# node store of 1,000,000 generated rows, and over the tree of the deleted-
# file benchmark volume (tests/fixtures/scenarios/deleted-bench.sh: about
# 205,000 records, most of them deleted, every folder listed first).
#
#   bench/filter-bench.sh [BUILD_DIR]      (default: build)
#
# A search of the window is this filter plus the model's reset; a header
# click is this sort plus the view's relayout.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_setup deleted-bench "several minutes" "${1:-}"
bench="$build/quorvane-tree-bench"
[ -x "$bench" ] || { echo "no quorvane-tree-bench in $build (build it first)" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen

echo "== generated node store"
"$bench" generated 1000000
echo
echo "== $image"
QUORVANE_DISKS="$image" "$bench" disk
