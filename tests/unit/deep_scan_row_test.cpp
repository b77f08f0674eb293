// The deep scan of a disk-list row on the carve-volume fixture (files of
// ten formats written by ntfs-3g into the holes of a used volume): where the
// branch goes (below the scanned volume row, or a top-level row of its own),
// how the row is swept (the volume's clusters, only the free ones while its
// $Bitmap reads, every sector of a drive) and what the finds are.

#include "scan_support.h"

#include "records/scan_record.h"
#include "scan/carved_rows.h"
#include "scan/deep_scan_driver.h"
#include "scan/work_door.h"

#include <QCryptographicHash>
#include <QFileInfo>

using scantest::Row;

namespace {

constexpr std::int64_t kVolumeSector = 2048;
constexpr std::int64_t kClusterSectors = 8;

// A copy of the fixture whose file records are gone: every run of $MFT and
// $MFTMirr zeroed, so no $Bitmap can be reached.
QString withoutMft(const QString& fixture) {
    QVector<QPair<qint64, QByteArray>> patches;
    for (const QStringList& row : testsupport::tsvRowsBeside(fixture, QStringLiteral("system-runs.tsv")))
        patches.append({(kVolumeSector + row[1].toLongLong() * kClusterSectors) * 512,
                        QByteArray(static_cast<int>(row[2].toLongLong() * kClusterSectors * 512), '\0')});
    EXPECT_GE(patches.size(), 2);
    return scantest::patchedCopy(fixture, patches);
}

// MD5s of the fixture's files in one piece whose format is one of `types`.
QSet<QString> contiguousMd5s(const QString& fixture, const QStringList& extensions) {
    QSet<QString> md5s;
    for (const QStringList& row : testsupport::tsvRowsBeside(fixture, QStringLiteral("carve.tsv")))
        if (row.size() >= 4 && row[3] == QLatin1String("1") && extensions.contains(QFileInfo(row[0]).suffix()))
            md5s.insert(row[2]);
    return md5s;
}

QSet<QString> md5sOfFinds(const QString& image, const QVector<CarvedFile>& finds) {
    QFile file(image);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QSet<QString> md5s;
    for (const CarvedFile& f : finds) {
        QCryptographicHash h(QCryptographicHash::Md5);
        for (const CarvedPiece& p : f.pieces) {
            file.seek(static_cast<qint64>(p.offset));
            h.addData(file.read(static_cast<qint64>(p.bytes)));
        }
        md5s.insert(QString::fromLatin1(h.result().toHex()));
    }
    return md5s;
}

class DeepScanRow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image = new QString(testsupport::fixtureImage(QStringLiteral("carve-volume"))); }
    static void TearDownTestSuite() { delete image; }
    void SetUp() override { ASSERT_FALSE(image->isEmpty()); }
    static QString* image;
};
QString* DeepScanRow::image = nullptr;

const QStringList kPictures = {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("gif")};

TEST_F(DeepScanRow, AScannedVolumeRowGetsTheBranchAndEveryClusterIsSearchedWhenAsked) {
    scantest::ImageSession session({*image});
    RecoverySession& s = session.s;
    scanDiskRow(s, 0);
    const int topRows = s.tree.childCount(kTreeRoot);  // the volume row and the deleted-file branches
    ASSERT_GE(topRows, 1);
    const NodeId volume = s.tree.child(kTreeRoot, 0);
    const int rowsBefore = s.tree.childCount(volume);
    DeepScanRowOptions options;
    options.allClusters = true;
    const DeepScanRowOutcome outcome = deepScanDiskRow(s, 0, options);

    EXPECT_TRUE(outcome.volumeClusters);
    EXPECT_EQ(outcome.stepSectors, kClusterSectors);
    EXPECT_FALSE(outcome.onlyFreeClusters);
    ASSERT_NE(outcome.branch, kNoNode);
    EXPECT_EQ(outcome.holder, volume);
    EXPECT_EQ(s.tree.parent(outcome.branch), volume);
    EXPECT_EQ(s.tree.childCount(volume), rowsBefore + 1) << "the volume's own rows stay";
    EXPECT_EQ(s.tree.childCount(kTreeRoot), topRows);
    EXPECT_EQ(outcome.found, s.scan.carvedFiles.size());
    EXPECT_TRUE(outcome.status.startsWith(QStringLiteral("深度扫描结束：按文件内容找到%1个文件").arg(outcome.found)));
    // The live files are there to be found, the pictures in one piece all of them.
    const QSet<QString> found = md5sOfFinds(*image, s.scan.carvedFiles);
    for (const QString& md5 : contiguousMd5s(*image, kPictures)) EXPECT_TRUE(found.contains(md5)) << md5.toStdString();

    // Each find has its row, below the folder of its type.
    int rows = 0;
    const Row branch(s.tree, outcome.branch);
    for (int t = 0; t < branch.rowCount(); ++t) {
        const Row folder = branch.child(t);
        for (int r = 0; r < folder.rowCount(); ++r, ++rows) {
            const CarvedFile* file = carvedFileOfRow(s.tree, s.scan, folder.child(r));
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(file->type, folder.text());
            EXPECT_EQ(folder.child(r).text(), file->name());
        }
    }
    EXPECT_EQ(rows, outcome.found);

    // Again: the branch is made anew, not a second one beside the first.
    const DeepScanRowOutcome again = deepScanDiskRow(s, 0, options);
    EXPECT_EQ(again.found, outcome.found);
    EXPECT_EQ(s.scan.carvedFiles.size(), outcome.found);
    ASSERT_EQ(s.tree.childCount(kTreeRoot), 1);
    EXPECT_EQ(s.tree.childCount(s.tree.child(kTreeRoot, 0)), 1) << "a second deep scan starts a tree of its own";
}

