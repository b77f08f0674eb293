// A scan saved as a record file and loaded in a fresh session rebuilds the
// same tree from the disk, for every scan mark: a sound volume with its
// deleted files, a volume formatted again, volumes without a boot sector or
// with a damaged record 0, and the partitions a lost-partition search found,
// each with its own MFT extents.

#include "unit/tree_rows.h"
#include "scan_support.h"

using treetest::Row;

#include "disk/platform.h"
#include "records/scan_record.h"
#include "recovery/tree_listing.h"

#include <QDir>

using namespace scantest;

namespace {

// The tree as text, with the cells of the volume rows that the tree lines
// do not show, and the MFT map each top-level row's work would use.
struct Snapshot {
    QStringList lines;
    QStringList volumeCells;
    QVector<RunList> rowMaps;
};

Snapshot snapshot(const RecoverySession& s) {
    Snapshot shot;
    shot.lines = treeLines(s);
    for (int r = 0; r < s.model->rowCount(); ++r) {
        Row volume = treetest::topRow(s.tree, r);
        QStringList cells{volume->text()};
        for (int c : {ColFileSystem, ColPartitionStart, ColMftStart, ColClusterSize, ColMark})
            cells << cell(volume, c);
        cells << QString::number(volume->isCheckable()) << QString::number(volume->isUserTristate());
        shot.volumeCells << cells.join(QLatin1Char('|'));
        // Copy, preview and size read the volume through the map its row keeps.
        shot.rowMaps << mftMapOf(s, r);
    }
    return shot;
}

void expectSameTree(const Snapshot& loaded, const Snapshot& scanned) {
    EXPECT_EQ(loaded.volumeCells, scanned.volumeCells);
    EXPECT_EQ(loaded.rowMaps, scanned.rowMaps);
    ASSERT_EQ(loaded.lines.size(), scanned.lines.size());
    for (int i = 0; i < loaded.lines.size(); ++i) ASSERT_EQ(loaded.lines[i], scanned.lines[i]) << "line " << i;
}

QString fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

struct Case {
    const char* fixture;
    bool physicalRow;  // the disk's row instead of its first partition's
    const char* mark;
    int volumeRows;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.fixture; }

class RecordRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RecordRoundTrip, ALoadedRecordRebuildsTheScannedTreeWithoutScanning) {
    const Case& c = GetParam();
    const QString image = testsupport::fixtureImage(QString::fromLatin1(c.fixture));
    ASSERT_FALSE(image.isEmpty());
    const QByteArray imageBefore = testsupport::fileSha256(image);
    const QString record = testsupport::makeTempDir() + QStringLiteral("/scan.dscn");
    const QString mark = QString::fromUtf8(c.mark);

    ImageSession scanned({image});
    scanDiskRow(scanned.s, c.physicalRow ? scanned.volumeRows() : 0);
    ASSERT_GT(scanned.s.model->rowCount(), 0);
    ASSERT_EQ(cell(scanned.volume(), ColMark), mark);
    const Snapshot before = snapshot(scanned.s);

    scanned.seam.dialogAnswers = QStringList{record};
    saveScanRecord(scanned.s);
    EXPECT_TRUE(scanned.seam.messages.isEmpty());

    // One line per volume row; a search's record ends with an empty line.
    const QString text = fileText(record);
    QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.takeLast(), QString());
    if (c.physicalRow) {
        ASSERT_EQ(lines.takeLast(), QString());
    }
    ASSERT_EQ(lines.size(), c.volumeRows) << text.toStdString();
    for (int r = 0; r < lines.size(); ++r) {
        const std::optional<ScanRecordLine> line = parseScanRecordLine(lines[r]);
        ASSERT_TRUE(line) << lines[r].toStdString();
        Row volume = scanned.volume(r);
        EXPECT_EQ(line->name, volume->text());
        EXPECT_EQ(scanMarkText(line->scanKind), mark);
        EXPECT_EQ(line->diskNumber, 0);
        EXPECT_EQ(QString::number(line->partitionStart), cell(volume, ColPartitionStart));
        // The partition start is not in the file as it is.
        EXPECT_NE(lines[r].section(QLatin1Char('|'), 3, 3), cell(volume, ColPartitionStart));
        EXPECT_EQ(line->extents, before.rowMaps[r]);
        EXPECT_FALSE(line->extents.isEmpty());
    }

    ImageSession loaded({image});
    std::weak_ptr<platform::SectorSource> previousDrive;
    {
        std::shared_ptr<platform::SectorSource> drive(platform::openDrive(0));
        ASSERT_TRUE(drive);
        previousDrive = drive;
        loaded.s.reader.setDriveHandle(drive);
    }
    loaded.seam.dialogAnswers = QStringList{record};
    openScanRecord(loaded.s);

    EXPECT_TRUE(previousDrive.expired()) << "the drive open before is still open";
    EXPECT_TRUE(loaded.s.reader.isOpen());
    EXPECT_EQ(loaded.s.currentDiskNumber, 0);
    EXPECT_EQ(loaded.seam.status(), scanFinishedText());
    EXPECT_TRUE(loaded.seam.statusHistory.contains(QStringLiteral("正在加载数据")));
    EXPECT_TRUE(loaded.seam.treeTabShown);
    EXPECT_FALSE(loaded.seam.scanProgressVisible);
    EXPECT_TRUE(loaded.s.work.idle());
    expectSameTree(snapshot(loaded.s), before);

    // Folder by folder, the loaded maps find the same records.
    expandAllFolders(scanned.s);
    expandAllFolders(loaded.s);
    expectSameTree(snapshot(loaded.s), snapshot(scanned.s));
    EXPECT_EQ(testsupport::fileSha256(image), imageBefore) << "the disk was changed";
}

