#!/usr/bin/env bash
# Renders the pictures from their SVG sources. The renders are committed, so
# a build needs neither tool; run this after changing a source.
set -euo pipefail
cd "$(dirname "$0")"
for name in scan Reload save OpenRecord SaveRecord; do
  rsvg-convert -w 64 -h 64 "$name.svg" -o "$name.png"
done
rsvg-convert -w 800 -h 600 standby.svg -o standby.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 32 48 64 256; do
  rsvg-convert -w "$size" -h "$size" tb.svg -o "$tmp/tb-$size.png"
done
convert "$tmp"/tb-16.png "$tmp"/tb-32.png "$tmp"/tb-48.png "$tmp"/tb-64.png "$tmp"/tb-256.png tb.ico
