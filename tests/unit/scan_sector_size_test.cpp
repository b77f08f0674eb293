// Volumes of sectors larger than 512 bytes: the boot sector's geometry read
// into the program's 512-byte sector units, and the populated and deleted
// volumes made with 4096-byte sectors (4096-byte MFT records; the populated
// one with 2048-byte sectors and records too) scanned and
// copied from the command line as the same volumes made with 512-byte
// sectors are, also through the backup boot sector.

#include "copy_support.h"
#include "ntfs/boot_sector.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <array>
#include <gtest/gtest.h>

namespace {

// ---- Boot sector geometry ---------------------------------------------------

struct GeometryCase {
    const char* what;
    std::uint16_t bytesPerSector;  // 0x0B
    std::uint8_t sectorsPerCluster;  // 0x0D
    std::uint8_t recordByte;       // 0x40
    std::int64_t wantClusterSectors;  // in 512-byte sectors
    int wantRecordSize;
};

const GeometryCase kGeometry[] = {
    {"512-byte sectors, 4 KiB clusters", 512, 8, 0xF6, 8, 1024},
    {"4096-byte sectors, one per cluster, one cluster per record", 4096, 1, 0x01, 8, 4096},
    {"4096-byte sectors, 64 KiB clusters, records of 2^12 bytes", 4096, 16, 0xF4, 128, 4096},
    {"2048-byte sectors, 4 KiB clusters, records of 2^11 bytes", 2048, 2, 0xF5, 8, 2048},
    {"1024-byte sectors, 4 KiB clusters", 1024, 4, 0xF6, 8, 1024},
    {"encoded 2^(256-v) sectors scale too", 4096, 0xFF, 0xF4, 16, 4096},
    // Damaged fields: read as a volume of 512-byte sectors and 1024-byte
    // records, as they always were.
    {"sector size 0", 0, 8, 0xF6, 8, 1024},
    {"sector size not a power of two", 1536, 8, 0xF6, 8, 1024},
    {"sector size larger than any drive's", 8192, 8, 0xF6, 8, 1024},
    {"records of two 4 KiB clusters: larger than any record", 4096, 1, 0x02, 8, 1024},
    {"records of 2^-128 bytes", 512, 8, 0x80, 8, 1024},
    {"records of 512 bytes", 512, 8, 0xF7, 8, 1024},
    {"no record size at all", 512, 8, 0x00, 8, 1024},
};

TEST(BootSectorGeometry, ClustersCountFiveHundredTwelveByteSectorsAndRecordsTakeTheirSize) {
    for (const GeometryCase& c : kGeometry) {
        SCOPED_TRACE(c.what);
        std::array<std::uint8_t, 512> sector{};
        sector[0x0B] = static_cast<std::uint8_t>(c.bytesPerSector & 0xFF);
        sector[0x0C] = static_cast<std::uint8_t>(c.bytesPerSector >> 8);
        sector[0x0D] = c.sectorsPerCluster;
        sector[0x40] = c.recordByte;
        const ByteView boot(sector.data(), sector.size());
        EXPECT_EQ(ntfs::sectorsPerCluster(boot), c.wantClusterSectors);
        EXPECT_EQ(ntfs::recordSize(boot), c.wantRecordSize);
    }
}

// ---- The populated volume with 4096-byte sectors ----------------------------

class LargeSectorVolume : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        usual = new QString(testsupport::fixtureImage(QStringLiteral("populated")));
        large = new QString(testsupport::fixtureImage(QStringLiteral("populated-s4096")));
        middle = new QString(testsupport::fixtureImage(QStringLiteral("populated-s2048")));
    }
    static void TearDownTestSuite() {
        delete usual;
        delete large;
        delete middle;
    }
    void SetUp() override {
        ASSERT_FALSE(usual->isEmpty());
        ASSERT_FALSE(large->isEmpty());
        ASSERT_FALSE(middle->isEmpty());
    }

    // The populated volume made with larger sectors: 4096-byte ones with
    // records of one cluster, 2048-byte ones with records of 2^11 bytes.
    static QList<QPair<const char*, QString>> largerSectors() {
        return {{"4096-byte sectors", *large}, {"2048-byte sectors", *middle}};
    }

    // The lines of `scan 0 --expand` without the record-number column
    // (ntfs-3g hands out other numbers to the recycle bin's files when the
    // records are larger), sorted: a folder lists its files in index order,
    // and larger records keep more entries in the index root.
    static QStringList treeLines(const QString& image) {
        int status = -1;
        const QString out = QString::fromUtf8(testsupport::runCli(
            {QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")},
            {QStringLiteral("QUORVANE_DISKS=") + image}, &status));
        EXPECT_EQ(status, 0) << image.toStdString();
        QStringList lines;
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() > 1) fields.removeAt(1);
            lines << fields.join(QLatin1Char('\t'));
        }
        lines.sort();
        return lines;
    }

    // One string, so that a difference shows as text.
    static std::string joined(const QStringList& lines) {
        return lines.join(QLatin1Char('\n')).toStdString();
    }

    static QString* usual;
    static QString* large;
    static QString* middle;
};
QString* LargeSectorVolume::usual = nullptr;
QString* LargeSectorVolume::large = nullptr;
QString* LargeSectorVolume::middle = nullptr;

