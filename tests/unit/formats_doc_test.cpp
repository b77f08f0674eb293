// The document, archive and media checks of the deep scan on files written
// by real tools at test time (Python's zipfile, sqlite3 and wave, Ghostscript,
// qpdf, 7-Zip, LAME, heif-enc, gzip, tar, oggenc, opusenc, flac, Qt's WebP plugin): whole, with garbage behind, cut short, with a
// cluster overwritten, put back together from two pieces, and on noise.
// Compound files and RAR archives come from small writers of their layouts
// here, as no free tool writes them.
#include "formats/formats.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using formats::CandidateBytes;
using formats::CheckResult;
using formats::Verdict;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCluster = 4096;

// A candidate made of pieces laid end to end, as the deep scan joins
// fragments; `limit` caps it below their sum when given.
class PiecesBytes : public CandidateBytes {
public:
    explicit PiecesBytes(std::vector<Bytes> pieces, std::uint64_t limit = ~std::uint64_t(0))
        : pieces_(std::move(pieces)) {
        std::uint64_t total = 0;
        for (const Bytes& p : pieces_) total += p.size();
        limit_ = std::min(total, limit);
    }
    std::size_t read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        ++reads;
        std::size_t done = 0;
        std::uint64_t base = 0;
        for (const Bytes& p : pieces_) {
            if (done == count || offset + done >= limit_) break;
            const std::uint64_t at = offset + done;
            if (at < base + p.size()) {
                const std::size_t from = static_cast<std::size_t>(at - base);
                std::size_t n = std::min<std::size_t>(count - done, p.size() - from);
                n = static_cast<std::size_t>(std::min<std::uint64_t>(n, limit_ - at));
                std::memcpy(out + done, p.data() + from, n);
                done += n;
            }
            base += p.size();
        }
        return done;
    }
    std::uint64_t limit() const override { return limit_; }
    std::size_t reads = 0;

private:
    std::vector<Bytes> pieces_;
    std::uint64_t limit_ = 0;
};

Bytes noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray a = f.readAll();
    return Bytes(a.begin(), a.end());
}

const formats::Format* formatOf(const std::string& type) {
    for (const formats::Format& f : formats::allFormats())
        if (type == f.type) return &f;
    return nullptr;
}

CheckResult checkAs(const std::string& type, const Bytes& bytes, std::uint64_t limit = ~std::uint64_t(0)) {
    PiecesBytes c({bytes}, limit);
    return formatOf(type)->check(c);
}

// Runs a program and fails the test when it does not exit with 0.
void run(const QString& program, const QStringList& arguments, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    ASSERT_TRUE(p.waitForStarted()) << program.toStdString() << " is not installed";
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAll().toStdString();
}

void python(const QString& dir, const char* script) {
    QFile f(dir + "/make.py");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script);
    f.close();
    // Debian's own interpreter, which the test command installs modules for.
    run(QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3", {"make.py"}, dir);
}

struct Sample {
    std::string type;       // Format::type
    std::string file;       // what the tool wrote
    std::string extension;  // what the check must call it
    // The payload is checked (CRCs, inflate, frame chain, page types): an
    // overwritten cluster in its middle must break the file.
    bool damageShows = true;
};

class DocSamples : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new QString(testsupport::makeTempDir()); }
    static void TearDownTestSuite() {
        QDir(*dir_).removeRecursively();
        delete dir_;
        dir_ = nullptr;
    }
    static QString* dir_;
};
QString* DocSamples::dir_ = nullptr;

// Every property a carved file's check must have, on one sample.
void checkContract(const Sample& s, const Bytes& file) {
    SCOPED_TRACE(s.file);
    ASSERT_GT(file.size(), 2 * kCluster);
    const formats::Format* format = formatOf(s.type);
    ASSERT_NE(format, nullptr);
    ASSERT_GE(file.size(), format->headBytes);
    EXPECT_TRUE(format->starts(file.data(), format->headBytes));

    CheckResult whole = checkAs(s.type, file);
    EXPECT_EQ(whole.verdict, Verdict::Whole);
    EXPECT_EQ(whole.length, file.size());
    EXPECT_EQ(whole.extension, s.extension);
    EXPECT_FALSE(whole.checkedBy.empty());

    Bytes trailing = file;
    const Bytes junk = noise(3 * kCluster, 7);
    trailing.insert(trailing.end(), junk.begin(), junk.end());
    CheckResult behind = checkAs(s.type, trailing);
    EXPECT_EQ(behind.verdict, Verdict::Whole);
    EXPECT_EQ(behind.length, file.size());

    Bytes zerosBehind = file;
    zerosBehind.resize(file.size() + 3 * kCluster, 0);
    EXPECT_EQ(checkAs(s.type, zerosBehind).length, file.size());

    CheckResult cut = checkAs(s.type, Bytes(file.begin(), file.begin() + file.size() * 2 / 3));
    EXPECT_EQ(cut.verdict, Verdict::Broken);
    EXPECT_LE(cut.length, file.size() * 2 / 3);

    // Nothing is believed beyond the candidate's limit (a PDF may end
    // without the line end after its last %%EOF: shorter, but whole).
    CheckResult limited = checkAs(s.type, trailing, file.size() - 1);
    if (limited.verdict == Verdict::Whole) {
        EXPECT_LT(limited.length, file.size());
    }

    if (!s.damageShows) return;
    const std::size_t damaged = (file.size() / 2) / kCluster * kCluster;
    Bytes hit = file;
    const Bytes block = noise(kCluster, 11);
    std::copy(block.begin(), block.end(), hit.begin() + damaged);
    CheckResult broken = checkAs(s.type, hit);
    EXPECT_EQ(broken.verdict, Verdict::Broken);
    EXPECT_LE(broken.length, damaged);
    EXPECT_GT(broken.brokenEnd, damaged);

    // The file's tail found elsewhere and joined behind its head.
    PiecesBytes joined({Bytes(file.begin(), file.begin() + damaged), Bytes(file.begin() + damaged, file.end()),
                        noise(kCluster, 13)});
    CheckResult back = format->check(joined);
    EXPECT_EQ(back.verdict, Verdict::Whole);
    EXPECT_EQ(back.length, file.size());

    // The wrong cluster joined behind the head.
    PiecesBytes wrong({Bytes(file.begin(), file.begin() + damaged), noise(kCluster, 17),
                       Bytes(file.begin() + damaged + kCluster, file.end())});
    EXPECT_NE(format->check(wrong).verdict, Verdict::Whole);
}

