// Volumes whose MFT map is lost (the MFT's first extent and $MFTMirr
// overwritten, with or without the boot sectors): the tree is rebuilt from
// the records found where they lie, and compared with the tree the sound
// volume gives.

#include "unit/tree_rows.h"
#include "scan_support.h"

#include "disk/platform.h"
#include "records/scan_record.h"
#include "volume/mft_search.h"
#include "volume/mft_rebuild.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>

using namespace scantest;
using treetest::Row;

namespace {

constexpr qint64 kVolumeByte = 2048LL * 512;

struct Geometry {
    qint64 clusterBytes = 0;
    qint64 mirrorByte = 0;
    qint64 backupBootByte = 0;
    RunList mft;  // the sound volume's MFT map
};

Geometry geometryOf(const QString& image) {
    QFile file(image);
    Geometry g;
    if (!file.open(QIODevice::ReadOnly) || !file.seek(kVolumeByte)) return g;
    const QByteArray boot = file.read(512);
    const ByteView v(boot.constData(), static_cast<std::size_t>(boot.size()));
    const qint64 sectorsPerCluster = v.u8(0x0D);
    g.clusterBytes = 512 * sectorsPerCluster;
    g.mirrorByte = kVolumeByte + static_cast<qint64>(v.u64(0x38)) * g.clusterBytes;
    g.backupBootByte = kVolumeByte + static_cast<qint64>(v.u64(0x28)) * 512;
    std::unique_ptr<platform::SectorSource> drive(platform::openPath(image.toStdString()));
    SectorReader reader;
    reader.setDriveHandle(std::shared_ptr<platform::SectorSource>(std::move(drive)));
    decodeMftMap(reader, 2048, 2048 + static_cast<qint64>(v.u64(0x30)) * sectorsPerCluster,
                 static_cast<int>(sectorsPerCluster), g.mft);
    return g;
}

// A copy of `image` with its MFT's first `records` records (all of the
// first extent with -1) and its mirror zeroed, and with `noBoot` both boot
// sectors too.
QString withLostMftMap(const QString& image, qint64 records, bool noBoot) {
    const Geometry g = geometryOf(image);
    if (g.mft.isEmpty()) return QString();
    const qint64 first = g.mft.first().startSector * 512;
    const qint64 count = records < 0 ? g.mft.first().count : records;
    QVector<QPair<qint64, QByteArray>> patches{{first, QByteArray(static_cast<int>(count * 1024), '\0')},
                                               {g.mirrorByte, QByteArray(static_cast<int>(std::max<qint64>(g.clusterBytes, 4096)), '\0')}};
    if (noBoot) {
        patches.append({kVolumeByte, QByteArray(512, '\0')});
        patches.append({g.backupBootByte, QByteArray(512, '\0')});
    }
    return patchedCopy(image, patches);
}

QStringList cliTree(const QString& image, int* status = nullptr) {
    const QByteArray out = testsupport::runCli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")},
                                               {QStringLiteral("QUORVANE_DISKS=") + image}, status);
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Path below the volume row (or branch), record and size of every row
// outside `skip`: the columns a rebuild must give back as they were.
QStringList comparable(const QStringList& lines, const QString& skip) {
    QStringList rows;
    for (const QString& line : lines) {
        const QStringList f = line.split(QLatin1Char('\t'));
        const int slash = f[0].indexOf(QLatin1Char('/'));
        const QString top = slash < 0 ? f[0] : f[0].left(slash);
        const QString path = slash < 0 ? QString() : f[0].mid(slash);
        if (path.startsWith(skip) || f.size() < 3) continue;
        const bool branch = top == deletedFilesBranchName() || top == lostPathBranchName();
        rows.append((branch ? top : QString()) + path + QLatin1Char('\t') + f[1] + QLatin1Char('\t') + f[2]);
    }
    return rows;
}

struct RebuildCase {
    const char* scenario;
    qint64 zeroedRecords;  // -1: the MFT's whole first extent
    bool noBoot;
    int sectorsPerCluster;
};

class RebuiltVolume : public ::testing::TestWithParam<RebuildCase> {};

// What the sound volume lists under the folders whose records survive comes
// back row for row; the filling in .holes, whose folder's record was in the
// lost extent, goes under the lost-path branch instead.
TEST_P(RebuiltVolume, ListsEveryFileAtItsPathAndCopiesItByteExact) {
    const RebuildCase c = GetParam();
    const QString sound = testsupport::fixtureImage(QString::fromLatin1(c.scenario));
    ASSERT_FALSE(sound.isEmpty());
    const QString damaged = withLostMftMap(sound, c.zeroedRecords, c.noBoot);
    ASSERT_FALSE(damaged.isEmpty());

    int status = -1;
    const QStringList soundTree = cliTree(sound);
    const QStringList rebuiltTree = cliTree(damaged, &status);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(rebuiltTree.isEmpty());
    EXPECT_TRUE(rebuiltTree.first().split(QLatin1Char('\t')).value(3) == QStringLiteral("修")) << rebuiltTree.first().toStdString();
    QStringList expected = comparable(soundTree, QStringLiteral("/.holes"));
    QStringList got = comparable(rebuiltTree, QStringLiteral("/.holes"));
    // Rows of the lost-path branch exist only in the rebuilt tree: the
    // folders whose records were lost.
    got.erase(std::remove_if(got.begin(), got.end(), [](const QString& r) { return r.startsWith(lostPathBranchName()); }),
              got.end());
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const QString& r) { return r.startsWith(lostPathBranchName()); }),
                   expected.end());
    EXPECT_EQ(got, expected);
    // The Sleuth Kit's listing of the sound volume agrees on every path
    // below the folders whose records survive.
    const QStringList shown = comparable(rebuiltTree, QStringLiteral("/.holes"));
    QProcess fls;
    fls.start(QStringLiteral("fls"), {QStringLiteral("-r"), QStringLiteral("-p"), QStringLiteral("-u"),
                                      QStringLiteral("-o"), QStringLiteral("2048"), sound});
    ASSERT_TRUE(fls.waitForFinished(60000));
    int listed = 0;
    for (const QString& line : QString::fromUtf8(fls.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString path = line.section(QLatin1Char('\t'), 1);
        const QString record = line.section(QLatin1Char(' '), 1).section(QLatin1Char('-'), 0, 0);
        if (!path.startsWith(QStringLiteral("Docs")) && !path.startsWith(QStringLiteral("Spread"))) continue;
        const QString row = QLatin1Char('/') + path + QLatin1Char('\t') + record + QLatin1Char('\t');
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QString& r) { return r.startsWith(row); }))
            << path.toStdString();
        ++listed;
    }
    EXPECT_GT(listed, 400);
    EXPECT_GE(rebuiltTree.indexOf(QRegularExpression(QStringLiteral("^") + lostPathBranchName() + QStringLiteral("/64\t.*"))), 0);

    // The scan itself: the mark, the status and the geometry it found.
    ImageSession is({damaged});
    const ScanOutcome outcome = scanDiskRow(is.s, 0);
    const Row volume = is.volume();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(cell(volume, ColClusterSize), QString::number(c.sectorsPerCluster));
    EXPECT_EQ(cell(volume, ColPartitionStart), QStringLiteral("2048"));
    EXPECT_TRUE(outcome.status.contains(QStringLiteral("目录树由分散找到的"))) << outcome.status.toStdString();

    // Files copy from their own runs, byte-exact.
    const QString out = testsupport::makeTempDir();
    testsupport::runCli({QStringLiteral("copy"), QStringLiteral("0"), out, volume->text() + QStringLiteral("/Docs")},
                        {QStringLiteral("QUORVANE_DISKS=") + damaged}, &status);
    EXPECT_EQ(status, 0);
    int compared = 0;
    const QString mirror = QFileInfo(sound).absolutePath() + QLatin1Char('/') + QFileInfo(sound).completeBaseName() +
                           QStringLiteral(".d/Docs");
    for (QDirIterator it(mirror, QDir::Files); it.hasNext(); ++compared) {
        const QString original = it.next();
        EXPECT_EQ(testsupport::fileMd5(out + QLatin1Char('/') + volume->text() + QStringLiteral("/Docs/") + it.fileName()),
                  testsupport::fileMd5(original))
            << it.fileName().toStdString();
    }
    EXPECT_EQ(compared, 30);

    // The size of the ticked items is the sound volume's.
    const auto sizeOf = [](const QString& image, const QString& path) {
        return testsupport::runCli({QStringLiteral("size"), QStringLiteral("0"), path},
                                   {QStringLiteral("QUORVANE_DISKS=") + image});
    };
    EXPECT_EQ(sizeOf(damaged, volume->text() + QStringLiteral("/Docs")),
              sizeOf(sound, soundTree.first().section(QLatin1Char('\t'), 0, 0) + QStringLiteral("/Docs")));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RebuiltVolume,
    ::testing::Values(RebuildCase{"rebuild-c512", -1, false, 1}, RebuildCase{"rebuild-c512", -1, true, 1},
                      RebuildCase{"rebuild-c64k", -1, false, 128}, RebuildCase{"rebuild-c64k", -1, true, 128}),
    [](const ::testing::TestParamInfo<RebuildCase>& info) {
        return QString::fromLatin1(info.param.scenario).remove(QLatin1Char('-')).toStdString() +
               (info.param.noBoot ? "NoBootSectors" : "WithBootSector");
    });

