// The deep scan on a real volume whose file records are gone: the
// carve-volume fixture (files of ten formats made by their own tools,
// written by ntfs-3g into the holes of a used volume, some in two or three
// pieces) with its MFT and MFT mirror zeroed, and with its boot sectors
// zeroed too, swept as the whole disk at sector steps. Every file found is
// compared with the fixture's MD5s: each contiguous file of a format with a
// check must come back byte-exact, and at least half of the fragmented ones.
// Beside it carve-pieces, the same files in holes of 16-48 KiB: JPEGs in
// many pieces come back, and no JPEG put together wrongly passes as whole;
// and carve-movie-gap, a movie in two pieces with a photo between them.
// Last, the Windows XP JPEG-search volume of the shared test data (512-byte
// clusters), its records zeroed: its pictures, also the one appended to
// 1,572 bytes of other data.

#include "core/headless_seam.h"
#include "formats/format.h"
#include "carve/deep_scan.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>

namespace {

constexpr std::int64_t kVolumeSector = 2048;
constexpr std::int64_t kVolumeSectors = 80LL * 2048;  // 80 MiB
constexpr std::int64_t kClusterSectors = 8;

struct Expected {
    QString path;
    std::uint64_t size = 0;
    QString md5;
    int fragments = 1;
    QString type;  // the format that should find it
};

QString formatOf(const QString& path) {
    static const QHash<QString, QString> byExtension = {
        {"jpg", "JPEG"}, {"png", "PNG"}, {"gif", "GIF"},  {"bmp", "BMP"},       {"tif", "TIFF"},
        {"pdf", "PDF"},  {"zip", "ZIP"}, {"docx", "ZIP"}, {"sqlite", "SQLite"}, {"wav", "RIFF"},
        {"mp4", "MP4"},
    };
    return byExtension.value(QFileInfo(path).suffix().toLower());
}

// A format whose check is in this build: the placeholders start nothing.
bool checked(const QString& type) {
    for (const formats::Format& f : formats::allFormats())
        if (type == QLatin1String(f.type)) return f.headBytes > 0;
    return false;
}

QVector<Expected> expectedFiles(const QString& fixture) {
    QVector<Expected> out;
    for (const QStringList& row : testsupport::tsvRowsBeside(fixture, QStringLiteral("carve.tsv"))) {
        if (row.size() < 4) continue;
        Expected e{row[0], row[1].toULongLong(), row[2], row[3].toInt(), formatOf(row[0])};
        if (checked(e.type)) out.append(e);
    }
    return out;
}

// A copy of the fixture with the file records gone: every run of $MFT and
// $MFTMirr zeroed, and with `bootToo` the boot sector and its backup (the
// volume's last sector).
QString damagedCopy(const QString& fixture, bool bootToo) {
    const QString dir = testsupport::makeTempDir();
    const QString image = dir + QStringLiteral("/carve.img");
    if (!QFile::copy(fixture, image)) return QString();
    QFile file(image);
    if (!file.open(QIODevice::ReadWrite)) return QString();
    auto zero = [&](std::int64_t sector, std::int64_t sectors) {
        file.seek(sector * 512);
        file.write(QByteArray(static_cast<int>(sectors * 512), '\0'));
    };
    int runs = 0;
    for (const QStringList& row : testsupport::tsvRowsBeside(fixture, QStringLiteral("system-runs.tsv"))) {
        zero(kVolumeSector + row[1].toLongLong() * kClusterSectors, row[2].toLongLong() * kClusterSectors);
        ++runs;
    }
    EXPECT_GE(runs, 2);
    if (bootToo) {
        zero(kVolumeSector, 1);
        zero(kVolumeSector + kVolumeSectors - 1, 1);
    }
    return image;
}

QString md5Of(QFile& image, const CarvedFile& f) {
    QCryptographicHash h(QCryptographicHash::Md5);
    for (const CarvedPiece& p : f.pieces) {
        if (!image.seek(static_cast<qint64>(p.offset))) return QString();
        h.addData(image.read(static_cast<qint64>(p.bytes)));
    }
    return QString::fromLatin1(h.result().toHex());
}

struct Tally {
    int contiguous = 0, contiguousFound = 0, fragmented = 0, fragmentedFound = 0;
    QStringList missed;
};

// Compares what was found with the fixture's files; every found file's
// pieces lie inside the area and none overlaps another.
Tally compare(const QString& image, const QVector<CarvedFile>& found, const QVector<Expected>& expected,
              std::int64_t firstSector, std::int64_t endSector) {
    QFile file(image);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QHash<QString, const CarvedFile*> byMd5;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const CarvedFile& f : found) {
        byMd5.insert(md5Of(file, f), &f);
        std::uint64_t total = 0;
        for (const CarvedPiece& p : f.pieces) {
            EXPECT_GE(p.offset, static_cast<std::uint64_t>(firstSector) * 512);
            EXPECT_LE(p.offset + p.bytes, static_cast<std::uint64_t>(endSector) * 512);
            spans.emplace_back(p.offset, p.offset + p.bytes);
            total += p.bytes;
        }
        EXPECT_EQ(total, f.size) << f.name().toStdString();
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << "overlap";
    Tally t;
    for (const Expected& e : expected) {
        const CarvedFile* f = byMd5.value(e.md5);
        const bool ok = f && f->size == e.size && f->type == e.type && !f->partial;
        if (e.fragments == 1) {
            ++t.contiguous;
            t.contiguousFound += ok;
        } else {
            ++t.fragmented;
            t.fragmentedFound += ok;
        }
        if (!ok) t.missed << QStringLiteral("%1 (%2 pieces)").arg(e.path).arg(e.fragments);
    }
    return t;
}

struct Sweep {
    explicit Sweep(const QString& image) : task(seam) {
        reader.setDriveHandle(platform::openPath(image.toStdString()));
    }
    HeadlessSeam seam;
    TaskContext task;
    SectorReader reader;
    QVector<CarvedFile> found;
};

void expectFilesBack(const QString& image, const DeepScanArea& area, const QVector<Expected>& expected) {
    Sweep s(image);
    ASSERT_TRUE(s.reader.isOpen());
    const DeepScanOutcome outcome = deepScan(s.reader, s.task, area, DeepScanOptions(), s.found);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(outcome.unreadableSectors, 0u);
    EXPECT_EQ(outcome.found, s.found.size());
    int fragmented = 0;
    for (const CarvedFile& f : s.found) fragmented += f.pieces.size() > 1;
    EXPECT_EQ(outcome.fragmented, fragmented);
    for (int i = 1; i < s.found.size(); ++i) EXPECT_LT(s.found[i - 1].offset(), s.found[i].offset());
    const Tally t = compare(image, s.found, expected, area.firstSector, area.endSector);
    ASSERT_GT(t.contiguous, 0);
    EXPECT_EQ(t.contiguousFound, t.contiguous) << t.missed.join(QStringLiteral(", ")).toStdString();
    EXPECT_GE(2 * t.fragmentedFound, t.fragmented) << t.missed.join(QStringLiteral(", ")).toStdString();
    std::printf("found %d of %d contiguous, %d of %d fragmented; %d outputs in all\n", t.contiguousFound, t.contiguous,
                t.fragmentedFound, t.fragmented, static_cast<int>(s.found.size()));
}

// The fixture `name` (an NTFS volume of `volumeMiB` at sector 2048) with
// its file records zeroed, swept by cluster.
struct SweptVolume {
    QVector<Expected> expected;
    QString image;
    QVector<CarvedFile> found;
    Tally tally;
    ~SweptVolume() {
        if (!image.isEmpty()) QDir(QFileInfo(image).path()).removeRecursively();
    }
};
void sweepVolume(const QString& name, std::int64_t volumeMiB, SweptVolume& out) {
    const QString fixture = testsupport::fixtureImage(name);
    ASSERT_FALSE(fixture.isEmpty());
    out.expected = expectedFiles(fixture);
    out.image = damagedCopy(fixture, false);
    ASSERT_FALSE(out.image.isEmpty());
    DeepScanArea area;
    area.firstSector = kVolumeSector;
    area.endSector = kVolumeSector + volumeMiB * 2048;
    area.stepSectors = kClusterSectors;
    Sweep s(out.image);
    ASSERT_TRUE(s.reader.isOpen());
    deepScan(s.reader, s.task, area, DeepScanOptions(), s.found);
    out.found = s.found;
    out.tally = compare(out.image, out.found, out.expected, area.firstSector, area.endSector);
}

// The found files by MD5; each one of `type` (any when empty) that is not
// marked partial must be one of the volume's files.
QHash<QString, const CarvedFile*> noneWrongAsWhole(const SweptVolume& v, const QString& type) {
    QFile file(v.image);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QSet<QString> sums;
    for (const Expected& e : v.expected) sums.insert(e.md5);
    QHash<QString, const CarvedFile*> byMd5;
    for (const CarvedFile& f : v.found) {
        const QString md5 = md5Of(file, f);
        byMd5.insert(md5, &f);
        if ((type.isEmpty() || f.type == type) && !f.partial) {
            EXPECT_TRUE(sums.contains(md5)) << f.name().toStdString() << " in " << f.pieces.size()
                                            << " pieces passed as whole but is no file of the volume";
        }
    }
    return byMd5;
}

TEST(DeepScanPieces, JpegsInManyPiecesComeBackAndNoneWrongPassesAsWhole) {
    SweptVolume v;
    sweepVolume(QStringLiteral("carve-pieces"), 128, v);
    if (HasFatalFailure()) return;
    const Tally& t = v.tally;
    EXPECT_EQ(t.contiguousFound, t.contiguous) << t.missed.join(QStringLiteral(", ")).toStdString();
    const QHash<QString, const CarvedFile*> byMd5 = noneWrongAsWhole(v, QStringLiteral("JPEG"));
    int few = 0, fewBack = 0, many = 0, manyBack = 0;
    for (const Expected& e : v.expected) {
        if (e.type != QLatin1String("JPEG") || e.fragments < 2) continue;
        const CarvedFile* f = byMd5.value(e.md5);
        const bool back = f && !f->partial && f->pieces.size() == e.fragments;
        (e.fragments <= 4 ? few : many) += 1;
        (e.fragments <= 4 ? fewBack : manyBack) += back;
    }
    ASSERT_GE(few, 4) << "the fixture holds too few JPEGs in pieces";
    ASSERT_GE(many, 1) << "the fixture holds no JPEG in five pieces or more";
    EXPECT_GE(2 * fewBack, few) << t.missed.join(QStringLiteral(", ")).toStdString();
    EXPECT_GE(manyBack, 1) << t.missed.join(QStringLiteral(", ")).toStdString();
    std::printf("JPEGs in 2-4 pieces back: %d of %d, in more: %d of %d; all files in pieces back: %d of %d\n",
                fewBack, few, manyBack, many, t.fragmentedFound, t.fragmented);
}

// A movie with its metadata first and its media data last, in two pieces
// with a photo between them: its box sizes alone give a span that holds the
// photo and misses the movie's end. The photo comes back, and nothing that
// is no file of the volume passes as whole (the movie's span, taken by its
// sizes, once hid the photo and came out as a wrong movie).
TEST(DeepScanMovieGap, PhotoInsideAMoviesSpanComesBackAndNoWrongMoviePassesAsWhole) {
    SweptVolume v;
    sweepVolume(QStringLiteral("carve-movie-gap"), 24, v);
    if (HasFatalFailure()) return;
    const Tally& t = v.tally;
    EXPECT_EQ(t.contiguous, 1);
    EXPECT_EQ(t.fragmented, 1) << "the movie is not in two pieces";
    EXPECT_EQ(t.contiguousFound, t.contiguous) << t.missed.join(QStringLiteral(", ")).toStdString();
    noneWrongAsWhole(v, QString());
}

class DeepScanFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fixture = testsupport::fixtureImage(QStringLiteral("carve-volume"));
        ASSERT_FALSE(fixture.isEmpty());
        expected = expectedFiles(fixture);
        ASSERT_FALSE(expected.isEmpty()) << "no format of the fixture's files has a check in this build";
    }
    void TearDown() override {
        for (const QString& image : made) QDir(QFileInfo(image).path()).removeRecursively();
    }
    QString damaged(bool bootToo) {
        const QString image = damagedCopy(fixture, bootToo);
        if (!image.isEmpty()) made << image;
        return image;
    }
    QString fixture;
    QVector<Expected> expected;
    QStringList made;
};

