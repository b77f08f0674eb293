#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-
# behaviour sanitizers) and runs each for a bounded time.
#   fuzz/run-fuzzers.sh [SECONDS_PER_TARGET] [BUILD_DIR]
# Seeds: a few real FILE records and INDX blocks cut from a fixture image
# when one is given in QUORVANE_FUZZ_IMAGE (disk image, volume at sector
# 2048), else the targets start from nothing. Exits non-zero at the first
# crash or sanitizer report; findings stay in BUILD_DIR/findings.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-60}
build=${2:-$here/../build-fuzz}
CXX=${CXX:-clang++}
command -v "$CXX" >/dev/null || { echo "$CXX is missing: apt-get install clang libclang-rt-14-dev" >&2; exit 2; }

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$CXX" >/dev/null
make -C "$build" -j"${JOBS:-2}" --no-print-directory >/dev/null

targets=(fuzz_record fuzz_run_list fuzz_index_block fuzz_companion fuzz_record_ops fuzz_lznt1 fuzz_rescue_map
         fuzz_formats_img fuzz_formats_doc fuzz_volume_kind fuzz_containers fuzz_shadow_copy
         fuzz_bitlocker fuzz_fat_volume fuzz_fat_directory)
mkdir -p "$build/findings"
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  mkdir -p "$corpus"
  if [ -n "${QUORVANE_FUZZ_IMAGE:-}" ] && [ -z "$(ls -A "$corpus")" ]; then
    case $t in
      fuzz_record|fuzz_record_ops|fuzz_companion)
        # The first records of the MFT (mkntfs puts it at cluster 4 of 4 KiB).
        for r in 0 5 64 65 66 67; do
          dd if="$QUORVANE_FUZZ_IMAGE" of="$corpus/record-$r" bs=512 skip=$(( 2048 + 32 + 2 * r )) count=2 status=none
        done ;;
      fuzz_index_block)
        # Every INDX block among the first 16 MiB of the volume.
        python3 - "$QUORVANE_FUZZ_IMAGE" "$corpus" <<'PY'
import sys
img, out = sys.argv[1], sys.argv[2]
with open(img, 'rb') as f:
    f.seek(2048 * 512)
    data = f.read(16 << 20)
for i in range(0, len(data), 4096):
    if data[i:i + 4] == b'INDX':
        open(f"{out}/indx-{i // 4096}", 'wb').write(data[i:i + 4096])
PY
        ;;
      fuzz_volume_kind)
        # The volume's boot sector and the two sectors behind it.
        dd if="$QUORVANE_FUZZ_IMAGE" of="$corpus/boot" bs=512 skip=2048 count=3 status=none ;;
      fuzz_run_list)
        printf '\x00\x31\x10\x00\x01\x00\x11\x08\xf0\x01\x04\x00' >"$corpus/seed" ;;
      fuzz_lznt1)
        # One compressed chunk "abcabcabc" and one stored chunk header.
        printf '\x00\x05\xb0\x08abc\x03\x20\xff\x3f' >"$corpus/seed" ;;
    esac
  fi
  if [ "$t" = fuzz_containers ] && [ -z "$(ls -A "$corpus")" ] && command -v qemu-img >/dev/null; then
    # A small disk of some bytes in each container the sources read.
    seed_disk=$corpus/../containers-seed.raw
    head -c 262144 /dev/urandom >"$seed_disk" && truncate -s 1M "$seed_disk"
    for f in qcow2 vpc vhdx vmdk; do qemu-img convert -f raw -O $f "$seed_disk" "$corpus/seed.$f"; done
    qemu-img convert -f raw -O qcow2 -c "$seed_disk" "$corpus/seed-compressed.qcow2"
    if command -v ewfacquire >/dev/null; then
      ewfacquire -u -q -t "$corpus/../seed" -c fast -f encase6 "$seed_disk" >/dev/null && mv "$corpus/../seed.E01" "$corpus/seed.E01"
    fi
    rm -f "$seed_disk"
  fi
  if [ "$t" = fuzz_bitlocker ] && [ -z "$(ls -A "$corpus")" ]; then
    # A volume Windows encrypted: its first sector, then its first
    # metadata block (at 0x2195000), and the startup key file of another.
    set="$here/../tests/fixtures/bitlocker/bitlk-images.tar.xz"
    tar -xJOf "$set" bitlk-images/bitlk-aes-xts-128.img | python3 -c '
import sys
d = sys.stdin.buffer.read()
open(sys.argv[1], "wb").write(d[:512] + d[0x2195000:0x2195000 + 4096])' "$corpus/xts-128"
    { head -c 512 /dev/zero; tar -xJOf "$set" bitlk-images/4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK; } >"$corpus/bek"
  fi
  if [ "$t" = fuzz_formats_doc ] && [ -z "$(ls -A "$corpus")" ]; then
    # Small real files, each behind the byte that picks its check (the
    # order of the target's table) and a split point.
    python3 - "$corpus" <<'PY'