// The case of a fragmented MFT whose first 76 records (the root, the
// system files, a folder and eleven of its twelve files) are gone: every
// other record is listed where the sound volume lists it, and the twelfth
// file, whose folder's record is lost, under the lost-path branch in a
// folder named by that record's number.
TEST(RebuiltVolume, FirstRecordsLostLeaveTheRestOfTheTreeAsItWas) {
    const QString sound = testsupport::fixtureImage(QStringLiteral("damaged-fragmented"));
    ASSERT_FALSE(sound.isEmpty());
    const QString damaged = withLostMftMap(sound, 76, false);
    ASSERT_FALSE(damaged.isEmpty());
    QStringList expected;
    for (const QString& row : comparable(cliTree(sound), QStringLiteral("/Early")))
        if (row.section(QLatin1Char('\t'), 1, 1).toLongLong() >= 76 || row.section(QLatin1Char('\t'), 1, 1).isEmpty())
            expected.append(row);
    expected.append(lostPathBranchName() + QStringLiteral("/64\t\t"));
    expected.append(lostPathBranchName() + QStringLiteral("/64/early 12.txt\t76\t14B"));
    QStringList got = comparable(cliTree(damaged), QStringLiteral("/Early"));
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}

// Volumes Windows XP wrote (volume at sector 0, no partition table) with
// their first 16 records (the root and every system file) and the mirror
// zeroed, and with both boot sectors gone too (the drive is then searched
// whole, and its cluster size of 1024 or 512 bytes comes from where its
// files begin). Their trees are the sound volumes' and every file whose
// MD5 the images' publisher gives comes back with it.
TEST(RebuiltVolume, VolumesWindowsWroteComeBackWithTheirPublishedDigests) {
    struct Case {
        const char* zip;
        const char* image;
        std::vector<std::pair<const char*, const char*>> files;  // path below the volume's folder, MD5
    };
    const Case cases[] = {
        {"7-undel-ntfs.zip", "7-ntfs-undel.dd",
         {{"删除过的文件/res1.dat", "9036637712b491904cd0bfbdbe648453"},
          {"删除过的文件/mult1.dat:ADS", "ba1b9eedb1c091ddca253d35dde8f616"},
          {"删除过的文件/frag2.dat", "0e80ab84ef0087e60dfc67b88a1cf13e"},
          {"删除过的文件/dir1/dir2/frag3.dat", "21121699487f3fbbdb9a4b3391b6d3e0"},
          {"丢失路径的目录/37/sing2.dat", "c229626f6a71b167ad7e50c4f2fccdb1"}}},
        {"8-jpeg-search.zip", "8-jpeg-search.dd",
         {{"VOLUME/alloc/file1.jpg", "75b8d00568815a36c3809b46fc84ba6d"},
          {"VOLUME/archive/file8.zip", "d41b56e0a9f84eb2825e73c24cedd963"},
          {"VOLUME/misc/file12.doc", "61c0b55639e52d1ce82aba834ada2bab"},
          {"VOLUME/misc/file13.dll:here", "9b787e63e3b64562730c5aecaab1e1f8"},
          {"删除过的文件/del2/file7.hmm", "0c452c5800fcfa7c66027ae89c4f068a"}}},
    };
    for (const Case& c : cases) {
        const QString sound = testsupport::windowsImage(QString::fromLatin1(c.zip), QString::fromLatin1(c.image));
        ASSERT_FALSE(sound.isEmpty());
        QFile file(sound);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray boot = file.read(512);
        const ByteView v(boot.constData(), static_cast<std::size_t>(boot.size()));
        const qint64 cluster = v.u16(0x0B) * v.u8(0x0D);
        const qint64 mft = static_cast<qint64>(v.u64(0x30)) * cluster;
        const qint64 mirror = static_cast<qint64>(v.u64(0x38)) * cluster;
        const qint64 backup = static_cast<qint64>(v.u64(0x28)) * 512;
        for (const bool noBoot : {false, true}) {
            SCOPED_TRACE(std::string(c.image) + (noBoot ? ", no boot sectors" : ", boot sector kept"));
            QVector<QPair<qint64, QByteArray>> patches{{mft, QByteArray(16 * 1024, '\0')},
                                                       {mirror, QByteArray(4096, '\0')}};
            if (noBoot) patches << qMakePair(qint64(0), QByteArray(512, '\0')) << qMakePair(backup, QByteArray(512, '\0'));
            const QString damaged = patchedCopy(sound, patches);
            const QStringList rebuilt = cliTree(damaged);
            ASSERT_FALSE(rebuilt.isEmpty());
            EXPECT_EQ(rebuilt.first().section(QLatin1Char('\t'), 3, 3), QStringLiteral("修"));
            QStringList expected = comparable(cliTree(sound), QStringLiteral("/$"));
            QStringList got = comparable(rebuilt, QStringLiteral("/$"));
            std::sort(expected.begin(), expected.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected);

            const QString out = testsupport::makeTempDir();
            testsupport::runCli({QStringLiteral("copy"), QStringLiteral("0"), out},
                                {QStringLiteral("QUORVANE_DISKS=") + damaged});
            const QString volume = rebuilt.first().section(QLatin1Char('\t'), 0, 0);
            for (const auto& [path, md5] : c.files) {
                const QString shown = QString::fromUtf8(path).replace(QStringLiteral("VOLUME"), volume);
                EXPECT_EQ(testsupport::fileMd5(out + QLatin1Char('/') + shown), QString::fromLatin1(md5))
                    << shown.toStdString();
            }
        }
    }
}

