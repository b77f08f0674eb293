#!/usr/bin/env bash
# Times the deep scan's document, archive and media checks: each on files
# the usual tools write (a 40 MiB ZIP of stored and deflated members, a
# 300-page PDF from Ghostscript and qpdf's object-stream copy of it, a 7z of
# sounds, a 60 MiB SQLite database, an MP3 from LAME, a WAV, a compound
# file from the test's layout writer), best of several runs each; then the
# cost of every format's `starts` at each 4 KiB of 256 MiB of noise and of
# zeros, with `check` run on each hit, as a sweep of free space meets them.
#
#   bench/formats-doc-bench.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bench="$build/quorvane-formats-doc-bench"
[ -x "$bench" ] || { echo "no quorvane-formats-doc-bench in $build (build it first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" - <<'PY'
import math, random, sqlite3, struct, wave, zipfile
rnd = random.Random(3)
def blob(n): return rnd.randbytes(n)
text = "".join("line %d of a text that compresses %d\n" % (i, rnd.randrange(10**6)) for i in range(400000)).encode()
with zipfile.ZipFile("archive.zip", "w") as z:
    z.writestr("text.txt", text, zipfile.ZIP_DEFLATED)
    for i in range(20): z.writestr("photo%02d.jpg" % i, blob(1 << 20), zipfile.ZIP_STORED)
w = wave.open("sound.wav", "wb")
w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
w.writeframes(b"".join(struct.pack("<hh", int(9000 * math.sin(i / 7)), rnd.randint(-3000, 3000)) for i in range(44100 * 60)))
w.close()
db = sqlite3.connect("data.sqlite")
db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, b BLOB)")
db.execute("CREATE INDEX tn ON t(name)")
db.executemany("INSERT INTO t(name, b) VALUES (?, ?)", (("row %d" % rnd.randrange(10**9), blob(200)) for _ in range(250000)))
db.commit(); db.close()
PY
printf '/Helvetica findfont 9 scalefont setfont\n1 1 300 { /pg exch def 0 1 80 { /i exch def\n  rand 500 mod 40 add rand 760 mod 20 add moveto rand 500 mod 40 add rand 760 mod 20 add lineto stroke\n  40 810 i 10 mul sub moveto (Page ) show pg 10 string cvs show ( line ) show\n  rand 100000 mod 10 string cvs show } for showpage } for\n' > pages.ps
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o pages.pdf pages.ps
qpdf --object-streams=generate pages.pdf streams.pdf
7z a -bd -bso0 -y sound.7z sound.wav
lame --quiet -b 192 sound.wav sound.mp3
sed -n '/const char\* const kCompoundScript = R"PY(/,/^)PY";/p' "$root/tests/unit/formats_doc_test.cpp" | sed '1d;$d' > compound.py
"$python" compound.py

"$bench" archive.zip pages.pdf streams.pdf sound.7z data.sqlite sound.mp3 sound.wav letter.doc mail.msg
echo
"$bench" sweep 256
