#!/usr/bin/env bash
# Times the deep scan's picture checks on large pictures ImageMagick and
# jpegtran write (12 megapixels of noise on a plasma: baseline, progressive
# and restart-marked JPEG, PNG, GIF, BMP, deflate TIFF), on the same
# candidates zeroed after their first 4 KiB, and a sweep of random bytes
# where every format's starts() runs at each 512-byte step.
#
#   bench/formats-img-bench.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bench="$build/quorvane-formats-img-bench"
[ -x "$bench" ] || { echo "no quorvane-formats-img-bench in $build (build it first)" >&2; exit 1; }
command -v convert >/dev/null && command -v jpegtran >/dev/null ||
  { echo "convert and jpegtran are missing: apt-get install imagemagick libjpeg-turbo-progs" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
convert -size 4000x3000 -seed 2 plasma:fractal -attenuate 0.3 +noise Gaussian picture.ppm
convert picture.ppm -quality 90 baseline.jpg
convert picture.ppm -quality 90 -interlace JPEG progressive.jpg
jpegtran -restart 1 -outfile restart.jpg baseline.jpg
convert picture.ppm picture.png
convert picture.ppm picture.gif
convert picture.ppm picture.bmp
convert picture.ppm -compress zip -define tiff:rows-per-strip=64 picture.tif
"$bench" baseline.jpg progressive.jpg restart.jpg picture.png picture.gif picture.bmp picture.tif
"$bench" --sweep 256