void checkSamples(const QString& dir, const std::vector<Sample>& samples) {
    for (const Sample& s : samples) {
        const Bytes file = readFile(dir + "/" + QString::fromStdString(s.file));
        ASSERT_FALSE(file.empty()) << s.file;
        checkContract(s, file);
    }
}

TEST_F(DocSamples, ZipAndWhatIsBuiltOnIt) {
    const QString dir = *dir_ + "/zip";
    QDir().mkpath(dir);
    python(dir, R"PY(
import os, random, zipfile
rnd = random.Random(5)
def blob(n): return bytes(rnd.getrandbits(8) for _ in range(n))
text = ("".join("line %d of a text that compresses\n" % i for i in range(4000))).encode()
with zipfile.ZipFile("plain.zip", "w") as z:
    z.writestr(zipfile.ZipInfo("notes.txt"), text, zipfile.ZIP_DEFLATED)
    z.writestr("photo.bin", blob(30000), zipfile.ZIP_STORED)
    z.writestr("more/packed.bin", blob(20000) + text, zipfile.ZIP_DEFLATED)
    z.comment = b"made for the deep scan"
with zipfile.ZipFile("report.docx", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships/>')
    z.writestr("word/document.xml", "<w:document>" + "<w:p>word</w:p>" * 3000 + "</w:document>")
    z.writestr("word/media/image1.jpeg", blob(40000), zipfile.ZIP_STORED)
with zipfile.ZipFile("sheet.odt", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("mimetype", "application/vnd.oasis.opendocument.text", zipfile.ZIP_STORED)
    z.writestr("META-INF/manifest.xml", "<manifest/>")
    z.writestr("content.xml", "<office:document-content>" + "<text:p>odt</text:p>" * 3000 + "</office:document-content>")
    z.writestr("Pictures/a.png", blob(30000))
for name, part in (("sheet.xlsx", "xl/worksheets/sheet1.xml"), ("deck.pptx", "ppt/slides/slide1.xml")):
    with zipfile.ZipFile(name, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
        z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships/>')
        z.writestr(part, "<x>" + "<c>%d</c>" % rnd.randrange(10**6) * 2000 + "</x>")
        z.writestr(part.rsplit("/", 1)[0] + "/media/image1.png", blob(20000), zipfile.ZIP_STORED)
with zipfile.ZipFile("book.epub", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("mimetype", "application/epub+zip", zipfile.ZIP_STORED)
    z.writestr("META-INF/container.xml", "<container/>")
    z.writestr("OEBPS/chapter1.xhtml", "<html>" + "<p>epub %d</p>" % rnd.randrange(10**6) * 2000 + "</html>")
    z.writestr("OEBPS/cover.jpg", blob(20000), zipfile.ZIP_STORED)
with zipfile.ZipFile("tool.jar", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: a.Main\r\n")
    for i in range(40):
        z.writestr("a/C%d.class" % i, b"\xca\xfe\xba\xbe" + blob(300) + text[:2000])
# Written to a pipe, zipfile cannot seek back: every member gets a data descriptor.
class Pipe:
    def __init__(self): self.f = open("streamed.zip", "wb")
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
    def tell(self): raise OSError("unseekable")
    def seek(self, *a): raise OSError("unseekable")
    def seekable(self): return False
p = Pipe()
with zipfile.ZipFile(p, "w") as z:
    with z.open(zipfile.ZipInfo("a.txt"), "w") as m: m.write(text)
    zi = zipfile.ZipInfo("b.bin"); zi.compress_type = zipfile.ZIP_DEFLATED
    with z.open(zi, "w") as m: m.write(blob(20000))
p.f.close()
# More members than 16 bits count: zipfile adds the Zip64 end record and its locator.
with zipfile.ZipFile("many.zip", "w") as z:
    for i in range(70000): z.writestr("m/%05d" % i, b"%d" % i)
with zipfile.ZipFile("big64.zip", "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("forced.txt", "w", force_zip64=True) as m: m.write(text)
    z.writestr("x.bin", blob(20000))
)PY");
    checkSamples(dir, {{"ZIP", "plain.zip", "zip"},
                       {"ZIP", "report.docx", "docx"},
                       {"ZIP", "sheet.odt", "odt"},
                       {"ZIP", "sheet.xlsx", "xlsx"},
                       {"ZIP", "deck.pptx", "pptx"},
                       {"ZIP", "book.epub", "epub"},
                       {"ZIP", "tool.jar", "jar"},
                       {"ZIP", "streamed.zip", "zip"},
                       {"ZIP", "big64.zip", "zip"},
                       {"ZIP", "many.zip", "zip"}});
}

TEST_F(DocSamples, PdfFromGhostscriptAndQpdf) {
    const QString dir = *dir_ + "/pdf";
    QDir().mkpath(dir);
    QFile ps(dir + "/pages.ps");
    ASSERT_TRUE(ps.open(QIODevice::WriteOnly));
    // Enough pages that some Flate stream ends in a byte 0x0A right before
    // "endstream", which is data, not a line end.
    ps.write("/Helvetica findfont 9 scalefont setfont\n"
             "1 1 300 { /pg exch def 0 1 80 { /i exch def\n"
             "  rand 500 mod 40 add rand 760 mod 20 add moveto rand 500 mod 40 add rand 760 mod 20 add lineto stroke\n"
             "  40 810 i 10 mul sub moveto (Page ) show pg 10 string cvs show ( line ) show\n"
             "  rand 100000 mod 10 string cvs show } for showpage } for\n");
    ps.close();
    // Without dates and IDs the files come out the same on every run, and so
    // does what the overwritten cluster hits.
    const QStringList common = {"-q",           "-dNOPAUSE", "-dBATCH",   "-dSAFER", "-sDEVICE=pdfwrite",
                                "-dOmitInfoDate", "-dOmitID", "-dOmitXMP"};
    run("gs", common + QStringList{"-o", "plain.pdf", "pages.ps"}, dir);
    run("gs", common + QStringList{"-dFastWebView=true", "-o", "linear.pdf", "pages.ps"}, dir);
    // An incremental update as an editor appends one: a changed object, an
    // xref section for it pointing back at the first, and a second %%EOF.
    python(dir, R"PY(
import re
base = open("plain.pdf", "rb").read()
prev = int(re.findall(rb"startxref\s+(\d+)", base)[-1])
size = int(re.findall(rb"/Size (\d+)", base)[-1])
root = re.findall(rb"/Root (\d+ \d+ R)", base)[-1]
obj = b"%d 0 obj\n<</Title (updated)>>\nendobj\n" % size
at = len(base)
xref = len(base) + len(obj)
tail = obj + b"xref\n%d 1\n%010d 00000 n \ntrailer\n<</Size %d /Root %s /Info %d 0 R /Prev %d>>\nstartxref\n%d\n%%%%EOF\n" % (
    size, at, size + 1, root, size, prev, xref)
open("updated.pdf", "wb").write(base + tail)
)PY");
    // Object streams and an xref stream (PNG-predicted rows), as PDF 1.5
    // writers make them, also linearized.
    run("qpdf", {"--static-id", "--object-streams=generate", "plain.pdf", "streams.pdf"}, dir);
    run("qpdf", {"--static-id", "--object-streams=generate", "--linearize", "plain.pdf", "streams-linear.pdf"}, dir);
    // Encrypted: its streams do not inflate, which the trailer explains.
    run("qpdf", {"--static-id", "--encrypt", "user", "owner", "256", "--", "plain.pdf", "locked.pdf"}, dir);
    checkSamples(dir, {{"PDF", "plain.pdf", "pdf"},
                       {"PDF", "linear.pdf", "pdf"},
                       {"PDF", "updated.pdf", "pdf"},
                       {"PDF", "streams.pdf", "pdf"},
                       {"PDF", "streams-linear.pdf", "pdf"},
                       {"PDF", "locked.pdf", "pdf"}});
    // The xref stream's rows were read: every offset it lists was checked.
    const CheckResult streams = checkAs("PDF", readFile(dir + "/streams.pdf"));
    EXPECT_EQ(streams.checkedBy.find("核对了0个xref偏移"), std::string::npos) << streams.checkedBy;

    // An xref offset that misses its object breaks the file at that object;
    // one that counts the line end before it still names it.
    const Bytes file = readFile(dir + "/plain.pdf");
    const std::string text(file.begin(), file.end());
    const std::size_t xref = text.rfind("\nxref\n");
    ASSERT_NE(xref, std::string::npos);
    const std::size_t entry = text.find(" 00000 n", xref) - 10;
    const std::uint64_t listed = std::stoull(text.substr(entry, 10));
    ASSERT_EQ(file[listed - 1], '\n');
    for (const auto& [offset, verdict] : {std::pair<std::uint64_t, Verdict>{listed + 1, Verdict::Broken},
                                          std::pair<std::uint64_t, Verdict>{listed - 1, Verdict::Whole}}) {
        SCOPED_TRACE(offset);
        Bytes edited = file;
        std::string digits = std::to_string(offset);
        digits.insert(0, 10 - digits.size(), '0');
        std::copy(digits.begin(), digits.end(), edited.begin() + entry);
        const CheckResult r = checkAs("PDF", edited);
        EXPECT_EQ(r.verdict, verdict);
        if (verdict == Verdict::Broken) {
            EXPECT_LE(r.length, listed + 1);
        }
    }
}

TEST_F(DocSamples, SqliteFromPython) {
    const QString dir = *dir_ + "/sqlite";
    QDir().mkpath(dir);
    python(dir, R"PY(
import sqlite3, random
rnd = random.Random(9)
for name, page in (("small.sqlite", 1024), ("big.sqlite", 4096), ("wide.sqlite", 65536)):
    db = sqlite3.connect(name)
    db.execute("PRAGMA page_size=%d" % page)
    db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, blob BLOB)")
    db.execute("CREATE INDEX t_name ON t(name)")
    db.executemany("INSERT INTO t(name, blob) VALUES (?, ?)",
                   [("row %d %d" % (i, rnd.randrange(10**9)), bytes(rnd.getrandbits(8) for _ in range(60)))
                    for i in range(3000 if page < 65536 else 9000)])
    db.commit()
    db.close()
)PY");
    checkSamples(dir, {{"SQLite", "small.sqlite", "sqlite"},
                       {"SQLite", "big.sqlite", "sqlite"},
                       {"SQLite", "wide.sqlite", "sqlite"}});

    // A page count beyond the candidate: the pages that are there, broken.
    Bytes file = readFile(dir + "/big.sqlite");
    file[28] = 0x7F;
    CheckResult r = checkAs("SQLite", file);
    EXPECT_EQ(r.verdict, Verdict::Broken);
    EXPECT_LE(r.length, file.size());
}

const char* const kWavScript = R"PY(
import math, random, struct, wave
rnd = random.Random(4)
for name, rate, channels, seconds in (("tone.wav", 44100, 2, 3), ("voice.wav", 22050, 1, 4)):
    w = wave.open(name, "wb")
    w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)
    frames = bytearray()
    for i in range(rate * seconds):
        v = int(9000 * math.sin(i * 440 * 2 * math.pi / rate) + rnd.randint(-3000, 3000))
        frames += struct.pack("<h", v) * channels
    w.writeframes(bytes(frames))
    w.close()
)PY";

TEST_F(DocSamples, RiffFromPythonAndQt) {
    const QString dir = *dir_ + "/wav";
    QDir().mkpath(dir);
    python(dir, kWavScript);
    // PCM samples carry no check of their own: an overwritten cluster of
    // them is not seen.
    checkSamples(dir, {{"RIFF", "tone.wav", "wav", false}, {"RIFF", "voice.wav", "wav", false}});

    // WebP through Qt's image plugin (libwebp), lossy and lossless.
    QImage picture(400, 300, QImage::Format_RGB32);
    std::mt19937 rng(22);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x ^ y) & 0xFF, (x * y) & 0xFF, static_cast<int>(rng() & 0xFF)));
    ASSERT_TRUE(picture.save(dir + "/lossy.webp", "WEBP", 80));
    ASSERT_TRUE(picture.save(dir + "/lossless.webp", "WEBP", 100));
    checkSamples(dir, {{"RIFF", "lossy.webp", "webp", false}, {"RIFF", "lossless.webp", "webp", false}});

    // A RIFF size beyond the candidate is not believed.
    Bytes file = readFile(dir + "/tone.wav");
    file[7] = 0x70;
    EXPECT_EQ(checkAs("RIFF", file).verdict, Verdict::Broken);
}

