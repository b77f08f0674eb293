// The lost-partition search over whole disks holding real ntfs-3g volumes at
// known sectors (tests/fixtures/scenarios/lost-*.sh).

#include "unit/tree_rows.h"
#include "core/headless_seam.h"
#include "disk/platform.h"
#include "tree/columns.h"
#include "scan/disk_refresh.h"
#include "scan/lost_partitions.h"
#include "scan/session.h"
#include "support/test_support.h"

using treetest::Row;

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace {

// One volume row as the search leaves it.
struct FoundRow {
    QString name;
    std::int64_t start;
    std::int64_t mftStart;
    int sectorsPerCluster;
    QString rootFile;  // a file ntfscp put into that volume's root
};

struct Scenario {
    const char* fixture;
    std::vector<std::int64_t> listedStarts;  // partitions the disk list shows
    std::vector<FoundRow> rows;
};

std::ostream& operator<<(std::ostream& os, const Scenario& sc) { return os << sc.fixture; }

// Runs the search as a scan of the disk's physical-disk row would: the image
// is drive 0, the disk list is refreshed first, the drive is open in the reader.
class LostSearch {
public:
    explicit LostSearch(const QString& image) : session(seam) {
        ::setenv("QUORVANE_DISKS", image.toLocal8Bit().constData(), 1);
        refreshDiskList(session);
        session.reader.setDriveHandle(platform::openDrive(0));
        session.resetTree();
    }
    void run() { searchLostPartitions(session, 0); }

    Row volumeRow(int row) const { return treetest::topRow(session.tree, row); }
    QString text(int row, int column) const { return volumeRow(row).cell(column); }
    QStringList childNames(int row) const {
        QStringList names;
        Row volume = volumeRow(row);
        for (int i = 0; volume && i < volume->rowCount(); ++i) names << volume->child(i, ColName)->text();
        return names;
    }

    HeadlessSeam seam;
    RecoverySession session;
};

// Runs the search on the scenario's disk and checks what it leaves: the listed
// partitions, then one row per lost volume, in order, with its cells, its own
// root files and its VolumeMap; the disk is not changed.
void searchAndExpect(LostSearch& search, const QString& image, const Scenario& sc) {
    const QByteArray before = testsupport::fileSha256(image);
    search.run();

    std::vector<std::int64_t> listed;
    for (const PartitionEntry& p : search.session.scan.listedPartitions) listed.push_back(p.startSector);
    EXPECT_EQ(listed, sc.listedStarts);

    ASSERT_EQ(search.session.model->rowCount(), static_cast<int>(sc.rows.size()));
    ASSERT_EQ(search.session.scan.foundPartitions.size(), static_cast<int>(sc.rows.size()));
    for (int r = 0; r < static_cast<int>(sc.rows.size()); ++r) {
        const FoundRow& want = sc.rows[static_cast<std::size_t>(r)];
        SCOPED_TRACE(want.name.toStdString());
        EXPECT_EQ(search.text(r, ColName), want.name);
        EXPECT_EQ(search.text(r, ColPartitionStart), QString::number(want.start));
        EXPECT_EQ(search.text(r, ColMftStart), QString::number(want.mftStart));
        EXPECT_EQ(search.text(r, ColClusterSize), QString::number(want.sectorsPerCluster));
        EXPECT_EQ(search.text(r, ColMark), QStringLiteral("寻"));
        EXPECT_EQ(search.text(r, ColFileSystem), QStringLiteral("NTFS"));
        Row volume = search.volumeRow(r);
        EXPECT_TRUE(volume->isCheckable());
        EXPECT_TRUE(volume->isUserTristate());
        // The row's tree is that volume's own root: its files carry its tag.
        const QStringList names = search.childNames(r);
        EXPECT_TRUE(names.contains(want.rootFile)) << names.join(QLatin1Char(' ')).toStdString();
        const QString tag = want.rootFile.section(QLatin1Char('-'), 0, 0);
        EXPECT_TRUE(names.contains(tag + QStringLiteral("说明.txt")));
        // The partition found for the row, in the same order, and the map
        // the row keeps for the work on it.
        const VolumeMap& map = search.session.scan.foundPartitions[r];
        EXPECT_EQ(search.session.tree.volumeOf(volume).mftMap, map.runs);
        EXPECT_EQ(map.partitionStart, want.start);
        EXPECT_EQ(map.sectorsPerCluster, want.sectorsPerCluster);
        ASSERT_FALSE(map.runs.isEmpty());
        EXPECT_EQ(map.runs.first().startSector, want.start + want.mftStart);
        EXPECT_GE(totalCount(map.runs), 27);  // a fresh MFT holds 27 records
    }
    EXPECT_EQ(search.seam.status(), kLostSearchFinished);
    EXPECT_EQ(testsupport::fileSha256(image), before) << "the disk was changed";
}

class LostPartitionFixtures : public ::testing::TestWithParam<Scenario> {};

TEST_P(LostPartitionFixtures, FindsTheLostVolumesAtTheirStartsInOrderWithTheirTrees) {
    const Scenario& sc = GetParam();
    const QString image = testsupport::fixtureImage(QString::fromLatin1(sc.fixture));
    ASSERT_FALSE(image.isEmpty());
    LostSearch search(image);
    searchAndExpect(search, image, sc);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, LostPartitionFixtures,
    ::testing::Values(
        // Only table entry deleted: one gap (0, N); the forward pass meets the
        // boot sector at 2048.
        Scenario{"lost-deleted-entry", {}, {{"恢复的分区1", 2048, 32, 8, "A-readme.txt"}}},
        // Listed P and Q are not offered again (Q's copy is met past the
        // geometry); L1 is found by sampling, L0 below it and L2 (128 KiB
        // clusters, byte 0xF8 = 256 sectors) above it by the around search.
        Scenario{"lost-after-gap",
                 {2048, 48243493},
                 {{"恢复的分区1", 23257088, 32, 8, "L0-readme.txt"},
                  {"恢复的分区2", 25354240, 32, 8, "L1-readme.txt"},
                  {"恢复的分区3", 29548544, 512, 256, "L2-readme.txt"}}},
        // No gap of more than 5 GiB and no sampling: the backward chain from
        // the geometry's end finds S2.
        Scenario{"lost-small-disk", {2048}, {{"恢复的分区1", 4196352, 32, 8, "S2-readme.txt"}}},
        // FAT32 counts as listed: the old NTFS inside it is not searched for;
        // F after it is found by the forward pass of the gap behind it.
        Scenario{"lost-fat32-listed", {2048}, {{"恢复的分区1", 10487808, 32, 8, "F-readme.txt"}}}));

// Volumes of 4096-byte sectors (and records) on the disk of lost-4k, which
// was partitioned in 4096-byte blocks: read through 512-byte sectors, as a
// USB-bridge disk attached directly is, its table points at no volume and
// both are lost; with its block size found from the table, S1 is listed and
// S2 lost; with the table wiped (a 4Kn drive, read in its own 4096-byte
// sectors) both are lost again. The rows are those of volumes of 512-byte
// sectors: starts and cluster sizes in 512-byte sectors.
TEST(LostPartitionSearch, FindsVolumesOfLargerSectorsWhateverSectorsTheDiskIsReadIn) {
    const QString image = testsupport::fixtureImage(QStringLiteral("lost-4k"));
    ASSERT_FALSE(image.isEmpty());
    const QString wiped = testsupport::makeTempDir() + QStringLiteral("/wiped-4kn.img");
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), image, wiped}), 0);
    {
        QFile file(wiped);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(446));
        ASSERT_EQ(file.write(QByteArray(64, '\0')), 64);
    }
    const FoundRow s1{QString(), 2048, 32, 8, QStringLiteral("S1-readme.txt")};
    const FoundRow s2{QString(), 4196352, 32, 8, QStringLiteral("S2-readme.txt")};
    auto named = [](FoundRow row, int number) {
        row.name = recoveredPartitionName(number);
        return row;
    };
    struct Case {
        const char* what;
        QString entry;  // the QUORVANE_DISKS entry
        QString disk;   // the file behind it
        std::vector<std::int64_t> listed;
        std::vector<FoundRow> rows;
    };
    const Case cases[] = {
        {"USB-bridge disk read through 512-byte sectors", image + QStringLiteral("@512"), image, {},
         {named(s1, 1), named(s2, 2)}},
        {"the same disk, its block size found from its table", image, image, {2048}, {named(s2, 1)}},
        {"4Kn disk whose table was wiped", wiped + QStringLiteral("@4096"), wiped, {}, {named(s1, 1), named(s2, 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LostSearch search(c.entry);
        searchAndExpect(search, c.disk, Scenario{"lost-4k", c.listed, c.rows});
        for (const VolumeMap& map : search.session.scan.foundPartitions) EXPECT_EQ(map.recordSize, 4096);
        for (int r = 0; r < static_cast<int>(c.rows.size()); ++r)
            EXPECT_EQ(search.session.tree.volumeOf(search.volumeRow(r)).recordSize, 4096);
    }
    QFile::remove(wiped);
}

// Z's root record is gone, but its files still name the root as their
// parent: Z keeps its row and lists them.
TEST(LostPartitionSearch, AVolumeWhoseRootRecordIsGoneListsTheFilesThatNameTheRoot) {
    const QString image = testsupport::fixtureImage(QStringLiteral("lost-damaged-boot"));
    ASSERT_FALSE(image.isEmpty());
    LostSearch search(image);
    searchAndExpect(search, image,
                    Scenario{"lost-damaged-boot",
                             {},
                             {{"恢复的分区1", 2048, 32, 8, "D1-readme.txt"},
                              {"恢复的分区2", 2099200, 32, 8, "Z-readme.txt"},
                              {"恢复的分区3", 29357416, 32, 8, "D2-readme.txt"}}});
}

TEST(LostPartitionSearch, DropsAnEmptyPartitionAndTellsEachStepInTheStatusBar) {
    const QString fixture = testsupport::fixtureImage(QStringLiteral("lost-damaged-boot"));
    ASSERT_FALSE(fixture.isEmpty());
    // Z's two files gone as well (records 64 and 65 of its MFT, which starts
    // 32 sectors in): nothing names its root any more. The disk is sparse;
    // so is the copy.
    const QString image = testsupport::makeTempDir() + QStringLiteral("/empty-z.img");
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), fixture, image}), 0);
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek((2099200LL + 32) * 512 + 64 * 1024));
        ASSERT_EQ(file.write(QByteArray(2048, '\0')), 2048);
    }
    LostSearch search(image);
    // D1 through its MFT (its boot sector's length is garbled); Z, whose root
    // lists nothing, is dropped and D2 (copy past the geometry) takes number 2.
    searchAndExpect(search, image,
                    Scenario{"lost-damaged-boot",
                             {},
                             {{"恢复的分区1", 2048, 32, 8, "D1-readme.txt"},
                              {"恢复的分区2", 29357416, 32, 8, "D2-readme.txt"}}});
    const QStringList& history = search.seam.statusHistory;
    auto at = [&](const QString& text) { return history.indexOf(text); };
    // Three partitions were found (D1, Z, D2); Z's tree was empty.
    ASSERT_GE(at(lostPartitionsFoundText(3)), 0) << history.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(at(lostPartitionsFoundText(4)), -1);
    ASSERT_GE(at(kLostSearchStarted), 0);
    EXPECT_LT(at(kLostSearchStarted), at(kFreeSpaceSearchDone));
    EXPECT_LT(at(kFreeSpaceSearchDone), at(kWholeDiskQuickSearch));
    EXPECT_LT(at(kWholeDiskQuickSearch), at(kWholeDiskSampling));
    // The tree building counts the rows kept: Z leaves the count at 1.
    const int building = history.indexOf(buildingPartitionTreeText(1));
    ASSERT_GT(building, at(kWholeDiskSampling));
    EXPECT_EQ(history.mid(building, 3),
              (QStringList{buildingPartitionTreeText(1), buildingPartitionTreeText(1), buildingPartitionTreeText(2)}));
    EXPECT_EQ(history.last(), kLostSearchFinished);
    QFile::remove(image);
}