TEST_F(LargeSectorVolume, ScanShowsTheSameTreeAsWithFiveHundredTwelveByteSectors) {
    const QStringList want = treeLines(*usual);
    // Names, sizes and times of every live item, the volume label (record 3
    // lies three 4096-byte records in), the recycle bin's former paths and
    // the names reached through attribute lists and extension records.
    for (const char* line : {"Populated\t\t删\t\t\t", "Populated/HardLinks/link 59.bin\t48.83KB\t\t2015年6月2日\t2015/06/02 07:30:00\t",
                             "Populated/Docs/Projects/2015/plan.txt\t612B\t\t2015年1月1日\t2015/07/01 08:00:00\t",
                             "删除过的文件/Work/Old report.docx\t11.72KB\tY\t2015年6月2日\t2015/06/02 07:30:00\t"})
        EXPECT_TRUE(want.contains(QString::fromUtf8(line))) << line << " is not in the usual volume's tree";
    for (const auto& image : largerSectors()) {
        SCOPED_TRACE(image.first);
        EXPECT_EQ(joined(treeLines(image.second)), joined(want));
    }
}

TEST_F(LargeSectorVolume, ALostBootSectorIsReadFromTheBackupInTheVolumesLastSector) {
    // The backup lies eight of the disk's sectors before the partition's
    // end; what lies in the partition's very last sector is no boot sector.
    // Without the boot sector the disk list has no label for the volume
    // either: the tree is the one of the usual volume that lost its own.
    const QString noBoot = testsupport::fixtureImage(QStringLiteral("populated-s4096-noboot"));
    const QString usualNoBoot = testsupport::fixtureImage(QStringLiteral("populated-noboot"));
    ASSERT_FALSE(noBoot.isEmpty());
    ASSERT_FALSE(usualNoBoot.isEmpty());
    const QStringList want = treeLines(usualNoBoot);
    EXPECT_TRUE(want.contains(QString::fromUtf8("本地磁盘/Sizes/big-5MiB.bin\t5.00MB\t\t2015年6月2日\t2015/06/02 07:30:00\t")))
        << joined(want);
    EXPECT_EQ(joined(treeLines(noBoot)), joined(want));
}

TEST_F(LargeSectorVolume, CopyWritesEveryFileByteForByte) {
    using namespace copytest;
    for (const auto& image : largerSectors()) {
        SCOPED_TRACE(image.first);
        const QString out = scratchDir();
        int status = -1;
        QByteArray errors;
        const QString printed = QString::fromUtf8(testsupport::runCli(
            {QStringLiteral("copy"), QStringLiteral("0"), out}, {QStringLiteral("QUORVANE_DISKS=") + image.second},
            &status, &errors));
        EXPECT_EQ(status, 0) << errors.toStdString();
        const QStringList files = liveFiles(image.second);
        // Resident values past the first 1024 bytes of a record, $DATA behind
        // thirty names in an extension record, fragmented and sparse runs.
        for (const char* kind : {"Sizes/resident-500.txt", "Sizes/big-5MiB.bin", "Fragments/frag-many.bin",
                                 "Sparse/sparse.bin", "Links/small moved.txt", "HardLinks/link 59.bin"})
            EXPECT_TRUE(files.contains(QString::fromUtf8(kind))) << kind << " is not in the fixture";
        for (const QString& file : files) {
            SCOPED_TRACE(file.toStdString());
            const QByteArray want = fileBytes(mirror(image.second) + file);
            const QByteArray got = fileBytes(out + QStringLiteral("/Populated/") + shownPath(file));
            EXPECT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
        }
        // Each file written is printed with its size.
        const QStringList lines = printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const scantest::ManifestEntry& e : scantest::readManifest(image.second)) {
            if (e.kind != QLatin1String("file")) continue;
            EXPECT_TRUE(lines.contains(QStringLiteral("Populated/") + shownPath(e.path) + QLatin1Char('\t') +
                                       QString::number(e.size)))
                << e.path.toStdString();
        }
    }
}