TEST_F(DocSamples, Mp3FromLame) {
    const QString dir = *dir_ + "/mp3";
    QDir().mkpath(dir);
    python(dir, kWavScript);
    run("lame", {"--quiet", "-b", "128", "--tt", "Tone", "--ta", "Quorvane", "--add-id3v2", "tone.wav", "cbr.mp3"},
        dir);
    run("lame", {"--quiet", "-V", "4", "--id3v1-only", "--tt", "Tone", "tone.wav", "vbr.mp3"}, dir);
    run("lame", {"--quiet", "-b", "64", "voice.wav", "voice.mp3"}, dir);
    // Without the Info frame nothing says how long the stream is: a chain
    // that stops at an overwritten cluster looks like one that ended there.
    run("lame", {"--quiet", "-t", "-b", "96", "tone.wav", "bare.mp3"}, dir);
    checkSamples(dir, {{"MP3", "cbr.mp3", "mp3"},
                       {"MP3", "vbr.mp3", "mp3"},
                       {"MP3", "voice.mp3", "mp3"},
                       {"MP3", "bare.mp3", "mp3", false}});

    // A VBRI frame first (what other encoders write) states the size as well:
    // written here over the first frame of the bare stream.
    Bytes vbri = readFile(dir + "/bare.mp3");
    ASSERT_GT(vbri.size(), 2 * kCluster);
    const std::uint32_t stream = static_cast<std::uint32_t>(vbri.size());
    const std::uint8_t fields[] = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 50, std::uint8_t(stream >> 24),
                                   std::uint8_t(stream >> 16), std::uint8_t(stream >> 8), std::uint8_t(stream)};
    std::copy(std::begin(fields), std::end(fields), vbri.begin() + 36);
    CheckResult r = checkAs("MP3", vbri);
    EXPECT_EQ(r.verdict, Verdict::Whole);
    EXPECT_EQ(r.length, vbri.size());
    const std::size_t damaged = (vbri.size() / 2) / kCluster * kCluster;
    const Bytes block = noise(kCluster, 11);
    std::copy(block.begin(), block.end(), vbri.begin() + damaged);
    r = checkAs("MP3", vbri);
    EXPECT_EQ(r.verdict, Verdict::Broken);
    EXPECT_LE(r.length, damaged);
}