TEST(LostPartitionSearch, ASecondSearchStartsAfresh) {
    const QString image = testsupport::fixtureImage(QStringLiteral("lost-small-disk"));
    ASSERT_FALSE(image.isEmpty());
    LostSearch search(image);
    search.run();
    search.session.resetTree();
    search.run();
    EXPECT_EQ(search.session.scan.listedPartitions.size(), 1);
    EXPECT_EQ(search.session.scan.foundPartitions.size(), 1);
    EXPECT_EQ(search.session.model->rowCount(), 1);
    EXPECT_EQ(search.text(0, ColName), QStringLiteral("恢复的分区1"));
}

TEST(LostPartitionSearch, BitmapGivesTheVolumeLengthFromItsMft) {
    const QString image = testsupport::fixtureImage(QStringLiteral("lost-after-gap"));
    ASSERT_FALSE(image.isEmpty());
    LostSearch search(image);
    // L1: 2 GiB; the $Bitmap counts its 524287 clusters rounded up to 64 bits.
    PartitionSearch lost = partitionSearchOf(search.session);
    EXPECT_EQ(bitmapVolumeSectors(lost, 25354240 + 32), 4194304);
    EXPECT_EQ(bitmapVolumeSectors(lost, 23257088 + 32), 2097152);
    // Record 6 is not twelve sectors behind a boot sector or an empty sector.
    EXPECT_EQ(bitmapVolumeSectors(lost, 25354240), 0);
    EXPECT_EQ(bitmapVolumeSectors(lost, 100), 0);
    EXPECT_EQ(bitmapVolumeSectors(lost, -20), 0);
}

