// The picture formats' structure checks on files ImageMagick and
// jpegtran write at test time: whole files to the byte, also with bytes
// after them; cut short, damaged in the middle and split in two at a
// cluster boundary; put back together from the right pieces and not from
// wrong ones; garbage and headers that claim too much. Beside them, the
// JPEGs a Windows XP volume holds, and crafted TIFFs for the raws' names.
#include "formats/formats.h"
#include "formats/follow.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

using formats::CheckResult;
using formats::Format;
using formats::Verdict;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint64_t kCluster = 4096;

// A candidate made of pieces of a drive, in file order, like the deep scan
// hands a file put together from fragments; it counts its reads.
class PieceBytes : public formats::CandidateBytes {
public:
    struct Piece {
        std::uint64_t offset, bytes;
    };
    PieceBytes(const Bytes& drive, std::vector<Piece> pieces) : drive_(drive), pieces_(std::move(pieces)) {}
    explicit PieceBytes(const Bytes& drive, std::uint64_t limit = ~0ull)
        : drive_(drive), pieces_{{0, std::min<std::uint64_t>(limit, drive.size())}} {}

    std::size_t read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        ++reads;
        std::size_t done = 0;
        std::uint64_t base = 0;
        for (const Piece& p : pieces_) {
            if (done == count) break;
            const std::uint64_t at = offset + done;
            if (at < base + p.bytes && at >= base) {
                const std::uint64_t n = std::min<std::uint64_t>(count - done, base + p.bytes - at);
                std::memcpy(out + done, drive_.data() + p.offset + (at - base), n);
                done += n;
            }
            base += p.bytes;
        }
        return done;
    }
    std::uint64_t limit() const override {
        std::uint64_t total = 0;
        for (const Piece& p : pieces_) total += p.bytes;
        return total;
    }

    int reads = 0;

private:
    const Bytes& drive_;
    std::vector<Piece> pieces_;
};

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<std::uint8_t>(random());
    return b;
}

Bytes readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray a = f.readAll();
    return Bytes(a.begin(), a.end());
}