// A disk whose partition table is wiped too: the search for lost
// partitions finds the volume by its boot sector, and its tree is the one
// the rebuild of the listed volume gives.
TEST(RebuiltVolume, LostPartitionWithLostMapIsFoundAndRebuilt) {
    const QString sound = testsupport::fixtureImage(QStringLiteral("rebuild-c512"));
    ASSERT_FALSE(sound.isEmpty());
    const QString listed = withLostMftMap(sound, -1, false);
    ASSERT_FALSE(listed.isEmpty());
    const QString wiped = patchedCopy(listed, {{446, QByteArray(64, '\0')}});
    int status = -1;
    const QStringList found = cliTree(wiped, &status);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(found.isEmpty());
    EXPECT_EQ(found.first().section(QLatin1Char('\t'), 0, 0), QStringLiteral("恢复的分区1"));
    EXPECT_EQ(found.first().section(QLatin1Char('\t'), 3, 3), QStringLiteral("修"));
    EXPECT_EQ(comparable(found, QStringLiteral("/.holes")), comparable(cliTree(listed), QStringLiteral("/.holes")));
    EXPECT_GT(found.size(), 400);
}

// A rebuilt volume's map, gaps included, goes into a scan record and comes
// back: the reloaded tree is the one the scan made.
TEST(RebuiltVolume, ScanRecordKeepsTheRebuiltMap) {
    const QString sound = testsupport::fixtureImage(QStringLiteral("rebuild-c64k"));
    ASSERT_FALSE(sound.isEmpty());
    const QString damaged = withLostMftMap(sound, -1, true);
    const QString record = testsupport::makeTempDir() + QStringLiteral("/rebuilt.dscn");
    int status = -1;
    QByteArray error;
    testsupport::runCli({QStringLiteral("record"), QStringLiteral("save"), QStringLiteral("0"), record},
                        {QStringLiteral("QUORVANE_DISKS=") + damaged}, &status, &error);
    ASSERT_EQ(status, 0) << error.toStdString();
    const QByteArray loaded =
        testsupport::runCli({QStringLiteral("record"), QStringLiteral("load"), record, QStringLiteral("--expand")},
                            {QStringLiteral("QUORVANE_DISKS=") + damaged}, &status);
    EXPECT_EQ(status, 0);
    const QStringList lines = QString::fromUtf8(loaded).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList scanned = cliTree(damaged);
    // A record reload lists the volume's own tree (the deleted-file
    // branches come from a scan only).
    QStringList volumeRows;
    for (const QString& line : scanned)
        if (line.startsWith(scanned.first().section(QLatin1Char('\t'), 0, 0))) volumeRows.append(line);
    QStringList reloadedRows;
    for (const QString& line : lines)
        if (line.startsWith(scanned.first().section(QLatin1Char('\t'), 0, 0))) reloadedRows.append(line);
    EXPECT_EQ(reloadedRows.mid(1).join(QLatin1Char('\n')).toStdString(), volumeRows.mid(1).join(QLatin1Char('\n')).toStdString());
    EXPECT_GT(reloadedRows.size(), 400);
}

}  // namespace