TEST_F(DeepScanFixture, VolumeWithoutItsMftGivesItsFilesBackByCluster) {
    const QString image = damaged(false);
    ASSERT_FALSE(image.isEmpty());
    DeepScanArea area;
    area.firstSector = kVolumeSector;
    area.endSector = kVolumeSector + kVolumeSectors;
    area.stepSectors = kClusterSectors;
    expectFilesBack(image, area, expected);
}

// The boot sector gone too: no cluster is known, so the whole disk (its
// partition table, the gap before the volume, the volume) is swept at
// every sector.
TEST_F(DeepScanFixture, WholeDiskWithoutBootSectorsGivesItsFilesBackBySector) {
    const QString image = damaged(true);
    ASSERT_FALSE(image.isEmpty());
    DeepScanArea area;
    area.firstSector = 0;
    area.endSector = QFileInfo(image).size() / 512;
    area.stepSectors = 1;
    expectFilesBack(image, area, expected);
}

TEST_F(DeepScanFixture, ClaimedClustersAreLeftOut) {
    const QString image = damaged(false);
    ASSERT_FALSE(image.isEmpty());
    DeepScanArea area;
    area.firstSector = kVolumeSector;
    area.endSector = kVolumeSector + kVolumeSectors;
    area.stepSectors = kClusterSectors;
    Sweep all(image);
    deepScan(all.reader, all.task, area, DeepScanOptions(), all.found);
    ASSERT_GE(all.found.size(), 2);
    // Claim the first file's first cluster: it is no longer found, the others are.
    const std::int64_t claimedSector = static_cast<std::int64_t>(all.found.first().offset() / 512);
    area.claimed = [&](std::int64_t sector) {
        return sector >= claimedSector && sector < claimedSector + kClusterSectors;
    };
    Sweep some(image);
    deepScan(some.reader, some.task, area, DeepScanOptions(), some.found);
    ASSERT_EQ(some.found.size(), all.found.size() - 1);
    for (int i = 0; i < some.found.size(); ++i) EXPECT_EQ(some.found[i].offset(), all.found[i + 1].offset());
}