bool run(const QString& dir, const QStringList& command) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(120000)) return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A JPEG with an EXIF APP1 whose IFD1 holds a thumbnail JPEG (SOI to EOI
// of its own) right after SOI: what cameras write.
Bytes withExifThumbnail(const Bytes& jpeg, const Bytes& thumb) {
    Bytes tiff = {'I', 'I', '*', 0, 8, 0, 0, 0};
    auto u16 = [&](unsigned v) {
        tiff.push_back(v & 0xFF);
        tiff.push_back(v >> 8);
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) tiff.push_back((v >> (8 * i)) & 0xFF);
    };
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    u16(1);  // IFD0: the orientation, then IFD1
    entry(0x0112, 3, 1, 1);
    const std::uint32_t ifd1 = 8 + 2 + 12 + 4;
    u32(ifd1);
    u16(3);
    entry(0x0103, 3, 1, 6);
    const std::uint32_t thumbAt = ifd1 + 2 + 3 * 12 + 4;
    entry(0x0201, 4, 1, thumbAt);
    entry(0x0202, 4, 1, static_cast<std::uint32_t>(thumb.size()));
    u32(0);
    tiff.insert(tiff.end(), thumb.begin(), thumb.end());
    const std::size_t length = 2 + 6 + tiff.size();
    Bytes app1 = {
        0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 'E', 'x', 'i', 'f',
        0,    0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

struct Sample {
    const char* name;
    const Format& (*format)();
    const char* extension;
    // Whether wrong bytes in the middle can show at all: the pixels of an
    // uncompressed BMP or TIFF have no structure to break.
    bool damageShows;
    // A JPEG with restart markers vouches for the intervals before a break.
    bool restarts;
    // The unit a break is found in is small (a chunk, a scan's stretch up
    // to a marker, a strip of 16 rows); a whole page in one deflate strip
    // tells only that the strip broke.
    bool findsBreakNearby = true;
};

const Sample kSamples[] = {
    {"baseline.jpg", formats::jpegFormat, "jpg", true, false},
    {"progressive.jpg", formats::jpegFormat, "jpg", true, false},
    {"restart.jpg", formats::jpegFormat, "jpg", true, true},
    {"progressive-restart.jpg", formats::jpegFormat, "jpg", true, true},
    {"exif-thumbnail.jpg", formats::jpegFormat, "jpg", true, false},
    {"plain.png", formats::pngFormat, "png", true, false},
    {"interlaced.png", formats::pngFormat, "png", true, false},
    {"still.gif", formats::gifFormat, "gif", true, false},
    {"animated.gif", formats::gifFormat, "gif", true, false},
    {"plain.bmp", formats::bmpFormat, "bmp", false, false},
    {"rle.bmp", formats::bmpFormat, "bmp", true, false},
    {"strips.tif", formats::tiffFormat, "tif", false, false},
    {"deflate.tif", formats::tiffFormat, "tif", true, false},
    {"lzw.tif", formats::tiffFormat, "tif", true, false},
    {"pages.tif", formats::tiffFormat, "tif", true, false, false},
    {"big-endian.tif", formats::tiffFormat, "tif", true, false},
};

// Every sample file, made once per run by the tools themselves.
const std::map<std::string, Bytes>& samples() {
    static const std::map<std::string, Bytes> made = [] {
        std::map<std::string, Bytes> m;
        const QString dir = testsupport::makeTempDir();
        const QStringList picture = {"-size",      "480x360", "-seed",  "7",       "plasma:fractal",
                                     "-attenuate", "0.4",     "+noise", "Gaussian"};
        const QString convert = "convert";
        const std::vector<QStringList> commands = {
            QStringList{convert} + picture + QStringList{"-quality", "92", "baseline.jpg"},
            QStringList{convert} + picture + QStringList{"-quality", "92", "-interlace", "JPEG", "progressive.jpg"},
            {"jpegtran", "-restart", "1", "-outfile", "restart.jpg", "baseline.jpg"},
            {"jpegtran", "-progressive", "-restart", "2", "-outfile", "progressive-restart.jpg", "baseline.jpg"},
            {convert, "-size", "160x120", "-seed", "3", "plasma:fractal", "thumb.jpg"},
            QStringList{convert} + picture + QStringList{"plain.png"},
            QStringList{convert} + picture + QStringList{"-interlace", "PNG", "interlaced.png"},
            QStringList{convert} + picture + QStringList{"still.gif"},
            {convert, "-delay", "20", "-size", "240x180", "-seed", "5", "plasma:fractal", "plasma:fractal",
             "plasma:fractal", "-loop", "0", "animated.gif"},
            {convert, "-size", "200x150", "-seed", "4", "plasma:fractal", "plain.bmp"},
            // An odd width: the writer also encodes each row's padding.
            {convert, "-size", "301x200", "-seed", "4", "plasma:fractal", "-colors", "64", "-compress", "RLE",
             "bmp3:rle.bmp"},
            QStringList{convert} + picture + QStringList{"-define", "tiff:rows-per-strip=16", "strips.tif"},
            QStringList{convert} + picture +
                QStringList{"-compress", "zip", "-define", "tiff:rows-per-strip=16", "deflate.tif"},
            QStringList{convert} + picture +
                QStringList{"-compress", "lzw", "-define", "tiff:rows-per-strip=16", "lzw.tif"},
            {convert, "-size", "240x180", "-seed", "6", "plasma:fractal", "plasma:fractal", "plasma:fractal",
             "-compress", "zip", "pages.tif"},
            QStringList{convert} + picture +
                QStringList{"-compress", "zip", "-define", "tiff:endian=msb", "-define", "tiff:rows-per-strip=32",
                            "big-endian.tif"},
        };
        for (const QStringList& c : commands)
            if (!run(dir, c)) ADD_FAILURE() << "failed: " << c.join(' ').toStdString();
        for (const Sample& s : kSamples)
            if (std::string(s.name) != "exif-thumbnail.jpg") m[s.name] = readFile(dir + "/" + s.name);
        m["exif-thumbnail.jpg"] = withExifThumbnail(m["baseline.jpg"], readFile(dir + "/thumb.jpg"));
        QDir(dir).removeRecursively();
        return m;
    }();
    return made;
}

std::string describe(const CheckResult& r) {
    const char* v = r.verdict == Verdict::Whole ? "Whole" : r.verdict == Verdict::Broken ? "Broken" : "NotThis";
    return std::string(v) + " length " + std::to_string(r.length) + " brokenEnd " + std::to_string(r.brokenEnd) + " (" +
           r.checkedBy + ")";
}

class Made : public ::testing::TestWithParam<Sample> {
protected:
    const Bytes& file() {
        const Bytes& f = samples().at(GetParam().name);
        EXPECT_GT(f.size(), 4 * kCluster) << "too small to split";
        return f;
    }
    const Format& format() { return GetParam().format(); }
    // A cluster boundary halfway into the file.
    std::uint64_t middle(const Bytes& f) { return f.size() / 2 / kCluster * kCluster; }
};

TEST_P(Made, IsWholeToTheByteAlsoWithBytesAfterIt) {
    const Bytes& f = file();
    ASSERT_TRUE(format().starts(f.data(), std::min<std::size_t>(f.size(), 64)));
    for (const Bytes& after : {Bytes(), randomBytes(70000, 1), Bytes(70000, 0)}) {
        Bytes drive = f;
        drive.insert(drive.end(), after.begin(), after.end());
        PieceBytes bytes(drive);
        const CheckResult r = format().check(bytes);
        EXPECT_EQ(r.verdict, Verdict::Whole) << describe(r);
        EXPECT_EQ(r.length, f.size()) << describe(r);
        EXPECT_EQ(r.extension, GetParam().extension);
        EXPECT_FALSE(r.checkedBy.empty());
        // Read in blocks, never field by field.
        EXPECT_LE(bytes.reads, 16 + static_cast<int>(f.size() / 8192)) << bytes.reads << " reads";
    }
}

TEST_P(Made, CutShortIsBroken) {
    const Bytes& f = file();
    for (const std::uint64_t cut : {f.size() * 3 / 5, f.size() - 1}) {
        PieceBytes bytes(f, cut);
        const CheckResult r = format().check(bytes);
        EXPECT_EQ(r.verdict, Verdict::Broken) << cut << ": " << describe(r);
        EXPECT_LE(r.length, cut);
        EXPECT_LE(r.brokenEnd, cut);
        EXPECT_LE(r.length, r.brokenEnd);
    }
}

// Someone else's bytes, or a cluster zeroed since.
TEST_P(Made, AClusterOfWrongBytesInTheMiddleBreaksBeforeIt) {
    if (!GetParam().damageShows) GTEST_SKIP() << "no structure in these pixels";
    const Bytes& f = file();
    const std::uint64_t at = middle(f);
    for (const Bytes& wrong : {randomBytes(kCluster, 2), Bytes(kCluster, 0)}) {
        Bytes damaged = f;
        std::copy(wrong.begin(), wrong.end(), damaged.begin() + at);
        PieceBytes bytes(damaged);
        const CheckResult r = format().check(bytes);
        ASSERT_EQ(r.verdict, Verdict::Broken) << describe(r);
        EXPECT_LE(r.length, at) << describe(r);
        EXPECT_GT(r.brokenEnd, at) << describe(r);
        if (GetParam().findsBreakNearby) {
            EXPECT_LT(r.brokenEnd, at + 16 * kCluster) << describe(r);
        }
        if (GetParam().restarts) {
            // Restart markers came in order up to the damage: more than the
            // bytes before the scan are vouched for.
            EXPECT_GT(r.length, at - 8 * kCluster) << describe(r);
        }
    }
}

TEST_P(Made, SplitInTwoIsWholeFromTheRightPiecesOnly) {
    const Bytes& f = file();
    const std::uint64_t split = middle(f);
    // On the drive: the first piece, a cluster of someone else's bytes, the
    // rest of the file, then more of someone else's.
    Bytes drive(f.begin(), f.begin() + split);
    const Bytes stranger = randomBytes(kCluster, 3);
    drive.insert(drive.end(), stranger.begin(), stranger.end());
    drive.insert(drive.end(), f.begin() + split, f.end());
    const Bytes tail = randomBytes(3 * kCluster, 4);
    drive.insert(drive.end(), tail.begin(), tail.end());
    const std::uint64_t rest = drive.size() - split - kCluster;

    PieceBytes right(drive, {{0, split}, {split + kCluster, rest}});
    const CheckResult joined = format().check(right);
    EXPECT_EQ(joined.verdict, Verdict::Whole) << describe(joined);
    EXPECT_EQ(joined.length, f.size());

    if (!GetParam().damageShows) return;
    PieceBytes asFound(drive);
    const CheckResult found = format().check(asFound);
    EXPECT_EQ(found.verdict, Verdict::Broken) << describe(found);
    EXPECT_LE(found.length, split);
    EXPECT_GT(found.brokenEnd, split);
    // One cluster too far on: the file's own bytes, but the wrong ones.
    PieceBytes skipped(drive, {{0, split}, {split + 2 * kCluster, rest - kCluster}});
    EXPECT_NE(format().check(skipped).verdict, Verdict::Whole);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Made, ::testing::ValuesIn(kSamples), [](const auto& info) {
    std::string n = info.param.name;
    std::replace_if(
        n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return n;
});

// Kinds of each format the tools write, each whole to the byte: a check
// must not take a file it was not tried on for a broken one.
struct Variant {
    const char* file;
    QStringList arguments;  // a convert call after the picture; or jpegtran's after "jpegtran"
    const Format& (*format)();
};

TEST(PictureFormats, EveryKindTheToolsWriteIsWhole) {
    const QStringList picture = {"-size", "173x91", "-seed", "9", "plasma:fractal"};
    const Variant variants[] = {
        {"gray.jpg", {"-colorspace", "Gray"}, formats::jpegFormat},
        {"cmyk.jpg", {"-colorspace", "CMYK"}, formats::jpegFormat},
        {"444.jpg", {"-sampling-factor", "1x1"}, formats::jpegFormat},
        {"422.jpg", {"-sampling-factor", "2x1"}, formats::jpegFormat},
        {"arithmetic.jpg", {"jpegtran", "-arithmetic", "-outfile", "arithmetic.jpg", "444.jpg"}, formats::jpegFormat},
        {"cmyk-progressive.jpg",
         {"jpegtran", "-optimize", "-progressive", "-outfile", "cmyk-progressive.jpg", "cmyk.jpg"},
         formats::jpegFormat},
        {"q100.jpg", {"-quality", "100"}, formats::jpegFormat},
        {"16-bit.png", {"-depth", "16"}, formats::pngFormat},
        {"palette.png", {"-colors", "16"}, formats::pngFormat},
        {"alpha.png", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"}, formats::pngFormat},
        {"bilevel.png", {"-colorspace", "Gray", "-depth", "1"}, formats::pngFormat},
        {"transparent.gif", {"-transparent", "white"}, formats::gifFormat},
        {"interlaced.gif", {"-interlace", "GIF"}, formats::gifFormat},
        {"two-colours.gif", {"-colors", "2"}, formats::gifFormat},
        {"87a.gif", {"GIF87:87a.gif"}, formats::gifFormat},
        {"bilevel.bmp", {"-type", "bilevel"}, formats::bmpFormat},
        {"palette.bmp", {"-colors", "16", "-type", "palette", "BMP3:palette.bmp"}, formats::bmpFormat},
        {"rle8.bmp", {"-colors", "200", "-type", "palette", "BMP3:rle8.bmp"}, formats::bmpFormat},
        {"v2.bmp", {"BMP2:v2.bmp"}, formats::bmpFormat},
        {"alpha.bmp", {"-alpha", "set"}, formats::bmpFormat},
        {"565.bmp", {"-define", "bmp:subtype=RGB565"}, formats::bmpFormat},
        {"lzw.tif", {"-compress", "lzw"}, formats::tiffFormat},
        {"packbits.tif", {"-compress", "rle"}, formats::tiffFormat},
        {"jpeg.tif", {"-compress", "jpeg"}, formats::tiffFormat},
        {"tiled.tif", {"-define", "tiff:tile-geometry=64x64"}, formats::tiffFormat},
        {"tiled-deflate.tif", {"-define", "tiff:tile-geometry=64x64", "-compress", "zip"}, formats::tiffFormat},
        {"predictor.tif", {"-compress", "zip", "-define", "tiff:predictor=2", "-depth", "16"}, formats::tiffFormat},
        {"cmyk.tif", {"-colorspace", "CMYK"}, formats::tiffFormat},
        {"group4.tif", {"-type", "bilevel", "-compress", "group4"}, formats::tiffFormat},
    };
    const QString dir = testsupport::makeTempDir();
    for (const Variant& v : variants) {
        QStringList command = v.arguments;
        if (command.first() != "jpegtran") {
            command = QStringList{"convert"} + picture + v.arguments;
            if (!command.last().endsWith(v.file)) command << v.file;
        }
        ASSERT_TRUE(run(dir, command)) << v.file;
        const Bytes f = readFile(dir + "/" + v.file);
        ASSERT_FALSE(f.empty()) << v.file;
        EXPECT_TRUE(v.format().starts(f.data(), f.size())) << v.file;
        PieceBytes bytes(f);
        const CheckResult r = v.format().check(bytes);
        EXPECT_EQ(r.verdict, Verdict::Whole) << v.file << ": " << describe(r);
        EXPECT_EQ(r.length, f.size()) << v.file;
    }
    QDir(dir).removeRecursively();
}

const Format& (*const kFormats[])() = {formats::jpegFormat, formats::pngFormat, formats::gifFormat, formats::bmpFormat,
                                       formats::tiffFormat};

TEST(PictureFormats, GarbageAndZerosAreNotThisAfterAGlance) {
    for (const Bytes& garbage : {randomBytes(1 << 20, 5), Bytes(1 << 20, 0), Bytes(1 << 20, 0xFF)}) {
        for (auto format : kFormats) {
            EXPECT_FALSE(format().starts(garbage.data(), 64)) << format().type;
            PieceBytes bytes(garbage);
            EXPECT_EQ(format().check(bytes).verdict, Verdict::NotThis) << format().type;
            EXPECT_LE(bytes.reads, 2) << format().type;
        }
    }
}

// The main picture decodes whole; its APP1 segment holds someone else's
// bytes amid the thumbnail.
TEST(PictureFormats, AThumbnailThatBreaksBreaksItsJpeg) {
    Bytes f = samples().at("exif-thumbnail.jpg");
    const std::size_t app1End = 4 + (f[4] << 8 | f[5]);
    const std::size_t at = app1End / 2;
    const Bytes noise = randomBytes(1024, 6);
    std::copy(noise.begin(), noise.end(), f.begin() + at);
    PieceBytes bytes(f);
    const CheckResult r = formats::jpegFormat().check(bytes);
    EXPECT_EQ(r.verdict, Verdict::Broken) << describe(r);
    EXPECT_LE(r.length, at);
    EXPECT_EQ(r.brokenEnd, app1End);
}

// A kind of JPEG the decoder cannot take (lossless, here a baseline file
// marked so) is walked marker by marker to its EOI instead.
TEST(PictureFormats, AJpegTheDecoderCannotTakeIsWalkedToItsEoi) {
    Bytes f = samples().at("baseline.jpg");
    std::size_t at = 2;
    while (at + 4 < f.size() && f[at + 1] != 0xC0) at += 2 + (f[at + 2] << 8 | f[at + 3]);
    ASSERT_LT(at + 4, f.size());
    f[at + 1] = 0xC3;
    PieceBytes bytes(f);
    const CheckResult r = formats::jpegFormat().check(bytes);
    EXPECT_EQ(r.verdict, Verdict::Whole) << describe(r);
    EXPECT_EQ(r.length, f.size());

    const std::size_t middle = f.size() / 2 / kCluster * kCluster;
    const Bytes noise = randomBytes(kCluster, 7);
    std::copy(noise.begin(), noise.end(), f.begin() + middle);
    PieceBytes damaged(f);
    const CheckResult d = formats::jpegFormat().check(damaged);
    EXPECT_EQ(d.verdict, Verdict::Broken) << describe(d);
    EXPECT_LE(d.length, middle);
    EXPECT_GT(d.brokenEnd, middle);
}

// Zero bits decode to nothing with tables made for a flat picture (every
// optimising writer, progressive ones always): its scans hold zeros by the
// cluster, and the file is whole.
TEST(PictureFormats, AFlatJpegsZerosAreItsOwn) {
    const QString dir = testsupport::makeTempDir();
    ASSERT_TRUE(run(dir, {"convert", "-size", "2000x2000", "xc:black", "flat.jpg"}));
    ASSERT_TRUE(run(dir, {"jpegtran", "-progressive", "-outfile", "flat-progressive.jpg", "flat.jpg"}));
    for (const char* name : {"flat.jpg", "flat-progressive.jpg"}) {
        const Bytes f = readFile(dir + "/" + name);
        ASSERT_GT(std::search_n(f.begin(), f.end(), 8192, 0) - f.begin(), 0) << name << " holds no long run of zeros";
        PieceBytes bytes(f);
        const CheckResult r = formats::jpegFormat().check(bytes);
        EXPECT_EQ(r.verdict, Verdict::Whole) << name << ": " << describe(r);
        EXPECT_EQ(r.length, f.size()) << name;
    }
    QDir(dir).removeRecursively();
}

// A BMP whose writer left the file size 0 ends where its pixels do.
TEST(PictureFormats, ABmpWithoutItsSizeEndsWithItsPixels) {
    Bytes f = samples().at("plain.bmp");
    std::fill(f.begin() + 2, f.begin() + 6, 0);
    Bytes drive = f;
    const Bytes after = randomBytes(kCluster, 8);
    drive.insert(drive.end(), after.begin(), after.end());
    PieceBytes bytes(drive);
    const CheckResult r = formats::bmpFormat().check(bytes);
    EXPECT_EQ(r.verdict, Verdict::Whole) << describe(r);
    EXPECT_EQ(r.length, f.size());
}

// Pictures written on Windows XP by other tools than ours, on a public
// test volume, copied out by The Sleuth Kit: each JPEG whole to its size,
// also the deleted ones and the one in a named stream; the files dressed
// as JPEGs (text, a JPEG signature before garbage) are not.
TEST(PictureFormats, TheJpegsWindowsXpStoredAreWholeToTheByte) {
    const QString image = testsupport::windowsImage(QStringLiteral("8-jpeg-search.zip"), QStringLiteral("8-jpeg-search.dd"));
    ASSERT_FALSE(image.isEmpty());
    struct Stored {
        const char* inode;
        const char* path;
        Verdict verdict;
    };
    const Stored stored[] = {
        {"29", "alloc/file1.jpg", Verdict::Whole},
        {"28", "alloc/file2.dat", Verdict::Whole},
        {"32", "del1/file6.jpg (deleted)", Verdict::Whole},
        {"31", "del2/file7.hmm (deleted)", Verdict::Whole},
        {"44-128-5", "misc/file13.dll:here", Verdict::Whole},
        {"35", "invalid/file3.jpg", Verdict::NotThis},
        {"36", "invalid/file4.jpg", Verdict::NotThis},
    };
    for (const Stored& s : stored) {
        QProcess icat;
        icat.start("icat", {image, s.inode});
        ASSERT_TRUE(icat.waitForFinished(60000) && icat.exitCode() == 0) << s.path;
        const QByteArray out = icat.readAllStandardOutput();
        const Bytes f(out.begin(), out.end());
        ASSERT_FALSE(f.empty()) << s.path;
        PieceBytes bytes(f);
        const CheckResult r = formats::jpegFormat().check(bytes);
        EXPECT_EQ(r.verdict, s.verdict) << s.path << ": " << describe(r);
        if (s.verdict == Verdict::Whole) {
            EXPECT_EQ(r.length, f.size()) << s.path;
        }
    }
}

// The JPEG follower of the fragment search goes through a sequential
// scan's data to its end exactly where the file's EOI stands, and notices
// wrong bytes put in its place within the next cluster or two: a stretch
// of noise, and a stretch of another JPEG's data (the likeliest neighbour
// on a photo disk). A progressive JPEG is not its kind.
TEST(PictureFormats, TheJpegFollowerGoesToTheScansEndAndNoticesWrongBytes) {
    using formats::Follower;
    const Bytes other = samples().at("restart.jpg");
    for (const char* name : {"baseline.jpg", "restart.jpg", "exif-thumbnail.jpg", "progressive.jpg"}) {
        const Bytes& f = samples().at(name);
        PieceBytes bytes(f);
        auto follower = formats::jpegFormat().follower(bytes, kCluster / 2);
        if (std::string(name) == "progressive.jpg") {
            EXPECT_EQ(follower, nullptr);
            continue;
        }
        ASSERT_NE(follower, nullptr) << name;
        const Follower::Outcome o = follower->follow(bytes, 0, ~0ull, true);
        EXPECT_EQ(o.stop, Follower::Stop::Ended) << name;
        EXPECT_EQ(o.at, f.size() - 2) << name;
        ASSERT_GT(f.size(), 6 * kCluster) << name;
        for (int wrong = 0; wrong < 2; ++wrong) {
            Bytes drive = f;
            const std::uint64_t at = 3 * kCluster;
            const Bytes fill = wrong == 0 ? randomBytes(kCluster, 5) : Bytes(other.end() - 2 - kCluster, other.end() - 2);
            std::copy(fill.begin(), fill.end(), drive.begin() + at);
            PieceBytes damaged(drive);
            const Follower::Outcome d = follower->follow(damaged, at, ~0ull, true);
            EXPECT_EQ(d.stop, Follower::Stop::Broke) << name << " " << wrong;
            EXPECT_GE(d.at, at) << name << " " << wrong;
            EXPECT_LE(d.at, at + 2 * kCluster) << name << " " << wrong;
        }
    }
}

// A 6.6-megapixel picture keeps more places than the follower holds: they
// are thinned as it goes, and a follow from one of them late in the file
// still notices wrong bytes where they are.
TEST(PictureFormats, TheJpegFollowerKeepsFewerPlacesInALargePicture) {
    using formats::Follower;
    const QString dir = testsupport::makeTempDir();
    ASSERT_TRUE(run(dir, {"convert", "-size", "3000x2200", "-seed", "9", "plasma:fractal", "-attenuate", "0.4",
                          "+noise", "Gaussian", "-quality", "92", "big.jpg"}));
    const Bytes f = readFile(dir + "/big.jpg");
    QDir(dir).removeRecursively();
    ASSERT_GT(f.size(), 1024 * (kCluster / 2)) << "too small to keep more places than are held";
    PieceBytes bytes(f);
    auto follower = formats::jpegFormat().follower(bytes, kCluster / 2);
    ASSERT_NE(follower, nullptr);
    const Follower::Outcome o = follower->follow(bytes, 0, ~0ull, true);
    EXPECT_EQ(o.stop, Follower::Stop::Ended);
    EXPECT_EQ(o.at, f.size() - 2);
    Bytes drive = f;
    const std::uint64_t at = f.size() / 4 * 3 / kCluster * kCluster;
    const Bytes noise = randomBytes(kCluster, 11);
    std::copy(noise.begin(), noise.end(), drive.begin() + at);
    PieceBytes damaged(drive);
    const Follower::Outcome d = follower->follow(damaged, at, ~0ull, false);
    EXPECT_EQ(d.stop, Follower::Stop::Broke);
    EXPECT_GE(d.at, at);
    EXPECT_LE(d.at, at + 2 * kCluster);
}

// A size field made to claim more than the candidate holds.
struct Claim {
    const char* sample;
    std::size_t offset;
    Bytes bytes;
    std::uint64_t limit;
};

TEST(PictureFormats, AHeaderClaimingMoreThanTheLimitIsNeverWhole) {
    const Claim claims[] = {
        {"plain.bmp", 2, {0xFF, 0xFF, 0xFF, 0x7F}, ~0ull},   // the file size
        {"plain.png", 33, {0x7F, 0xFF, 0xFF, 0x00}, ~0ull},  // the chunk after IHDR
        {"baseline.jpg", 4, {0xFF, 0xFF}, 8192},             // the first segment's length
        {"strips.tif", 4, {0x00, 0xFF, 0xFF, 0x7F}, ~0ull},  // the first IFD's offset
    };
    for (const Claim& c : claims) {
        Bytes f = samples().at(c.sample);
        std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + c.offset);
        PieceBytes bytes(f, c.limit);
        const Format& format = std::find_if(std::begin(kSamples), std::end(kSamples), [&](const Sample& s) {
                                   return std::string(s.name) == c.sample;
                               })->format();
        EXPECT_NE(format.check(bytes).verdict, Verdict::Whole) << c.sample;
    }
}

// A small TIFF of one strip: the raws are TIFFs that name their maker.
struct Raw {
    const char* what;
    bool bigEndian;
    bool canonMark;
    const char* make;
    bool dngVersion;
    const char* extension;
};

// `jpeg`, when given, is the strip, as a camera's preview in IFD0.
Bytes rawTiff(const Raw& r, const Bytes* jpeg = nullptr) {
    Bytes b;
    auto u16 = [&](unsigned v) {
        if (r.bigEndian) {
            b.push_back(v >> 8);
            b.push_back(v & 0xFF);
        } else {
            b.push_back(v & 0xFF);
            b.push_back(v >> 8);
        }
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * (r.bigEndian ? 3 - i : i))) & 0xFF);
    };
    b = r.bigEndian ? Bytes{'M', 'M', 0, '*'} : Bytes{'I', 'I', '*', 0};
    const std::uint32_t header = r.canonMark ? 16 : 8;
    const std::string make = r.make ? r.make : "";
    const std::uint32_t strip = header, stripBytes = jpeg ? static_cast<std::uint32_t>(jpeg->size()) : 64;
    const std::uint32_t makeAt = strip + stripBytes;
    const std::uint32_t makeBytes = static_cast<std::uint32_t>(make.size() + 1);
    const std::uint32_t ifd = (makeAt + makeBytes + 1) & ~1u;
    u32(ifd);
    if (r.canonMark) {
        for (char c : std::string("CR")) b.push_back(c);
        b.push_back(2);
        b.push_back(0);
        u32(0);
    }
    for (std::uint32_t i = 0; i < stripBytes; ++i) b.push_back(jpeg ? (*jpeg)[i] : static_cast<std::uint8_t>(i * 7));
    for (char c : make) b.push_back(c);
    b.push_back(0);
    while (b.size() < ifd) b.push_back(0);
    const unsigned entries = 6 + (r.make ? 1 : 0) + (r.dngVersion ? 1 : 0);
    u16(entries);
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 && count == 1) {
            u16(value);
            u16(0);
        } else
            u32(value);
    };
    entry(256, 3, 1, 8);  // 8 x 8 pixels of 8 bits
    entry(257, 3, 1, 8);
    entry(258, 3, 1, 8);
    if (r.make) entry(271, 2, makeBytes, makeAt);
    entry(273, 4, 1, strip);
    entry(279, 4, 1, stripBytes);
    if (r.dngVersion) {
        u16(50706);
        u16(1);
        u32(4);
        b.insert(b.end(), {1, 4, 0, 0});
    }
    entry(259, 3, 1, jpeg ? 6 : 1);
    u32(0);
    return b;
}