// ---- The MFT search on volumes of 4096-byte sectors ------------------------------

// Where a volume's structures lie in a disk image whose volume starts at byte
// 1 MiB and fills the partition up to the last 1 MiB of the disk.
struct VolumePlaces {
    qint64 boot = 1048576;
    qint64 backup = 0;     // the volume's last sector, of its own size
    qint64 recordZero = 0;
    qint64 mirror = 0;
};

VolumePlaces placesOf(const QString& image) {
    VolumePlaces p;
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(p.boot)) return p;
    const QByteArray boot = file.read(512);
    const ByteView v(reinterpret_cast<const std::uint8_t*>(boot.constData()), static_cast<std::size_t>(boot.size()));
    const qint64 cluster = ntfs::sectorsPerCluster(v) * 512;
    p.backup = file.size() - 1048576 - ntfs::bytesPerSector(v);
    p.recordZero = p.boot + ntfs::mftCluster(v) * cluster;
    p.mirror = p.boot + ntfs::mftMirrorCluster(v) * cluster;
    return p;
}

// Damage that sends the scan to the MFT mirror or the MFT search, made alike
// to the volume of 512-byte sectors and to its twin of 4096-byte sectors: the
// larger records must be found and the same tree rebuilt from them.
TEST_F(LargeSectorVolume, TheMirrorAndTheMftSearchFindRecordsOfTheVolumesSize) {
    struct Damage {
        const char* what;
        bool bootSectors;   // boot sector and its backup zeroed
        bool recordZero;    // "FILE" of record 0 zeroed
        bool mirror;        // and of its copy in the mirror
        const char* mark;
    };
    const Damage damages[] = {{"no boot sector and no backup", true, false, false, "修"},
                              {"record 0 damaged, its mirror copy sound", false, true, false, "删"},
                              {"record 0 and its mirror copy damaged", false, true, true, "修"}};
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        auto damaged = [&](const QString& image) {
            const VolumePlaces p = placesOf(image);
            QVector<QPair<qint64, QByteArray>> patches;
            if (d.bootSectors) patches << qMakePair(p.boot, QByteArray(512, '\0')) << qMakePair(p.backup, QByteArray(512, '\0'));
            if (d.recordZero) patches << qMakePair(p.recordZero, QByteArray(4, '\0'));
            if (d.mirror) patches << qMakePair(p.mirror, QByteArray(4, '\0'));
            return scantest::patchedCopy(image, patches);
        };
        const QString usualCopy = damaged(*usual);
        const QString largeCopy = damaged(*large);
        ASSERT_FALSE(usualCopy.isEmpty());
        ASSERT_FALSE(largeCopy.isEmpty());
        const QStringList want = treeLines(usualCopy);
        EXPECT_EQ(want.filter(QString::fromUtf8("/Docs/Projects/2015/plan.txt\t612B\t")).size(), 1) << joined(want);
        EXPECT_EQ(want.filter(QLatin1Char('\t') + QString::fromUtf8(d.mark) + QLatin1Char('\t')).size(), 1) << joined(want);
        EXPECT_EQ(joined(treeLines(largeCopy)), joined(want));

        // A scan record file names no record size: loaded, it finds it in
        // the records its map starts with (record 1 when record 0 is damaged).
        const QStringList env{QStringLiteral("QUORVANE_DISKS=") + largeCopy};
        const QString record = testsupport::makeTempDir() + QStringLiteral("/large.dscn");
        int status = -1;
        const QByteArray scan =
            testsupport::runCli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, env, &status);
        testsupport::runCli({QStringLiteral("record"), QStringLiteral("save"), QStringLiteral("0"), record}, env, &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(testsupport::runCli({QStringLiteral("record"), QStringLiteral("load"), record, QStringLiteral("--expand")},
                                      env, &status),
                  scan);
        QFile::remove(usualCopy);
        QFile::remove(largeCopy);
    }
}