INSTANTIATE_TEST_SUITE_P(
    ScanMarks, RecordRoundTrip,
    ::testing::Values(Case{"populated", false, "删", 1},            // with the two deleted-file branches
                      Case{"populated-formatted", false, "格", 1},  // the former root behind the new MFT
                      Case{"populated-noboot", false, "删", 1},     // read through the backup boot sector
                      Case{"populated-badrec0", false, "删", 1},    // read through the MFT mirror
                      // 4096-byte records, which the record file does not
                      // name: record 0 says how large they are.
                      Case{"populated-s4096", false, "删", 1},
                      Case{"populated-s4096-noboot", false, "删", 1},
                      Case{"populated-s4096-formatted", false, "格", 1},
                      Case{"lost-4k", true, "寻", 1},
                      Case{"damaged-noboot-nobackup", false, "修", 1},   // MFT found without a boot sector
                      Case{"damaged-badrec0-nomirror", false, "修", 1},  // record 0 and its copy damaged
                      // Three partitions found, each with its own extents;
                      // the one whose root record is gone lists the files
                      // that name the root as their parent.
                      Case{"lost-damaged-boot", true, "寻", 3}));

TEST(RecordCli, LoadPrintsTheTreeTheScanPrinted) {
    const QString image = testsupport::fixtureImage(QStringLiteral("populated"));
    ASSERT_FALSE(image.isEmpty());
    const QStringList env{QStringLiteral("QUORVANE_DISKS=") + image};
    const QString record = testsupport::makeTempDir() + QStringLiteral("/cli.dscn");
    int status = -1;

    const QByteArray scan = testsupport::runCli({QStringLiteral("scan"), QStringLiteral("0")}, env, &status);
    ASSERT_EQ(status, 0);
    const QByteArray saved =
        testsupport::runCli({QStringLiteral("record"), QStringLiteral("save"), QStringLiteral("0"), record}, env, &status);
    ASSERT_EQ(status, 0);
    const QStringList fields = QString::fromUtf8(saved).trimmed().split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 6) << saved.toStdString();
    EXPECT_EQ(fields[1], QStringLiteral("2048"));
    EXPECT_EQ(fields[4], QStringLiteral("删"));

    const QByteArray load = testsupport::runCli({QStringLiteral("record"), QStringLiteral("load"), record}, env, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(load, scan);

    // A record naming a drive that is not there, and one that is not a record.
    QByteArray error;
    testsupport::runCli({QStringLiteral("record"), QStringLiteral("load"), record},
                        {QStringLiteral("QUORVANE_DISKS=/nonexistent/disk.img")}, &status, &error);
    EXPECT_EQ(status, 1);
    // The message names the drive and why it could not be opened.
    EXPECT_TRUE(error.contains("cannot open drive 0")) << error.toStdString();
    EXPECT_TRUE(error.contains("(/nonexistent/disk.img: No such file or directory)")) << error.toStdString();
    testsupport::runCli({QStringLiteral("record"), QStringLiteral("load"), image + QStringLiteral(".d/manifest.tsv")},
                        env, &status, &error);
    EXPECT_EQ(status, 1);
    testsupport::runCli({QStringLiteral("record"), QStringLiteral("load")}, env, &status);
    EXPECT_EQ(status, 64) << "a command line without the file is a usage error";
}

}  // namespace
