#!/usr/bin/env python3
"""Fills an NTFS volume file the way years of use fill a photo and document
disk, through libntfs-3g (the ntfs-fixture tool), and writes its truth.

    photo_disk.py TOOL VOLUME SEED WORK MANIFEST

Every file is made by the program of its format: camera JPEGs by ImageMagick
(a pool of pictures, made once) cut and turned by jpegtran so that every
file's picture data differs, then given an EXIF block with a thumbnail by
exiftool; screenshots (PNG) by ImageMagick; PDF by Ghostscript; DOCX, XLSX
and ZIP by Python's zipfile; MP4 and MOV by ffmpeg (x264 and AAC); MP3 by
LAME. The history: the volume is filled to about half, then in rounds a
share of its files is deleted and new ones are written until it is fuller,
each batch in a session of its own, so that ntfs-3g's allocator starts
again from the front and pours the new files into the holes the deleted
ones left: a file larger than its hole goes on in the next one. The last
rounds leave it nearly full, and small ones go on until a fifth of the
files lie in two or more pieces.

MANIFEST: "path  size  md5  pieces  state" per line; state "live" for the
files on the finished volume (pieces from their data runs), "deleted" for
those deleted on the way (pieces "-": their clusters may since hold other
files). Same SEED, same tools: the same bytes.
"""
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import time
import zipfile

TOOL, VOLUME, SEED, WORK, MANIFEST = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
JOBS = int(os.environ.get("PHOTO_DISK_JOBS", "6"))
rng = random.Random(SEED)

# Share of the files written, by count; sizes follow from what each makes.
KINDS = [("jpg", 70), ("png", 5), ("pdf", 8), ("docx", 4), ("xlsx", 3), ("zip", 2), ("mp4", 2), ("mov", 1),
         ("mp3", 5)]
# (delete this share of the files, then write until this share of the
# clusters is used); the first round only writes.
# A round that tidies deletes that share of the files under 1 MiB only
# (old documents cleared out) and then writes photos and clips (a holiday
# imported): they go into the many small holes, so some come out in many
# pieces.
ROUNDS = [(0.0, 0.50, False), (0.12, 0.70, False), (0.12, 0.84, False), (0.5, 0.90, True), (0.08, 0.965, False)]
# Then, while fewer than this share of the files lie in two or more
# pieces, another round of this.
SPLIT_SHARE = 0.20
TOP_UP = (0.05, 0.965, False)
# Camera pictures: (width, height, quality) of the pool's pictures.
POOL = [(3264, 2448, 92), (4000, 3000, 90), (4608, 3456, 88), (5184, 3456, 86), (4032, 3024, 93),
        (3648, 2736, 94), (4288, 2848, 89), (4000, 2248, 95), (6000, 4000, 82), (2592, 1944, 96),
        (4896, 3264, 87), (3456, 4608, 88)]
CAMERAS = [("Canon", "Canon EOS 80D"), ("NIKON CORPORATION", "NIKON D5300"), ("SONY", "ILCE-6000"),
           ("Apple", "iPhone 8"), ("samsung", "SM-G960F"), ("FUJIFILM", "X-T20")]


def run(*command, stdin=None, stdout=subprocess.DEVNULL, env=None):
    done = subprocess.run(command, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, env=env)
    if done.returncode:
        raise RuntimeError(f"{command[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')[-400:]}")


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# ---- the pool: made once per seed ---------------------------------------

pool_dir = os.path.join(WORK, "pool")


def make_pool():
    os.makedirs(pool_dir, exist_ok=True)

    def one(i):
        w, h, q = POOL[i]
        base = os.path.join(pool_dir, f"base{i}.jpg")
        if not os.path.exists(base):
            # Plasma drawn smaller and scaled up: the smooth areas and the
            # detail of a photograph, and camera-like sizes at camera quality.
            run("convert", "-seed", str(SEED * 100 + i), "-size", f"{w // 2}x{h // 2}", "plasma:fractal",
                "-resize", f"{w}x{h}!", "-attenuate", "0.4", "+noise", "Gaussian", "-sampling-factor", "2x2",
                "-quality", str(q), "jpg:" + base + ".part")
            os.replace(base + ".part", base)
        thumb = os.path.join(pool_dir, f"thumb{i}.jpg")
        if not os.path.exists(thumb):
            run("convert", base, "-thumbnail", "160x120", "-quality", "75", "-strip", thumb)

    with concurrent.futures.ThreadPoolExecutor(JOBS) as ex:
        list(ex.map(one, range(len(POOL))))