TEST_F(DocSamples, HeicFromHeifEnc) {
    const QString dir = *dir_ + "/heic";
    QDir().mkpath(dir);
    QImage picture(640, 480, QImage::Format_RGB32);
    std::mt19937 rng(21);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 3 + y) & 0xFF, (y * 5) & 0xFF, static_cast<int>(rng() & 0x3F)));
    ASSERT_TRUE(picture.save(dir + "/picture.png"));
    run("heif-enc", {"-q", "60", "-o", "picture.heic", "picture.png"}, dir);
    // The coded picture carries no check of its own.
    checkSamples(dir, {{"MP4", "picture.heic", "heic", false}});
}

// Every other format's check finds nothing at the start of these files.
void noOtherFormat(const QString& dir, const std::vector<Sample>& samples) {
    for (const Sample& s : samples) {
        const Bytes file = readFile(dir + "/" + QString::fromStdString(s.file));
        for (const formats::Format& f : formats::allFormats()) {
            if (s.type == f.type) continue;
            SCOPED_TRACE(s.file + " as " + f.type);
            PiecesBytes c({file});
            EXPECT_EQ(f.check(c).verdict, Verdict::NotThis);
        }
    }
}

TEST_F(DocSamples, GzipAndTarFromTheirTools) {
    const QString dir = *dir_ + "/gz";
    QDir().mkpath(dir + "/src/sub");
    python(dir, R"PY(
import random
rnd = random.Random(12)
text = "".join("line %d of notes %d\n" % (i, rnd.randrange(10**6)) for i in range(6000)).encode()
open("src/notes.txt", "wb").write(text)
open("src/sub/photo.bin", "wb").write(rnd.randbytes(30000))
open("src/sub/empty", "wb").write(b"")
open("other.txt", "wb").write(text[::-1])
)PY");
    // gzip's own streams (with the name field), the best level without a
    // name, two members back to back, and archives in tar's three formats.
    run("sh", {"-c", "gzip -c src/notes.txt > a.gz && cat src/sub/photo.bin src/notes.txt | gzip -9 -n > best.gz"
                     " && gzip -c other.txt > b.gz && cat a.gz b.gz > multi.gz"
                     " && tar czf archive.tar.gz src && tar cf gnu.tar src && tar --format=ustar -cf ustar.tar src"
                     " && tar --format=pax -cf pax.tar src"},
        dir);
    const std::vector<Sample> samples = {{"GZIP", "best.gz", "gz"},
                                         {"GZIP", "multi.gz", "gz"},
                                         {"GZIP", "archive.tar.gz", "tar.gz"},
                                         // Only tar's headers carry a check: its data does not.
                                         {"TAR", "gnu.tar", "tar", false},
                                         {"TAR", "ustar.tar", "tar", false},
                                         {"TAR", "pax.tar", "tar", false}};
    checkSamples(dir, samples);
    noOtherFormat(dir, samples);
    EXPECT_NE(checkAs("GZIP", readFile(dir + "/multi.gz")).checkedBy.find("2 个成员"), std::string::npos);
    EXPECT_TRUE(checkAs("TAR", readFile(dir + "/gnu.tar")).sizesOnly);

    // Edits of a real archive's structure, each where it tells.
    const Bytes tarFile = readFile(dir + "/ustar.tar");
    // The first member, src/, is a directory: the second header follows it.
    const std::size_t second = 512;
    const std::size_t end = [&] {
        // The first of the two zero blocks.
        for (std::size_t at = 0; at + 512 <= tarFile.size(); at += 512)
            if (std::all_of(tarFile.begin() + at, tarFile.begin() + at + 512, [](std::uint8_t b) { return b == 0; }))
                return at;
        return tarFile.size();
    }();
    ASSERT_LT(end + 1024, tarFile.size());
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        Verdict verdict;
        std::uint64_t length;
    } cases[] = {
        {"a later header's name changed", second, 'Q', Verdict::Broken, second},
        {"a lone zero block, then something", end + 512 + 100, 'x', Verdict::Broken, end},
        {"the record's padding not zeros", end + 1024 + 7, 'x', Verdict::Whole, end + 1024},
        {"the first header's magic gone", 257, 'x', Verdict::NotThis, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes edited = tarFile;
        edited[c.at] = c.value;
        const CheckResult r = checkAs("TAR", edited);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.length, c.length);
    }
    // The trailer's CRC-32 or length off by one bit.
    const Bytes gz = readFile(dir + "/best.gz");
    for (std::size_t back : {8u, 1u}) {
        Bytes edited = gz;
        edited[gz.size() - back] ^= 1;
        EXPECT_EQ(checkAs("GZIP", edited).verdict, Verdict::Broken) << back;
    }
}