TEST_F(DeepScanRow, OnlyFreeClustersAreSearchedWhileTheBitmapReads) {
    scantest::ImageSession session({*image});
    RecoverySession& s = session.s;
    scanDiskRow(s, 0);
    const DeepScanRowOutcome outcome = deepScanDiskRow(s, 0, DeepScanRowOptions());
    EXPECT_TRUE(outcome.onlyFreeClusters);
    // The files of the fixture are all live: none is in a free cluster.
    const QSet<QString> found = md5sOfFinds(*image, s.scan.carvedFiles);
    for (const QString& md5 : contiguousMd5s(*image, kPictures)) EXPECT_FALSE(found.contains(md5)) << md5.toStdString();
    if (outcome.found == 0) {
        EXPECT_EQ(outcome.branch, kNoNode);
        EXPECT_EQ(outcome.status, QStringLiteral("深度扫描结束：没有按文件内容找到文件"));
    }
    EXPECT_GT(s.tree.childCount(s.tree.child(kTreeRoot, 0)), 0) << "the scanned tree stays";
}

// Records 0 to 5 and the mirror gone: the scan rebuilds the volume from the
// records found where they lie, $Bitmap's record among them, and the deep
// scan of its row goes by that tree's map to leave the used clusters out.
TEST_F(DeepScanRow, ARebuiltVolumesBitmapStillLeavesTheUsedClustersOut) {
    const QVector<QStringList> runs = testsupport::tsvRowsBeside(*image, QStringLiteral("system-runs.tsv"));
    ASSERT_GE(runs.size(), 2);
    QVector<QPair<qint64, QByteArray>> patches;
    for (const QStringList& run : runs) {
        const qint64 at = (kVolumeSector + run[1].toLongLong() * kClusterSectors) * 512;
        // The first six records of $MFT; all of $MFTMirr.
        const bool mft = run[0] == runs.first()[0];
        patches.append({at, QByteArray(mft ? 6 * 1024 : static_cast<int>(run[2].toLongLong() * kClusterSectors * 512), '\0')});
        if (mft) break;
    }
    for (const QStringList& run : runs)
        if (run[0] != runs.first()[0])
            patches.append({(kVolumeSector + run[1].toLongLong() * kClusterSectors) * 512,
                            QByteArray(static_cast<int>(run[2].toLongLong() * kClusterSectors * 512), '\0')});
    const QString damaged = scantest::patchedCopy(*image, patches);
    scantest::ImageSession session({damaged});
    RecoverySession& s = session.s;
    scanDiskRow(s, 0);
    ASSERT_GE(s.tree.childCount(kTreeRoot), 1);
    ASSERT_EQ(s.tree.volumeOf(s.tree.child(kTreeRoot, 0)).scanKind, ScanKind::Repaired);
    const DeepScanRowOutcome outcome = deepScanDiskRow(s, 0, DeepScanRowOptions());
    EXPECT_TRUE(outcome.onlyFreeClusters);
    const QSet<QString> found = md5sOfFinds(damaged, s.scan.carvedFiles);
    for (const QString& md5 : contiguousMd5s(*image, kPictures)) EXPECT_FALSE(found.contains(md5)) << md5.toStdString();
}

TEST_F(DeepScanRow, AVolumeWithoutItsMftIsSweptWholeIntoARowOfItsOwn) {
    const QString damaged = withoutMft(*image);
    ASSERT_FALSE(damaged.isEmpty());
    scantest::ImageSession session({damaged});
    RecoverySession& s = session.s;
    const DeepScanRowOutcome outcome = deepScanDiskRow(s, 0, DeepScanRowOptions());
    EXPECT_TRUE(outcome.volumeClusters);
    EXPECT_FALSE(outcome.onlyFreeClusters) << "no $Bitmap can be reached";
    ASSERT_NE(outcome.branch, kNoNode);
    ASSERT_EQ(s.tree.childCount(kTreeRoot), 1);
    const NodeId top = s.tree.child(kTreeRoot, 0);
    EXPECT_EQ(s.tree.node(top).name, volumeRowName(s.diskRows.at(0)));
    EXPECT_EQ(s.tree.volumeOf(top).fileSystem, FileSystem::Ntfs);
    EXPECT_EQ(s.tree.volumeOf(top).partitionStart, kVolumeSector);
    EXPECT_EQ(s.tree.parent(outcome.branch), top);
    const QSet<QString> found = md5sOfFinds(damaged, s.scan.carvedFiles);
    for (const QString& md5 : contiguousMd5s(*image, kPictures)) EXPECT_TRUE(found.contains(md5)) << md5.toStdString();
}