import io, sqlite3, struct, sys, tempfile, wave, zipfile, os
out = sys.argv[1]
def seed(name, pick, data): open(os.path.join(out, name), "wb").write(bytes([pick, 3]) + data)
b = io.BytesIO()
with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("mimetype", "application/epub+zip", zipfile.ZIP_STORED); z.writestr("a.txt", "text " * 50)
seed("zip", 1, b.getvalue())
b = io.BytesIO()
with wave.open(b, "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000); w.writeframes(b"\1\2" * 300)
seed("wav", 6, b.getvalue())
with tempfile.TemporaryDirectory() as d:
    db = sqlite3.connect(d + "/s.db"); db.execute("PRAGMA page_size=512")
    db.execute("CREATE TABLE t(a)"); db.executemany("INSERT INTO t VALUES (?)", [("x" * 40,)] * 40); db.commit(); db.close()
    seed("sqlite", 8, open(d + "/s.db", "rb").read())
obj = b"1 0 obj\n<</Type /Catalog>>\nendobj\n"
pdf = b"%PDF-1.4\n" + obj
pdf += b"xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<</Size 2 /Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (9 + len(obj))
seed("pdf", 0, pdf)
PY
    if command -v 7z >/dev/null; then
      (cd "$corpus" && printf 'note %d\n' $(seq 1 400) >notes.txt && 7z a -bd -y -bso0 s.7z notes.txt &&
       { printf '\004\003'; cat s.7z; } >7z && rm -f s.7z notes.txt)
    fi
  fi
  if [ "$t" = fuzz_shadow_copy ] && [ -z "$(ls -A "$corpus")" ] && command -v qemu-img >/dev/null; then
    # The Windows-made volume's header, its catalog moved to byte 0x10000
    # (where the target puts everything after the header sector).
    raw=$build/vsstest.raw
    [ -f "$raw" ] || qemu-img convert -O raw "$here/../tests/fixtures/vss/vsstest.qcow2" "$raw"
    python3 - "$raw" "$corpus/seed" <<'PY'
import struct, sys
with open(sys.argv[1], 'rb') as f:
    f.seek(0x1E00); header = bytearray(f.read(512))
    catalog = struct.unpack_from('<Q', header, 0x30)[0]
    f.seek(catalog); block = f.read(0x4000)
struct.pack_into('<Q', header, 0x30, 0x10000)
open(sys.argv[2], 'wb').write(bytes(header) + block)
PY
  fi
  if [ "$t" = fuzz_fat_volume ] && [ -z "$(ls -A "$corpus")" ] && command -v mkfs.fat >/dev/null; then
    # Small volumes mkfs.fat and mtools write: a folder, a long name, a
    # deleted file; and the public FAT16 and exFAT volumes.
    for kind in 12 16 32; do
      v=$corpus/fat$kind; truncate -s $([ $kind = 32 ] && echo 33M || echo 2M) "$v"
      mkfs.fat -F $kind -s 1 "$v" >/dev/null 2>&1 || continue
      if command -v mmd >/dev/null; then
        printf 'some bytes\n' >"$build/seed.txt"
        MTOOLS_SKIP_CHECK=1 mmd -i "$v" ::/DIR 2>/dev/null || true
        MTOOLS_SKIP_CHECK=1 mcopy -i "$v" "$build/seed.txt" "::/DIR/a long name.txt" 2>/dev/null || true
        MTOOLS_SKIP_CHECK=1 mcopy -i "$v" "$build/seed.txt" ::/GONE.TXT 2>/dev/null || true
        MTOOLS_SKIP_CHECK=1 mdel -i "$v" ::/GONE.TXT 2>/dev/null || true
      fi
      # Only the volume's first 256 KiB: its boot sector, tables and first folders.
      truncate -s 256K "$v"
    done
    gzip -dc "$here/../tests/fixtures/windows/exfat_win.raw.gz" | head -c 262144 >"$corpus/exfat-win" || true
  fi
  if [ "$t" = fuzz_fat_directory ] && [ -z "$(ls -A "$corpus")" ]; then
    # A short entry behind a long-name entry whose checksum matches it.
    python3 - "$corpus/seed" <<'PY'
import sys
short = b"README  TXT"
s = 0
for b in short: s = (((s & 1) << 7) + (s >> 1) + b) & 0xFF
name = "readme.txt".encode("utf-16-le") + b"\0\0" + b"\xff" * 6
lfn = bytes([0x41]) + name[0:10] + bytes([0x0F, 0, s]) + name[10:22] + b"\0\0" + name[22:26]
entry = short + bytes([0x20, 0x18]) + bytes(9) + bytes([3, 0]) + (100).to_bytes(4, "little")
open(sys.argv[1], "wb").write(bytes([2]) + lfn + entry + bytes(32))
PY
  fi
  if [ "$t" = fuzz_rescue_map ] && [ -z "$(ls -A "$corpus")" ]; then
    printf '# map\n0x400 / 2\n0 0x200 +\n0x200 512 -\n02000 0x200 *\n0x600 0x200 ?\n' >"$corpus/seed"
  fi
  if [ "$t" = fuzz_formats_img ] && [ -z "$(ls -A "$corpus")" ] && command -v convert >/dev/null; then
    # Small pictures of each kind (TIFF also with LZW and deflate strips),
    # behind the two bytes that pick where the target splits them.
    for kind in jpg png gif bmp tif; do
      { printf '\x08\x00'; convert -size 24x16 -seed 1 plasma:fractal "$kind:-"; } >"$corpus/seed-$kind" 2>/dev/null || true
    done
    for compression in lzw zip; do
      { printf '\x08\x00'; convert -size 24x16 -seed 1 plasma:fractal -compress $compression tif:-; } \
        >"$corpus/seed-$compression-tif" 2>/dev/null || true
    done
  fi
  echo "== $t: $seconds s"
  (cd "$build/findings" && "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$corpus" 2>&1 | grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY|.*runtime error)' ) || true
  if ls "$build/findings"/crash-* "$build/findings"/timeout-* "$build/findings"/leak-* >/dev/null 2>&1; then
    echo "$t: findings in $build/findings" >&2
    exit 1
  fi
done
echo "all fuzz targets ran without a finding"