PartitionEntry listed(std::int64_t start, std::int64_t count) {
    PartitionEntry p;
    p.startSector = start;
    p.sectorCount = count;
    return p;
}

TEST(FreeSpaceGaps, OnlyStretchesOfMoreThanFiveGiBAreSearched) {
    constexpr std::int64_t N = 100000000;
    constexpr std::int64_t T = 10485759;  // 5 GiB less one sector: not a gap
    struct Case {
        const char* what;
        QList<PartitionEntry> listedSorted;
        QVector<FreeGap> gaps;
    };
    const std::vector<Case> cases = {
        {"nothing listed", {}, {{0, N}}},
        {"one at 2048", {listed(2048, 2097152)}, {{2099200, N}}},
        {"first far from the start", {listed(20000000, 1000000)}, {{0, 19999999}, {21000000, N}}},
        {"first start at the threshold", {listed(T, 1000), listed(T + 1000, N - T - 1000)}, {}},
        {"first start just above it", {listed(T + 1, N - T - 1)}, {{0, T}}},
        {"neighbours at the threshold", {listed(2048, 1000), listed(3048 + T, N - 3048 - T)}, {}},
        {"neighbours just above it", {listed(2048, 1000), listed(3049 + T, N - 3049 - T)}, {{3048, 3048 + T}}},
        {"overlapping neighbours", {listed(2048, 50000000), listed(4096, N - 4096)}, {}},
        {"end past the disk", {listed(2048, N)}, {}},
        {"absurd length", {listed(2048, INT64_MAX)}, {}},
        {"negative length", {listed(2048, -5)}, {{2048, N}}},
    };
    for (const Case& c : cases) EXPECT_EQ(freeSpaceGaps(c.listedSorted, N), c.gaps) << c.what;
}