TEST_F(DeepScanFixture, CancelledSweepKeepsTheFilesItFound) {
    const QString image = damaged(false);
    ASSERT_FALSE(image.isEmpty());
    DeepScanArea area;
    area.firstSector = kVolumeSector;
    area.endSector = kVolumeSector + kVolumeSectors;
    area.stepSectors = kClusterSectors;
    Sweep s(image);
    // Asked to stop as soon as the first file is in.
    s.seam.shouldCancel = [&] { return !s.found.isEmpty(); };
    const DeepScanOutcome outcome = deepScan(s.reader, s.task, area, DeepScanOptions(), s.found);
    EXPECT_TRUE(outcome.stopped);
    ASSERT_GE(s.found.size(), 1);
    EXPECT_EQ(outcome.found, s.found.size());
    const Tally t = compare(image, s.found, expected, area.firstSector, area.endSector);
    EXPECT_EQ(t.contiguousFound + t.fragmentedFound, s.found.size()) << "a kept file is not byte-exact";
    EXPECT_LT(s.found.size(), t.contiguous + t.fragmented);
}

TEST(DeepScanWindowsXp, PicturesComeBackAlsoOneAppendedToOtherData) {
    const QString dd = testsupport::windowsImage(QStringLiteral("8-jpeg-search.zip"), QStringLiteral("8-jpeg-search.dd"));
    ASSERT_FALSE(dd.isEmpty());
    const QString dir = testsupport::makeTempDir();
    const QString image = dir + QStringLiteral("/xp.img");
    ASSERT_TRUE(QFile::copy(dd, image));
    {
        // Every cluster (a sector here) of $MFT and $MFTMirr zeroed, as istat lists their runs.
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        int runs = 0;
        for (const char* record : {"0", "1"}) {
            QProcess istat;
            istat.start(QStringLiteral("istat"), {QStringLiteral("-r"), dd, QString::fromLatin1(record)});
            ASSERT_TRUE(istat.waitForFinished(60000) && istat.exitCode() == 0);
            bool data = false;
            for (const QString& line : QString::fromLatin1(istat.readAllStandardOutput()).split('\n')) {
                if (line.startsWith(QLatin1String("Type: "))) data = line.contains(QLatin1String("$DATA"));
                const QStringList words = line.simplified().remove(',').split(' ');
                if (!data || words.size() < 5 || words[0] != QLatin1String("Starting")) continue;
                file.seek(words[2].toLongLong() * 512);
                file.write(QByteArray(words[4].toInt() * 512, '\0'));
                ++runs;
            }
        }
        ASSERT_GE(runs, 2);
    }
    DeepScanArea area;
    area.firstSector = 0;
    area.endSector = QFileInfo(image).size() / 512;
    area.stepSectors = 1;
    Sweep s(image);
    ASSERT_TRUE(s.reader.isOpen());
    deepScan(s.reader, s.task, area, DeepScanOptions(), s.found);
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QSet<QString> found;
    for (const CarvedFile& f : s.found) found.insert(md5Of(file, f));
    // The pictures' MD5s as the volume's published answers give them, and
    // the picture inside misc/file11.dat (its bytes after the first 1,572).
    const QString pictures[] = {
        "75b8d00568815a36c3809b46fc84ba6d",  // alloc/file1.jpg
        "de5d83153339931371719f4e5c924eba",  // alloc/file2.dat
        "afd55222024a4e22f7f5a3a665320763",  // del1/file6.jpg (deleted)
        "0c452c5800fcfa7c66027ae89c4f068a",  // del2/file7.hmm (deleted)
        "35c9da622659465956cf2d210c89bf07",  // inside misc/file11.dat
    };
    for (const QString& md5 : pictures) EXPECT_TRUE(found.contains(md5)) << md5.toStdString();
    // The one in misc/file13.dll:here lies in five pieces, out of drive order.
    const QString inPieces = QStringLiteral("9b787e63e3b64562730c5aecaab1e1f8");
    for (const CarvedFile& f : s.found) {
        if (f.type != QLatin1String("JPEG") || f.partial) continue;
        const QString md5 = md5Of(file, f);
        EXPECT_TRUE(std::find(std::begin(pictures), std::end(pictures), md5) != std::end(pictures) || md5 == inPieces)
            << f.name().toStdString() << " passed as whole but is none of the volume's pictures";
    }
    QDir(dir).removeRecursively();
}

}  // namespace