TEST(PictureFormats, TiffRawsAreNamedByTheirMarks) {
    const Raw raws[] = {
        {"a plain TIFF", false, false, nullptr, false, "tif"},
        {"CR after the header", false, true, "Canon", false, "cr2"},
        {"a Nikon, big-endian", true, false, "NIKON CORPORATION", false, "nef"},
        {"a Sony", false, false, "SONY", false, "arw"},
        {"DNGVersion over the maker", false, false, "NIKON CORPORATION", true, "dng"},
    };
    for (const Raw& raw : raws) {
        const Bytes f = rawTiff(raw);
        PieceBytes bytes(f);
        const CheckResult r = formats::tiffFormat().check(bytes);
        EXPECT_EQ(r.verdict, Verdict::Whole) << raw.what << ": " << describe(r);
        EXPECT_EQ(r.length, f.size()) << raw.what;
        EXPECT_EQ(r.extension, raw.extension) << raw.what;
    }
}

TEST(PictureFormats, ATiffsJpegPreviewIsDecoded) {
    const Raw canon{"CR2 with its preview", false, true, "Canon", false, "cr2"};
    const Bytes& preview = samples().at("baseline.jpg");
    Bytes f = rawTiff(canon, &preview);
    PieceBytes bytes(f);
    const CheckResult r = formats::tiffFormat().check(bytes);
    EXPECT_EQ(r.verdict, Verdict::Whole) << describe(r);
    EXPECT_EQ(r.length, f.size());
    EXPECT_EQ(r.extension, "cr2");

    const std::size_t at = 16 + preview.size() / 2;
    std::fill(f.begin() + at, f.begin() + at + kCluster, 0);
    PieceBytes zeroed(f);
    const CheckResult z = formats::tiffFormat().check(zeroed);
    EXPECT_EQ(z.verdict, Verdict::Broken) << describe(z);
    EXPECT_LE(z.length, at);
    EXPECT_GT(z.brokenEnd, at);
}

TEST(PictureFormats, TiffWalkSurvivesLoopsAndRefusesRangesPastTheEnd) {
    const Raw plain{"plain", false, false, "SONY", false, "arw"};
    const Bytes f = rawTiff(plain);
    const std::uint32_t ifd = f[4] | f[5] << 8;
    const std::size_t next = ifd + 2 + 12 * (f[ifd] | f[ifd + 1] << 8);

    Bytes loop = f;  // the IFD names itself as the next
    std::memcpy(loop.data() + next, loop.data() + 4, 4);
    PieceBytes looped(loop);
    const CheckResult r = formats::tiffFormat().check(looped);
    EXPECT_EQ(r.verdict, Verdict::Whole) << describe(r);
    EXPECT_EQ(r.length, f.size());

    Bytes far = f;  // the strip's byte count past the file's end
    const std::size_t counts = ifd + 2 + 12 * 5 + 8;
    ASSERT_EQ(far[counts - 8], 279 & 0xFF);
    far[counts + 2] = 0x10;
    PieceBytes past(far);
    const CheckResult p = formats::tiffFormat().check(past);
    EXPECT_EQ(p.verdict, Verdict::Broken) << describe(p);
    EXPECT_LE(p.brokenEnd, far.size());
}

}  // namespace