// A volume of 4096-byte sectors formatted again: the former root behind the
// new MFT is found with the records' own size, listed and copied whole, and
// kept in a scan record file.
TEST_F(LargeSectorVolume, AReformattedVolumeListsItsFormerRootAndCopiesItsFiles) {
    const QString usualFormatted = testsupport::fixtureImage(QStringLiteral("populated-formatted"));
    const QString largeFormatted = testsupport::fixtureImage(QStringLiteral("populated-s4096-formatted"));
    ASSERT_FALSE(usualFormatted.isEmpty());
    ASSERT_FALSE(largeFormatted.isEmpty());
    const QStringList lines = treeLines(largeFormatted);
    EXPECT_TRUE(lines.contains(QString::fromUtf8("Formatted\t\t格\t\t\t"))) << joined(lines);
    EXPECT_TRUE(lines.contains(QString::fromUtf8("Formatted/Docs/Projects/2015/plan.txt\t612B\t\t2015年1月1日\t2015/07/01 08:00:00\t")))
        << joined(lines);
    // What the former root shows on the usual volume it shows here, as far
    // as the record numbers ntfs-3g handed out allow: the folders and files
    // under Docs are the same.
    auto docs = [](const QStringList& all) {
        QStringList under;
        for (const QString& line : all)
            if (line.startsWith(QStringLiteral("Formatted/Docs"))) under << line;
        return under;
    };
    EXPECT_EQ(joined(docs(lines)), joined(docs(treeLines(usualFormatted))));

    using namespace copytest;
    const QString out = scratchDir();
    int status = -1;
    QByteArray errors;
    testsupport::runCli({QStringLiteral("copy"), QStringLiteral("0"), out, QStringLiteral("Formatted/Docs")},
                        {QStringLiteral("QUORVANE_DISKS=") + largeFormatted}, &status, &errors);
    EXPECT_EQ(status, 0) << errors.toStdString();
    for (const char* path : {"Docs/readme.txt", "Docs/Projects/2015/plan.txt"}) {
        SCOPED_TRACE(path);
        const QByteArray want = fileBytes(mirror(largeFormatted) + QString::fromUtf8(path));
        EXPECT_FALSE(want.startsWith("<missing"));
        EXPECT_TRUE(fileBytes(out + QStringLiteral("/Formatted/") + QString::fromUtf8(path)) == want);
    }
}

// ---- Deleted files on a volume of 4096-byte sectors ---------------------------

// The lost-path folder a scan shows is named after the former folder's
// record, which ntfs-3g numbers differently with larger records: named here
// after the folder the manifest gives that record.
QStringList withLostFolderNamed(QStringList lines, const QString& image) {
    for (const scantest::ManifestEntry& e : scantest::readManifest(image)) {
        if (e.kind != QLatin1String("deleted-dir")) continue;
        const QString numbered = QStringLiteral("丢失路径的目录/%1").arg(e.record);
        for (QString& line : lines)
            if (line.startsWith(numbered + QLatin1Char('\t')) || line.startsWith(numbered + QLatin1Char('/')))
                line.replace(0, numbered.size(), QStringLiteral("丢失路径的目录/") + e.path);
    }
    lines.sort();
    return lines;
}

TEST_F(LargeSectorVolume, DeletedFilesAreFoundInTheirFormerFoldersAndCopiedWhole) {
    const QString usualDeleted = testsupport::fixtureImage(QStringLiteral("deleted"));
    const QString largeDeleted = testsupport::fixtureImage(QStringLiteral("deleted-s4096"));
    ASSERT_FALSE(usualDeleted.isEmpty());
    ASSERT_FALSE(largeDeleted.isEmpty());
    const QStringList want = withLostFolderNamed(treeLines(usualDeleted), usualDeleted);
    EXPECT_TRUE(want.contains(QString::fromUtf8("丢失路径的目录/Temp Parent/orphan.txt\t650B\tY\t2015年6月5日\t2015/06/05 18:26:40\t完好")))
        << joined(want);
    EXPECT_EQ(joined(withLostFolderNamed(treeLines(largeDeleted), largeDeleted)), joined(want));

    using namespace copytest;
    const QString out = scratchDir();
    int status = -1;
    QByteArray errors;
    testsupport::runCli({QStringLiteral("copy"), QStringLiteral("0"), out, QStringLiteral("删除过的文件")},
                        {QStringLiteral("QUORVANE_DISKS=") + largeDeleted}, &status, &errors);
    EXPECT_EQ(status, 0) << errors.toStdString();
    // A deleted file at the root, in a live folder, in a deleted folder, and
    // one whose $DATA lay in an extension record.
    for (const char* path : {"deleted-root.txt", "Docs/Old/old-a.txt", "Docs/Old/old-b.bin", "Projects Gone/plan.doc",
                             "Projects Gone/sub/data.bin", "Attr/listed.bin"}) {
        SCOPED_TRACE(path);
        const QString file = QString::fromUtf8(path);
        const QByteArray want = fileBytes(mirror(largeDeleted) + file);
        EXPECT_FALSE(want.startsWith("<missing"));
        EXPECT_TRUE(fileBytes(out + QStringLiteral("/删除过的文件/") + file) == want);
    }
}

}  // namespace