TEST_F(DeepScanRow, APhysicalDriveIsSweptSectorBySector) {
    scantest::ImageSession session({*image});
    RecoverySession& s = session.s;
    const int drive = session.volumeRows();
    ASSERT_LT(drive, s.diskRows.size());
    ASSERT_FALSE(s.diskRows.at(drive).isVolume());
    const DeepScanRowOutcome outcome = deepScanDiskRow(s, drive, DeepScanRowOptions());
    EXPECT_FALSE(outcome.volumeClusters);
    EXPECT_EQ(outcome.stepSectors, 1);
    ASSERT_NE(outcome.branch, kNoNode);
    const NodeId top = s.tree.child(kTreeRoot, 0);
    EXPECT_EQ(s.tree.node(top).name, QStringLiteral("物理盘0"));
    EXPECT_EQ(s.tree.parent(outcome.branch), top);
    const QSet<QString> found = md5sOfFinds(*image, s.scan.carvedFiles);
    for (const QString& md5 : contiguousMd5s(*image, kPictures)) EXPECT_TRUE(found.contains(md5)) << md5.toStdString();
}

TEST_F(DeepScanRow, AStoppedScanKeepsWhatItFound) {
    const QString damaged = withoutMft(*image);
    ASSERT_FALSE(damaged.isEmpty());
    scantest::ImageSession session({damaged});
    RecoverySession& s = session.s;
    // "取消" once the first file is found.
    session.seam.shouldCancel = [&] { return !s.scan.carvedFiles.isEmpty(); };
    const DeepScanRowOutcome stopped = deepScanDiskRow(s, session.volumeRows(), DeepScanRowOptions());
    EXPECT_TRUE(stopped.stopped);
    ASSERT_GE(stopped.found, 1);
    ASSERT_NE(stopped.branch, kNoNode);
    EXPECT_EQ(stopped.status, QStringLiteral("深度扫描已取消，已找到的%1个文件仍可勾选复制").arg(stopped.found));
    EXPECT_FALSE(session.seam.scanProgressVisible);

    // Stopped before anything was found: nothing to show, and no row for it.
    scantest::ImageSession early({damaged});
    early.seam.shouldCancel = [] { return true; };
    const DeepScanRowOutcome none = deepScanDiskRow(early.s, 0, DeepScanRowOptions());
    EXPECT_TRUE(none.stopped);
    EXPECT_EQ(none.found, 0);
    EXPECT_EQ(early.s.tree.childCount(kTreeRoot), 0);
    EXPECT_EQ(none.status, QStringLiteral("深度扫描已取消，还没有找到文件"));
}

TEST_F(DeepScanRow, AScanRecordKeepsNoFinds) {
    scantest::ImageSession session({*image});
    RecoverySession& s = session.s;
    const QString dir = testsupport::makeTempDir();
    scanDiskRow(s, 0);
    ASSERT_EQ(saveScanRecordTo(s, dir + QStringLiteral("/before.dscn")).outcome, RecordSaveOutcome::Saved);
    DeepScanRowOptions options;
    options.allClusters = true;
    ASSERT_GT(deepScanDiskRow(s, 0, options).found, 0);
    ASSERT_EQ(saveScanRecordTo(s, dir + QStringLiteral("/after.dscn")).outcome, RecordSaveOutcome::Saved);
    QFile before(dir + QStringLiteral("/before.dscn")), after(dir + QStringLiteral("/after.dscn"));
    ASSERT_TRUE(before.open(QIODevice::ReadOnly) && after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before.readAll());

    // A drive's row holds finds only: nothing to keep.
    scantest::ImageSession drive({*image});
    ASSERT_GT(deepScanDiskRow(drive.s, drive.volumeRows(), DeepScanRowOptions()).found, 0);
    EXPECT_EQ(saveScanRecordTo(drive.s, dir + QStringLiteral("/drive.dscn")).outcome, RecordSaveOutcome::NothingToSave);
}

TEST_F(DeepScanRow, NothingIsDoneWhileOtherWorkRunsOrWithoutARow) {
    scantest::ImageSession session({*image});
    RecoverySession& s = session.s;
    {
        const WorkSlot::Hold busy(s.work, WorkKind::Scan);
        EXPECT_FALSE(runWork(s, WorkKind::DeepScan, [&] { deepScanDiskRow(s, 0, DeepScanRowOptions()); }));
        EXPECT_EQ(s.ui.status(), busyText(WorkKind::Scan));
    }
    const DeepScanRowOutcome none = deepScanDiskRow(s, -1, DeepScanRowOptions());
    EXPECT_TRUE(none.noRowChosen);
    EXPECT_EQ(session.seam.messages.size(), 1);
    EXPECT_EQ(s.tree.childCount(kTreeRoot), 0);
}

}  // namespace