TEST_F(DocSamples, OggAndFlacFromTheirEncoders) {
    const QString dir = *dir_ + "/audio";
    QDir().mkpath(dir);
    python(dir, kWavScript);
    run("oggenc", {"-Q", "-q", "4", "-o", "tone.ogg", "tone.wav"}, dir);
    run("opusenc", {"--quiet", "voice.wav", "voice.opus"}, dir);
    run("flac", {"-s", "-o", "tone.flac", "tone.wav"}, dir);
    run("flac", {"-s", "-8", "-o", "voice.flac", "voice.wav"}, dir);
    const std::vector<Sample> samples = {{"OGG", "tone.ogg", "ogg"},
                                         {"OGG", "voice.opus", "opus"},
                                         {"FLAC", "tone.flac", "flac"},
                                         {"FLAC", "voice.flac", "flac"}};
    checkSamples(dir, samples);
    noOtherFormat(dir, samples);
}

// A writer of the compound-file layout (no free tool writes one without an
// office suite): streams of 4096 bytes and more in sectors of their own,
// smaller ones in the mini stream, and the FAT, the directory and the mini
// FAT in one run of sectors placed where `meta_at` says, as writers that
// grow a file leave them in its middle.
const char* const kCompoundScript = R"PY(
import math, random, struct
END, FREE, FATSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
rnd = random.Random(2)
def blob(n): return bytes(rnd.getrandbits(8) for _ in range(n))