# ---- one file of each kind -----------------------------------------------

used_cuts = set()


def plan_jpeg(n):
    """Picks the cut of a pool picture a new photo is (drawn here, in order,
    so that the plan does not depend on the threads)."""
    while True:
        i = rng.randrange(len(POOL))
        w, h, _ = POOL[i]
        cw = (int(w * rng.uniform(0.72, 1.0)) // 16) * 16
        ch = (int(h * rng.uniform(0.72, 1.0)) // 16) * 16
        x = rng.randrange(0, (w - cw) // 16 + 1) * 16
        y = rng.randrange(0, (h - ch) // 16 + 1) * 16
        turn = rng.choice(["", "90", "180", "270", "flip"])
        if turn in ("90", "270"):
            cw, ch, x, y = ch, cw, y, x
        key = (i, cw, ch, x, y, turn)
        if key not in used_cuts:
            used_cuts.add(key)
            break
    make, model = CAMERAS[i % len(CAMERAS)]
    day = f"{2012 + n % 12}:{1 + rng.randrange(12):02d}:{1 + rng.randrange(28):02d}"
    when = f"{day} {rng.randrange(24):02d}:{rng.randrange(60):02d}:{rng.randrange(60):02d}"
    return dict(base=i, cut=f"{cw}x{ch}+{x}+{y}", turn=turn, make=make, model=model, when=when, n=n)


def make_jpeg(out, p):
    # One pass: turned, then cut (jpegtran cuts the turned picture).
    turn = {"": [], "flip": ["-flip", "horizontal"]}.get(p["turn"], ["-rotate", p["turn"]])
    with open(out, "wb") as f:
        run("jpegtran", *turn, "-crop", p["cut"], "-copy", "none", os.path.join(pool_dir, f"base{p['base']}.jpg"),
            stdout=f)


def exif_arguments(out, p):
    return ["-JFIF:all=", f"-Make={p['make']}", f"-Model={p['model']}", f"-DateTimeOriginal={p['when']}",
            f"-CreateDate={p['when']}", f"-ModifyDate={p['when']}", f"-ImageUniqueID={SEED:04x}{p['n']:012x}",
            "-Orientation#=1", f"-ThumbnailImage<={os.path.join(pool_dir, 'thumb%d.jpg' % p['base'])}", out,
            "-execute"]


def make_png(out, p):
    w, h = p["size"]
    run("convert", "-seed", str(p["seed"]), "-size", f"{w // 4}x{h // 4}", "plasma:fractal", "-resize", f"{w}x{h}!",
        "-posterize", str(p["levels"]), "-define", "png:exclude-chunks=date,time", out)


def make_pdf(out, p):
    ps = out + ".ps"
    words = ["invoice", "account", "meeting", "budget", "project", "quarter", "report", "summary", "total", "notes"]
    r = random.Random(p["seed"])
    with open(ps, "w") as f:
        f.write("%!PS\n/Times-Roman findfont 11 scalefont setfont\n")
        for page in range(p["pages"]):
            f.write(f"72 750 moveto (Page {page + 1}) show\n")
            for line in range(52):
                text = " ".join(r.choice(words) for _ in range(11))
                f.write(f"72 {730 - line * 13} moveto ({text} {r.randrange(100000)}) show\n")
            f.write("showpage\n")
    # Ghostscript takes its dates from SOURCE_DATE_EPOCH; the file ID it
    # makes up is pinned in place (same length, so the xref stays right).
    run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dCompressPages=" +
        ("true" if p["compress"] else "false"), "-o", out, ps,
        env=dict(os.environ, SOURCE_DATE_EPOCH=str(1_300_000_000 + p["seed"] % 300_000_000)))
    os.remove(ps)
    with open(out, "rb") as f:
        data = f.read()
    mark = ("%032X" % (p["seed"] & (1 << 128) - 1)).encode()
    data = re.sub(rb"/ID ?\[<[0-9A-Fa-f]{32}> ?<[0-9A-Fa-f]{32}>\]",
                  lambda m: re.sub(rb"[0-9A-Fa-f]{32}", mark, m.group(0)), data)
    with open(out, "wb") as f:
        f.write(data)


def office_text(r, count):
    words = ["alpha", "budget", "client", "delta", "figure", "growth", "holiday", "invoice", "journal", "ledger"]
    return " ".join(r.choice(words) for _ in range(count))


def make_zipped(out, p):
    r = random.Random(p["seed"])
    stamp = (2016 + p["seed"] % 8, 1 + p["seed"] % 12, 1 + p["seed"] % 28, 9, 30, 0)

    def put(z, name, data, method=zipfile.ZIP_DEFLATED):
        info = zipfile.ZipInfo(name, stamp)
        info.compress_type = method
        z.writestr(info, data)

    with zipfile.ZipFile(out, "w") as z:
        if p["kind"] == "zip":
            for m in range(p["members"]):
                put(z, f"backup/notes{m}.txt", office_text(r, 400 + r.randrange(4000)).encode())
            put(z, "backup/data.bin", r.randbytes(p["noise"]), zipfile.ZIP_STORED)
        elif p["kind"] == "docx":
            put(z, "[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="jpeg" ContentType="image/jpeg"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
            put(z, "_rels/.rels", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
            body = "".join(f"<w:p><w:r><w:t>{office_text(r, 14)}</w:t></w:r></w:p>" for _ in range(p["members"]))
            put(z, "word/document.xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' + body + "</w:body></w:document>")
            put(z, "word/media/image1.jpeg", r.randbytes(p["noise"]))
        else:
            put(z, "[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
            put(z, "_rels/.rels", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
            put(z, "xl/workbook.xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>')
            put(z, "xl/_rels/workbook.xml.rels", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
            rows = "".join(f'<row r="{k + 1}"><c r="A{k + 1}"><v>{r.randrange(10 ** 6)}</v></c><c r="B{k + 1}"><v>{r.random():.6f}</v></c></row>'
                           for k in range(p["members"] * 20))
            put(z, "xl/worksheets/sheet1.xml", '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>' + rows + "</sheetData></worksheet>")


def make_video(out, p):
    seconds = p["seconds"]
    run("ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
        f"testsrc2=size={p['size']}:rate=30:duration={seconds},hue=h={p['hue']},"
        f"noise=alls={p['noise']}:allf=t:all_seed={p['seed']}",
        "-f", "lavfi", "-i", f"sine=frequency={p['tone']}:duration={seconds}",
        "-c:v", "libx264", "-preset", "ultrafast", "-crf", "26", "-threads", "2", "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-b:a", "128k", "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
        "-map_metadata", "-1", *(["-movflags", "+faststart"] if p["faststart"] else []),
        "-f", "mov" if p["kind"] == "mov" else "mp4", out)


def make_mp3(out, p):
    seconds = p["seconds"]
    wav = subprocess.Popen(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
         f"sine=frequency={p['tone']}:duration={seconds},volume=0.4", "-f", "lavfi", "-i",
         f"anoisesrc=seed={p['seed']}:amplitude=0.08:duration={seconds}", "-filter_complex", "amix=inputs=2",
         "-ac", "2", "-ar", "44100", "-fflags", "+bitexact", "-f", "wav", "-"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    run("lame", "--quiet", "-b", str(p["rate"]), "--tt", f"Track {p['n']}", "--ta", "Home recordings",
        "--ty", str(2008 + p["n"] % 15), "-", out, stdin=wav.stdout)
    wav.stdout.close()
    if wav.wait():
        raise RuntimeError("ffmpeg failed for " + out)


MAKERS = {"jpg": make_jpeg, "png": make_png, "pdf": make_pdf, "docx": make_zipped, "xlsx": make_zipped,
          "zip": make_zipped, "mp4": make_video, "mov": make_video, "mp3": make_mp3}

counter = [0]


def plan_file(only=None):
    """The next file (of one of the kinds `only` when given): its kind, its
    path on the volume and how it is made."""
    n = counter[0] = counter[0] + 1
    kinds = [(k, w) for k, w in KINDS if not only or k in only]
    kind = rng.choices([k for k, _ in kinds], [w for _, w in kinds])[0]
    year = 2012 + n % 12
    seed = SEED * 1000003 + n
    if kind == "jpg":
        p = plan_jpeg(n)
        path = f"DCIM/{100 + n // 400}{p['make'].split()[0][:5].upper()}/IMG_{n:05d}.JPG"
    elif kind == "png":
        p = dict(size=rng.choice([(1366, 768), (1920, 1080), (1280, 1024), (2560, 1440)]), seed=seed,
                 levels=rng.choice([6, 10, 16, 32]))
        path = f"Pictures/Screenshots/Screenshot_{year}_{n:05d}.png"
    elif kind == "pdf":
        p = dict(pages=rng.choice([1, 2, 4, 8, 20, 60]), compress=rng.random() < 0.5, seed=seed)
        path = f"Documents/{year}/scan_{n:05d}.pdf"
    elif kind in ("docx", "xlsx", "zip"):
        p = dict(kind=kind, members=rng.choice([4, 20, 60, 200]), noise=rng.choice([20000, 200000, 900000, 2500000]),
                 seed=seed)
        path = f"Documents/{year}/{ {'docx': 'letter', 'xlsx': 'budget', 'zip': 'backup'}[kind]}_{n:05d}.{kind}"
    elif kind in ("mp4", "mov"):
        p = dict(kind=kind, seconds=rng.choice([3, 5, 8, 12, 20]), size=rng.choice(["1280x720", "960x540"]),
                 hue=rng.randrange(360), noise=rng.choice([6, 10, 14]), seed=n % 100000, tone=200 + rng.randrange(600),
                 faststart=rng.random() < 0.5)
        path = f"Videos/{year}/{'MVI' if kind == 'mov' else 'VID'}_{n:05d}.{kind.upper()}"
    else:
        p = dict(seconds=rng.choice([90, 150, 200, 260]), rate=rng.choice([128, 160, 192]), tone=110 + rng.randrange(700),
                 seed=n % 100000, n=n)
        path = f"Music/Album {n % 37:02d}/track_{n:05d}.mp3"
    return kind, path, p


def make_batch(files, folder):
    """Makes the planned files in `folder`; returns (path, host, size, md5)."""
    os.makedirs(folder, exist_ok=True)
    hosts = [os.path.join(folder, f"{i:05d}.{kind}") for i, (kind, _, _) in enumerate(files)]
    with concurrent.futures.ThreadPoolExecutor(JOBS) as ex:
        list(ex.map(lambda a: MAKERS[a[0][0]](a[1], a[0][2]), zip(files, hosts)))
    # exiftool once per share of the pictures, each in a process of its own.
    pictures = [(h, f[2]) for h, f in zip(hosts, files) if f[0] == "jpg"]
    shares = [pictures[k::JOBS] for k in range(JOBS) if pictures[k::JOBS]]

    def tag(share):
        args = os.path.join(folder, f"exif{id(share)}.args")
        with open(args, "w") as f:
            for h, p in share:
                f.write("\n".join(["-q", "-overwrite_original", *exif_arguments(h, p)]) + "\n")
        run("exiftool", "-@", args)
        os.remove(args)

    with concurrent.futures.ThreadPoolExecutor(JOBS) as ex:
        list(ex.map(tag, shares))
    return [(f[1], h, os.path.getsize(h), md5_of(h)) for f, h in zip(files, hosts)]


# ---- the volume ----------------------------------------------------------

sessions = [0]


def session(paths, command):
    """One mount of the volume, running `command` (put or rm lines) for
    each of `paths`: the allocator starts from the front again. Each is a
    few days after the one before, on a stopped clock (libfaketime): the
    times libntfs-3g stamps on the items and on the folders they went into
    or left, in the folders' indexes too, are the same on every build."""
    sessions[0] += 1
    clock = 1_330_000_000 + sessions[0] * 4 * 86400
    day = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(clock))
    subprocess.run(["faketime", "-f", day, TOOL, VOLUME, "-"], input="\n".join(map(command, paths)) + "\n",
                   text=True, check=True, env=dict(os.environ, TZ="UTC"))


def volume_state():
    out = subprocess.run([TOOL, "--pieces", VOLUME], check=True, capture_output=True, text=True).stdout.splitlines()
    head = out[0].split()  # "# free F of T, B bytes each"
    free, total, cluster = int(head[2]), int(head[4].rstrip(",")), int(head[5])
    files = {}
    for line in out[1:]:
        path, size, record, pieces = line.split("\t")
        files[path] = (int(size), int(pieces))
    return free, total, cluster, files


def quote(text):
    return '"' + text + '"'


def main():
    make_pool()
    live = {}      # path -> (size, md5)
    deleted = []   # (path, size, md5)
    free, total, cluster, _ = volume_state()
    batch_no = topped_up = 0
    rounds = list(ROUNDS)
    while rounds:
        delete_share, fill_to, tidy = rounds.pop(0)
        if delete_share:
            among = sorted(path for path in live if not tidy or live[path][0] < 1 << 20)
            doomed = rng.sample(among, int(len(among) * delete_share))
            session(doomed, lambda path: f"rm {quote(path)}")
            for path in doomed:
                deleted.append((path, *live.pop(path)))
            free, total, cluster, _ = volume_state()
        while True:
            room = free - int(total * (1 - fill_to))
            if room <= 0:
                break
            # Batches of about a fifth of what is left, at least 8 files:
            # many sessions, each pouring from the front.
            files = [plan_file(("jpg", "mp4", "mov") if tidy else None)
                     for _ in range(max(8, min(300, room * cluster // 5 // 3_000_000)))]
            batch_no += 1
            made = make_batch(files, os.path.join(WORK, f"batch{batch_no}"))
            hosts, budget = {}, room
            for path, host, size, md5 in made:
                need = -(-size // cluster) + 2
                if need > budget:
                    continue
                budget -= need
                hosts[path] = host
                live[path] = (size, md5)
            if hosts:
                session(list(hosts), lambda path: f"put {quote(hosts[path])} {quote(path)}")
            shutil.rmtree(os.path.join(WORK, f"batch{batch_no}"))
            if not hosts:
                break
            free, total, cluster, _ = volume_state()
            print(f"photo disk: round to {fill_to:.0%}: {len(live)} files, {100 - 100 * free // total}% used",
                  file=sys.stderr)
        # How much ends in pieces depends on how the holes fell: until a
        # fifth of the files does, a little more churn on the full volume.
        if not rounds and topped_up < 6:
            pieces = volume_state()[3]
            if sum(1 for path in live if pieces[path][1] >= 2) < SPLIT_SHARE * len(live):
                rounds.append(TOP_UP)
                topped_up += 1
    free, total, cluster, files = volume_state()
    with open(MANIFEST, "w") as f:
        f.write(f"# seed {SEED}; {len(live)} live files, {len(deleted)} deleted on the way; "
                f"{free} of {total} clusters of {cluster} bytes free\n")
        f.write("# path\tsize\tmd5\tpieces\tstate\n")
        for path in sorted(live):
            size, md5 = live[path]
            if files.get(path, (None,))[0] != size:
                raise SystemExit(f"{path}: the volume holds {files.get(path)} bytes, {size} were written")
            f.write(f"{path}\t{size}\t{md5}\t{files[path][1]}\tlive\n")
        for path, size, md5 in deleted:
            f.write(f"{path}\t{size}\t{md5}\t-\tdeleted\n")
    pieces = [files[p][1] for p in live]
    split = sum(1 for k in pieces if k >= 2)
    print(f"photo disk: {len(live)} live files, {split} ({100 * split / max(1, len(live)):.1f}%) in 2 or more pieces, "
          f"{sum(1 for k in pieces if k > 4)} in more than 4, most {max(pieces, default=0)}; "
          f"{len(deleted)} deleted on the way", file=sys.stderr)


main()