TEST(LostPartitionSearch, CliScanOfThePhysicalDiskRowPrintsTheFoundPartitionsWithTheirTrees) {
    const QString image = testsupport::fixtureImage(QStringLiteral("lost-small-disk"));
    ASSERT_FALSE(image.isEmpty());
    const QStringList env{QStringLiteral("QUORVANE_DISKS=") + image};
    int status = -1;
    // Row 0 is the listed partition S1, row 1 the physical disk.
    const QList<QByteArray> disks =
        testsupport::runCli({QStringLiteral("disks")}, env, &status).split('\n');
    ASSERT_EQ(status, 0);
    ASSERT_GE(disks.size(), 2);
    ASSERT_TRUE(disks[1].startsWith("物理盘0 ")) << disks[1].toStdString();
    const QString out = QString::fromUtf8(testsupport::runCli({QStringLiteral("scan"), QStringLiteral("1")}, env, &status));
    ASSERT_EQ(status, 0);
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << out.toStdString();
    EXPECT_EQ(lines[0].split(QLatin1Char('\t')).value(0), QStringLiteral("恢复的分区1"));
    EXPECT_EQ(lines[0].split(QLatin1Char('\t')).value(3), QStringLiteral("寻"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("恢复的分区1/S2-readme.txt\t"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("恢复的分区1/S2说明.txt\t"))) << lines[2].toStdString();
}

}  // namespace
