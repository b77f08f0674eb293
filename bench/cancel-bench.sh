#!/usr/bin/env bash
# How soon a long task stops after Ctrl-C: the lost-partition search of the
# 64 GiB disk of bench/lost-bench.sh is sent SIGINT at several moments, and
# the time from the signal to the end of quorvane-cli is printed for each
# (a stop should take well under a second).
#
#   bench/cancel-bench.sh [BUILD_DIR]    (default: build)
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_setup lost-bench "a minute or so" "${1:-}"

export QUORVANE_DISKS="$image" QT_QPA_PLATFORM=offscreen
row=$(( $("$cli" disks | grep -c '^disk' || true) ))

for after in 0.5 1 2 3 5; do
  "$cli" scan "$row" > /dev/null 2>&1 &
  pid=$!
  sleep "$after"
  sent=$(date +%s.%N)
  if ! kill -INT "$pid" 2>/dev/null; then
    wait "$pid" || true
    printf 'SIGINT after %5s s: the search had ended already\n' "$after"
    continue
  fi
  status=0
  wait "$pid" || status=$?
  printf 'SIGINT after %5s s: stopped %4.0f ms later, exit status %d\n' "$after" \
    "$(awk -v a="$sent" -v b="$(date +%s.%N)" 'BEGIN { print (b - a) * 1000 }')" "$status"
done