def compound(path, shift, streams, middle_is):
    ss = 1 << shift
    small = [(n, d) for n, d in streams if len(d) < 4096]
    mini, minifat, starts = b"", [], {}
    for n, d in small:
        count = max(1, -(-len(d) // 64))
        starts[n] = len(mini) // 64
        minifat += [starts[n] + i + 1 for i in range(count - 1)] + [END]
        mini += d.ljust(count * 64, b"\0")
    entries = 1 + len(streams)
    dir_n = -(-entries * 128 // ss)
    minifat_n = -(-len(minifat) * 4 // ss) if minifat else 0
    data = [(n, d) for n, d in streams if len(d) >= 4096] + ([("", mini)] if mini else [])
    data_n = sum(-(-len(d) // ss) for n, d in data)
    fat_n = 1
    while fat_n * ss // 4 < data_n + dir_n + minifat_n + fat_n: fat_n += 1
    total = data_n + dir_n + minifat_n + fat_n
    # The run of FAT, directory and mini FAT sectors, placed so that the
    # sector in the file's middle cluster is the one named `middle_is`.
    middle = ((total + 1) * ss // 2) // 4096 * 4096 // ss - 1
    lead = {"fat": 0, "dir": fat_n}[middle_is]
    meta_at = max(0, min(middle - lead, data_n))
    plan, placed = [], 0
    for n, d in data:
        for i in range(-(-len(d) // ss)):
            if placed == meta_at: plan += ["fat"] * fat_n + ["dir"] * dir_n + ["minifat"] * minifat_n
            plan.append((n, i)); placed += 1
    if placed == meta_at: plan += ["fat"] * fat_n + ["dir"] * dir_n + ["minifat"] * minifat_n
    fat = [FREE] * (fat_n * ss // 4)
    where = {}
    for s, what in enumerate(plan): where.setdefault(what if isinstance(what, str) else what[0], []).append(s)
    for name, sectors in where.items():
        if name == "fat":
            for s in sectors: fat[s] = FATSECT
            continue
        for a, b in zip(sectors, sectors[1:] + [END]): fat[a] = b
    def name16(n):
        raw = (n + "\0").encode("utf-16-le")
        return raw.ljust(64, b"\0"), len(raw)
    def entry(name, kind, child, right, start, size):
        raw, length = name16(name)
        return raw + struct.pack("<HBBIII16sIQQIQ", length, kind, 1, 0xFFFFFFFF, right, child, b"\0" * 16, 0, 0, 0,
                                 start, size)
    root_start = where[""][0] if mini else END
    directory = entry("Root Entry", 5, 1 if streams else 0xFFFFFFFF, 0xFFFFFFFF, root_start, len(mini))
    for i, (n, d) in enumerate(streams):
        start = starts[n] if len(d) < 4096 else where[n][0]
        directory += entry(n, 2, 0xFFFFFFFF, i + 2 if i + 1 < len(streams) else 0xFFFFFFFF, start, len(d))
    directory = directory.ljust(dir_n * ss, b"\0")
    for i in range(entries, dir_n * ss // 128):
        directory = directory[:i * 128 + 68] + b"\xff" * 12 + directory[i * 128 + 80:]
    header = bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 16 + struct.pack("<HHHHH", 0x3E, 3 if shift == 9 else 4,
             0xFFFE, shift, 6) + b"\0" * 6 + struct.pack("<IIIIIIIII", dir_n if shift == 12 else 0, fat_n,
             where["dir"][0], 0, 4096, where["minifat"][0] if minifat else END, minifat_n, END, 0)
    difat = where["fat"] + [FREE] * (109 - fat_n)
    header += struct.pack("<109I", *difat)
    out = bytearray(header.ljust(ss, b"\0"))
    fat_bytes = struct.pack("<%dI" % len(fat), *fat)
    minifat_bytes = struct.pack("<%dI" % len(minifat), *minifat).ljust(minifat_n * ss, b"\xff")
    counters = {"fat": 0, "dir": 0, "minifat": 0}
    content = dict(data)
    for what in plan:
        if isinstance(what, str):
            src = {"fat": fat_bytes, "dir": directory, "minifat": minifat_bytes}[what]
            k = counters[what]; counters[what] += 1
            out += src[k * ss:(k + 1) * ss]
        else:
            out += content[what[0]][what[1] * ss:(what[1] + 1) * ss].ljust(ss, b"\0")
    open(path, "wb").write(out)
    # An independent reader of the layout must read back every stream.
    import olefile
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    for n, d in streams: assert ole.openstream(n).read() == d, (path, n)

compound("letter.doc", 9, [("WordDocument", b"\xec\xa5" + blob(60000)), ("1Table", blob(9000)),
         ("\x05SummaryInformation", blob(400))] + [("Data%d" % i, blob(200)) for i in range(30)], "dir")
compound("sheet.xls", 12, [("Workbook", b"\x09\x08" + blob(70000)), ("\x05SummaryInformation", blob(300))], "dir")
compound("slides.ppt", 12, [("PowerPoint Document", blob(50000)), ("Current User", blob(60))], "fat")
compound("mail.msg", 9, [("__substg1.0_0037001F", blob(5000)), ("__substg1.0_1000001F", blob(30000)),
         ("__properties_version1.0", blob(200))] + [("__substg1.0_%04X001F" % i, blob(100)) for i in range(40)], "dir")
)PY";

TEST_F(DocSamples, CompoundFilesFromALayoutWriter) {
    const QString dir = *dir_ + "/ole2";
    QDir().mkpath(dir);
    python(dir, kCompoundScript);
    checkSamples(dir, {{"OLE2", "letter.doc", "doc"},
                       {"OLE2", "sheet.xls", "xls"},
                       {"OLE2", "slides.ppt", "ppt"},
                       {"OLE2", "mail.msg", "msg"}});

    // With 4096-byte sectors a damaged directory sector right after the FAT
    // is found where it starts.
    const Bytes file = readFile(dir + "/sheet.xls");
    const std::size_t damaged = (file.size() / 2) / kCluster * kCluster;
    Bytes hit = file;
    const Bytes block = noise(kCluster, 11);
    std::copy(block.begin(), block.end(), hit.begin() + damaged);
    CheckResult r = checkAs("OLE2", hit);
    EXPECT_EQ(r.verdict, Verdict::Broken);
    EXPECT_EQ(r.length, damaged);
    EXPECT_EQ(r.brokenEnd, damaged + kCluster);

    // A mini FAT sector gone wrong, right after the directory, is found
    // where it starts too.
    Bytes letter = readFile(dir + "/letter.doc");
    const std::size_t miniFat = (letter[60] | letter[61] << 8) + 1u;
    std::fill(letter.begin() + miniFat * 512, letter.begin() + miniFat * 512 + 8, 0x33);
    r = checkAs("OLE2", letter);
    EXPECT_EQ(r.verdict, Verdict::Broken);
    EXPECT_EQ(r.length, miniFat * 512);
}

// RAR archives from a writer of the block layouts of versions 4 and 5 (no
// free tool writes RAR): mostly stored members, whose CRCs can be checked,
// and one packed member, whose data has no check short of unpacking.
const char* const kRarScript = R"PY(
import random, struct, zlib
rnd = random.Random(8)
def blob(n): return bytes(rnd.getrandbits(8) for _ in range(n))
members = [("packed.dat", blob(5000), True)] + [("file%02d.txt" % i, blob(2500 + 97 * i), False) for i in range(30)]

def hdr4(kind, flags, body):
    raw = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(raw) & 0xFFFF) + raw
out = b"Rar!\x1a\x07\x00" + hdr4(0x73, 0, b"\0" * 6)
for name, data, packed in members:
    n = name.encode()
    body = struct.pack("<IIBIIBBHI", len(data), len(data) + (900 if packed else 0), 2, zlib.crc32(data),
                       0x5A210000, 29, 0x33 if packed else 0x30, len(n), 0x20) + n
    out += hdr4(0x74, 0x8000, body) + data
out += hdr4(0x7B, 0x4000, b"")
open("four.rar", "wb").write(out)

def vint(n):
    b = b""
    while True:
        x, n = n & 0x7F, n >> 7
        b += bytes([x | (0x80 if n else 0)])
        if not n: return b
def block5(kind, fields, data=b""):
    flags = 2 if data else 0
    body = vint(kind) + vint(flags) + (vint(len(data)) if data else b"") + fields
    size = vint(len(body))
    return struct.pack("<I", zlib.crc32(size + body)) + size + body + data
out = b"Rar!\x1a\x07\x01\x00" + block5(1, vint(0))
for name, data, packed in members:
    n = name.encode()
    fields = vint(0x6) + vint(len(data) + (900 if packed else 0)) + vint(0x20) + struct.pack("<II", 0x5A210000,
             zlib.crc32(data)) + vint((3 << 7) if packed else 0) + vint(0) + vint(len(n)) + n
    out += block5(2, fields, data)
out += block5(5, vint(0))
open("five.rar", "wb").write(out)
)PY";

TEST_F(DocSamples, RarFromALayoutWriter) {
    const QString dir = *dir_ + "/rar";
    QDir().mkpath(dir);
    python(dir, kRarScript);
    // 7-Zip reads RAR: it must list what the writer wrote.
    run("7z", {"l", "four.rar"}, dir);
    run("7z", {"l", "five.rar"}, dir);
    checkSamples(dir, {{"RAR", "four.rar", "rar"}, {"RAR", "five.rar", "rar"}});
}

TEST_F(DocSamples, SevenZipFrom7z) {
    const QString dir = *dir_ + "/7z";
    QDir().mkpath(dir);
    python(dir, kWavScript);
    QFile text(dir + "/notes.txt");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    for (int i = 0; i < 3000; ++i) text.write(QByteArray("note ") + QByteArray::number(i * 7919 % 10007) + "\n");
    text.close();
    // Delta and LZMA2 for the sounds (a packed header), everything in one
    // solid folder, stored with a plain header, and PPMd, which liblzma
    // does not unpack: its files go unchecked.
    run("7z", {"a", "-bd", "-y", "sound.7z", "tone.wav", "voice.wav"}, dir);
    run("7z", {"a", "-bd", "-y", "-ms=on", "-mf=off", "solid.7z", "notes.txt", "tone.wav", "voice.wav"}, dir);
    run("7z", {"a", "-bd", "-y", "-mx0", "-mhc=off", "plain.7z", "voice.wav"}, dir);
    run("7z", {"a", "-bd", "-y", "-m0=PPMd", "ppmd.7z", "voice.wav", "notes.txt"}, dir);
    checkSamples(dir, {{"7z", "sound.7z", "7z"},
                       {"7z", "solid.7z", "7z"},
                       {"7z", "plain.7z", "7z"},
                       {"7z", "ppmd.7z", "7z", false}});

    // A next header claimed past the candidate is not believed.
    Bytes file = readFile(dir + "/sound.7z");
    file.resize(file.size() - 100);
    CheckResult r = checkAs("7z", file);
    EXPECT_EQ(r.verdict, Verdict::Broken);
    EXPECT_EQ(r.length, 32u);
}

Bytes box(const char* type, const Bytes& content, bool large = false) {
    Bytes b;
    const std::uint64_t size = content.size() + (large ? 16 : 8);
    auto be = [&b](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    be(large ? 1 : size, 4);
    b.insert(b.end(), type, type + 4);
    if (large) be(size, 8);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The box walk's edge cases on a made-up movie (no free tool at hand writes
// MP4 without a large media stack).
TEST(IsoMediaBoxes, EndsAfterTheRunThatHoldsTheMovie) {
    const Bytes ftyp = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'm', 'p', '4', '1'});
    const Bytes moov = box("moov", join({box("mvhd", Bytes(100, 0)), box("trak", box("tkhd", Bytes(84, 0)))}));
    const Bytes mdat = box("mdat", noise(20000, 5), true);
    const Bytes movie = join({ftyp, mdat, moov});
    struct Case {
        const char* what;
        Bytes bytes;
        Verdict verdict;
        std::uint64_t length;
        bool sizesOnly = false;  // the media data ends it: nothing after it holds its size up
    } cases[] = {
        {"mdat with a 64-bit size, moov last", join({movie, noise(5000, 6)}), Verdict::Whole, movie.size()},
        {"moov first, then mdat", join({ftyp, moov, mdat, Bytes(4096, 0)}), Verdict::Whole, movie.size(), true},
        {"no moov at all", join({ftyp, mdat, noise(100, 7)}), Verdict::Broken, ftyp.size()},
        {"a box to the end of the file", join({ftyp, moov, Bytes{0, 0, 0, 0, 'm', 'd', 'a', 't'}, noise(100, 8)}), Verdict::Broken,
         ftyp.size() + moov.size()},
        {"mdat past the end", Bytes(movie.begin(), movie.begin() + 10000), Verdict::Broken, ftyp.size()},
        {"a child box past its parent",
         join({ftyp, box("moov", join({box("mvhd", Bytes(100, 0)), Bytes{0, 0, 1, 0, 't', 'r', 'a', 'k'}})), mdat}),
         Verdict::Broken, ftyp.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CheckResult r = checkAs("MP4", c.bytes);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.length, c.length);
        if (r.verdict == Verdict::Whole) {
            EXPECT_EQ(r.extension, "mp4");
            EXPECT_EQ(r.sizesOnly, c.sizesOnly);
        }
    }
}

// Noise and zeros are told apart at once, even behind a matching signature.
TEST(DocNoise, RandomBytesAndZerosAreNotThese) {
    const Bytes zeros(1 << 20, 0);
    const Bytes random = noise(1 << 20, 3);
    for (const formats::Format& f : formats::allFormats()) {
        SCOPED_TRACE(f.type);
        for (const Bytes* b : {&zeros, &random}) {
            PiecesBytes c({*b});
            EXPECT_EQ(f.check(c).verdict, Verdict::NotThis);
            EXPECT_LT(c.reads, 64u);
        }
    }
}

}  // namespace
