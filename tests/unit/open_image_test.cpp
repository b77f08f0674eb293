// Images opened while the program runs ("打开磁盘镜像…", or dropped on the
// disk list): each becomes a drive with a number after the configured ones,
// and everything that opens a drive by its number finds it: the disk list,
// the scan, the copy's destination guard, the record file and imaging.

#include "core/headless_seam.h"
#include "disk/platform.h"
#include "recovery/copy_out.h"
#include "recovery/disk_image.h"
#include "records/scan_record.h"
#include "scan/disk_refresh.h"
#include "scan/open_image.h"
#include "scan/scan_driver.h"
#include "scan/session.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using testsupport::fixtureImage;

namespace {

QString partitionRow(const QString& visible, std::int64_t sectors) {
    return visible + QString(151, QLatin1Char(' ')) + QLatin1Char('-') + QString::number(sectors);
}

// A file of `bytes` zero bytes in a folder of its own.
QString zeroFile(const QString& name, qint64 bytes) {
    const QString path = testsupport::makeTempDir() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

class OpenImage : public ::testing::Test {
protected:
    void SetUp() override {
        platform::forgetAddedDrives();
        bare = fixtureImage(QStringLiteral("disk-bare"));
        populated = fixtureImage(QStringLiteral("populated"));
        ASSERT_FALSE(bare.isEmpty());
        ASSERT_FALSE(populated.isEmpty());
        configure({bare});
    }
    void TearDown() override { platform::forgetAddedDrives(); }

    void configure(const QStringList& drives) {
        qputenv("QUORVANE_DISKS", drives.join(QLatin1Char(':')).toLocal8Bit());
    }
    static std::string path(const QString& p) { return QFile::encodeName(p).toStdString(); }

    QString bare, populated;
    HeadlessSeam seam;
    RecoverySession s{seam};
};

TEST_F(OpenImage, AnOpenedImageIsADriveAfterTheConfiguredOnesAndJoinsTheDiskList) {
    refreshDiskList(s);
    ASSERT_EQ(seam.diskRows.size(), 1);  // 物理盘0 of the bare drive

    seam.dialogAnswers = QStringList{populated};
    const OpenImageOutcome opened = openDiskImages(s);
    EXPECT_EQ(opened.added, QList<int>{1});
    EXPECT_TRUE(opened.problems.isEmpty());
    EXPECT_EQ(platform::drivePath(1), path(populated));
    EXPECT_EQ(seam.status(), QStringLiteral("已打开磁盘镜像：populated.img（磁盘1）"));
    // Its partition row first, then both physical-disk rows in drive order.
    ASSERT_EQ(seam.diskRows.size(), 3);
    EXPECT_EQ(seam.diskRows[0], partitionRow(QStringLiteral("disk1:    Populated 64.00MB"), 131072));
    EXPECT_TRUE(seam.diskRows[1].startsWith(QStringLiteral("物理盘0 ")));
    EXPECT_TRUE(seam.diskRows[2].startsWith(QStringLiteral("物理盘1 ")));
    EXPECT_EQ(s.diskRows[0].kind, DiskRowKind::Partition);
    EXPECT_EQ(s.diskRows[0].diskNumber, 1);

    // A refresh keeps it: it stays for the rest of the run.
    refreshDiskList(s);
    EXPECT_EQ(seam.diskRows.size(), 3);

    // The scan of its row opens it by its number and guards it as the source.
    const ScanOutcome scan = scanDiskRow(s, 0);
    EXPECT_TRUE(scan.driveOpened);
    EXPECT_EQ(scan.diskNumber, 1);
    EXPECT_TRUE(scan.problem.isEmpty()) << scan.problem.toStdString();
    EXPECT_GT(scan.volumeRows, 0);
    EXPECT_EQ(s.sourceDrivePath, path(populated));

    // A record saved from it names drive 1, and loads back from drive 1.
    const QString record = testsupport::makeTempDir() + QStringLiteral("/scan.rec");
    ASSERT_EQ(saveScanRecordTo(s, record), RecordSaveOutcome::Saved);
    const RecordLoadOutcome loaded = loadScanRecordFrom(s, record);
    EXPECT_EQ(loaded.unopenableDisk, -1);
    EXPECT_GT(loaded.rebuilt, 0);

    // Imaging its partition row reads it too.
    const QString copy = testsupport::makeTempDir() + QStringLiteral("/copy.img");
    const DiskImageOutcome imaged = createDiskImage(s, 0, copy);
    EXPECT_TRUE(imaged.ran) << imaged.openProblem.toStdString();
    EXPECT_EQ(QFileInfo(copy).size(), 131072 * 512);
}

TEST_F(OpenImage, ImagesAlreadyListedOrNotReadableAreNotAdded) {
    const QString tiny = zeroFile(QStringLiteral("tiny.img"), 100);
    const QString folder = testsupport::makeTempDir();
    // A rescue map beside the image that cannot be read.
    const QString mapped = zeroFile(QStringLiteral("mapped.img"), 1 << 20);
    {
        QFile map(mapped + QStringLiteral(".map"));
        ASSERT_TRUE(map.open(QIODevice::WriteOnly));
        map.write("not a map\n");
    }
    const struct {
        const char* what;
        QString path;
        platform::OpenError error;
        bool tooSmall;
    } refused[] = {
        {"missing file", folder + QStringLiteral("/no-such.img"), platform::OpenError::NotFound, false},
        {"a folder", folder, platform::OpenError::Other, false},
        {"smaller than a sector", tiny, platform::OpenError::Other, true},
        {"unreadable rescue map", mapped, platform::OpenError::BadMap, false},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const platform::AddedDrive added = platform::addImageDrive(path(c.path));
        EXPECT_EQ(added.number, -1);
        EXPECT_EQ(added.error, c.error);
        EXPECT_EQ(added.tooSmall, c.tooSmall);
    }
    EXPECT_TRUE(platform::addedDriveNumbers().empty());

    // The configured drive itself, by another spelling of its path.
    const platform::AddedDrive same = platform::addImageDrive(path(QFileInfo(bare).dir().path() + QStringLiteral("/./") +
                                                                   QFileInfo(bare).fileName()));
    EXPECT_TRUE(same.alreadyListed);
    EXPECT_EQ(same.number, 0);

    // Dropping several files: the readable one is added, the others named with
    // their reasons in one box, and each image only once.
    const OpenImageOutcome dropped = openDiskImages(s, {populated, tiny, populated});
    EXPECT_EQ(dropped.added, QList<int>{1});
    ASSERT_EQ(dropped.problems.size(), 1);
    EXPECT_TRUE(dropped.problems[0].startsWith(tiny));
    ASSERT_EQ(seam.messages.size(), 1);
    EXPECT_EQ(seam.messages[0].first, QStringLiteral("无法打开磁盘镜像"));
    EXPECT_TRUE(seam.status().contains(QStringLiteral("populated.img已在列表中（磁盘1）")))
        << seam.status().toStdString();

    // A cancelled dialog changes nothing.
    seam.dialogAnswers.clear();
    EXPECT_TRUE(openDiskImages(s).noFileChosen);
    EXPECT_EQ(platform::addedDriveNumbers(), std::vector<int>{1});
}

TEST_F(OpenImage, AnImageKeepsItsNumberWhileTheConfiguredDrivesChange) {
    // Named as it is: no sector-size suffix or map is read into the name,
    // and no placeholder into the status text.
    const QString odd = zeroFile(QStringLiteral("odd%2?map=x@4096"), 1 << 20);
    ASSERT_EQ(openDiskImages(s, {odd}).added, QList<int>{1});
    EXPECT_EQ(seam.status(), QStringLiteral("已打开磁盘镜像：odd%2?map=x@4096（磁盘1）"));
    EXPECT_EQ(platform::drivePath(1), path(odd));
    const auto drive = platform::openDrive(1);
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->chosenSectorSize(), 0u);
    EXPECT_EQ(drive->sizeBytes(), 1u << 20);

    // A drive that appears later takes the next free number, not the image's.
    configure({bare, populated});
    EXPECT_EQ(platform::drivePath(1), path(odd));
    EXPECT_EQ(platform::drivePath(2), path(populated));
    EXPECT_EQ(platform::driveCount(), 3);

    // Past the twenty drives a refresh looks at, an image is listed all the same.
    platform::forgetAddedDrives();
    QStringList many;
    for (int n = 0; n < 21; ++n) many << bare;
    configure(many);
    const platform::AddedDrive late = platform::addImageDrive(path(populated));
    ASSERT_EQ(late.number, 21);
    refreshDiskList(s);
    EXPECT_EQ(seam.diskRows.first(), partitionRow(QStringLiteral("disk21:    Populated 64.00MB"), 131072));
    EXPECT_TRUE(seam.diskRows.last().startsWith(QStringLiteral("物理盘21 ")));
    EXPECT_EQ(scanDiskRow(s, 0).diskNumber, 21);
}

}  // namespace
