// The scan driver's ways out besides a sound volume (no row, a drive that
// cannot be opened, a whole-disk row, a second scan), the names of volume
// rows, and a directory index damaged so that it points back up the path.

#include "unit/tree_rows.h"
#include "scan_support.h"

using treetest::Row;

#include "ntfs/attribute.h"
#include "ntfs/index.h"
#include "scan/tree_rows.h"
#include "scan/work_door.h"
#include "recovery/tree_click.h"
#include "recovery/tree_listing.h"
#include "volume/mft_search.h"
#include "volume/volume.h"

#include <QFileInfo>

using namespace scantest;

namespace {

QString populated() {
    static const QString image = testsupport::fixtureImage(QStringLiteral("populated"));
    return image;
}

TEST(ScanDriver, NoRowChosenShowsTheHintAndLeavesAnEmptyTree) {
    ImageSession is({populated()});
    scanDiskRow(is.s, 0);
    ASSERT_GT(is.s.model->rowCount(), 0);
    scanDiskRow(is.s, -1);
    EXPECT_EQ(is.s.model->rowCount(), 0);
    ASSERT_FALSE(is.seam.messages.isEmpty());
    EXPECT_EQ(is.seam.messages.last().first, QStringLiteral("温馨提示"));
    EXPECT_EQ(is.seam.messages.last().second, QStringLiteral("请先选择需要恢复的盘"));
    EXPECT_TRUE(is.s.work.idle());
    EXPECT_EQ(is.s.model->columnCount(), ColumnCount) << "the header is set again";
}

TEST(ScanDriver, RefusedWhileOtherWorkRuns) {
    ImageSession is({populated()});
    std::optional<WorkSlot::Hold> busy;
    busy.emplace(is.s.work, WorkKind::Copy);
    EXPECT_FALSE(runWork(is.s, WorkKind::Scan, [&] { scanDiskRow(is.s, 0); }));
    EXPECT_EQ(is.seam.status(), QStringLiteral("正在复制，请等待完成或取消"));
    EXPECT_EQ(is.s.model->rowCount(), 0);
    EXPECT_FALSE(is.s.reader.isOpen());
    EXPECT_TRUE(is.seam.messages.isEmpty());
    EXPECT_FALSE(is.s.work.idle());
}

TEST(ScanDriver, ANewScanClosesTheDriveItReplaces) {
    ImageSession is({populated()});
    scanDiskRow(is.s, 0);
    std::weak_ptr<platform::SectorSource> first = is.s.reader.driveHandle();
    ASSERT_FALSE(first.expired());
    scanDiskRow(is.s, 0);
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(is.s.reader.isOpen());

    // A row whose drive cannot be opened: no message, an empty tree on the
    // tree tab, and the drive before it closed all the same.
    std::weak_ptr<platform::SectorSource> second = is.s.reader.driveHandle();
    DiskRow gone;
    gone.diskNumber = 9;  // QUORVANE_DISKS names one drive only
    gone.startSector = 2048;
    gone.sectorCount = 131072;
    gone.label = QStringLiteral("Gone");
    is.s.diskRows = {gone};
    is.seam.treeTabShown = false;
    scanDiskRow(is.s, 0);
    EXPECT_TRUE(second.expired());
    EXPECT_FALSE(is.s.reader.isOpen());
    EXPECT_EQ(is.s.model->rowCount(), 0);
    EXPECT_TRUE(is.seam.messages.isEmpty());
    EXPECT_TRUE(is.seam.treeTabShown);
    EXPECT_FALSE(is.seam.scanProgressVisible);
    EXPECT_EQ(is.s.currentDiskNumber, 9);
    EXPECT_TRUE(is.s.work.idle());
}

TEST(ScanDriver, WholeDiskRowOpensTheDriveAndMakesNoVolumeRowOfItsOwn) {
    ImageSession is({populated()});
    ASSERT_EQ(is.s.diskRows.size(), 2);
    ASSERT_EQ(is.s.diskRows.at(1).kind, DiskRowKind::PhysicalDrive);
    scanDiskRow(is.s, 1);
    EXPECT_EQ(QString::fromStdString(is.s.sourceDrivePath), populated());
    EXPECT_TRUE(is.s.reader.isOpen());
    EXPECT_EQ(is.s.currentDiskNumber, 0);
    for (int r = 0; r < is.s.model->rowCount(); ++r)
        EXPECT_NE(cell(treetest::topRow(is.s.tree, r), ColMark), QStringLiteral("删"));
    EXPECT_TRUE(is.s.work.idle());
}

TEST(ScanDriver, VolumeRowsAreNamedByLetterElseLabel) {
    struct Case {
        const char* what;
        const char* letter;
        bool tableUnreadable;
        const char* label;  // nullptr: a label of one NUL character
        const char* expected;
    };
    const Case cases[] = {
        {"a letter", "C:", false, "System", "C:"},
        {"no letter: the label", "", false, "Data", "Data"},
        {"no letter: the whole label, trimmed", "", false, " A long volume label ", "A long volume label"},
        {"no letter, no label", "", false, "", "本地磁盘"},
        {"label of a NUL", "", false, nullptr, "本地磁盘"},
        {"registry unreadable", "", true, "Data", "Data"},
        {"a table value that names no drive letter", "XYZ", false, "Data", "Data"},
    };
    for (const Case& c : cases) {
        DiskRow row;
        row.letter = QString::fromUtf8(c.letter);
        row.letterTableUnreadable = c.tableUnreadable;
        row.label = c.label ? QString::fromUtf8(c.label) : QString(QChar(0));
        EXPECT_EQ(volumeRowName(row), QString::fromUtf8(c.expected)) << c.what;
    }
}

// The index of Docs/Projects made to name Docs (one level up) instead of
// its own child 2015.
QString cyclicCopy() {
    const QString image = populated();
    ImageSession is({image});
    scanDiskRow(is.s, 0);
    const auto sector = locateRecord(mftMapOf(is.s), 65);  // Docs/Projects
    if (!sector) return QString();
    MftRecord record;
    if (!is.s.reader.read1024(static_cast<std::uint64_t>(*sector) * 512, record.bytes.data())) return QString();
    const FixedUpView view = FixedUpView::record(record.view());
    const ntfs::WalkResult root = ntfs::findAttribute(view, ntfs::AttrIndexRoot);
    std::int64_t entry = -1;
    ntfs::forEachIndexRootEntry(view, root.offset, [&](const ntfs::IndexEntry& e) {
        if (e.reference == 66) entry = e.offset;  // 2015
        return true;
    });
    if (entry < 0 || (entry <= 511 && entry + 4 > 510)) return QString();
    return patchedCopy(image, {{*sector * 512 + entry, le32(64)}});
}

TEST(ScanDriver, AFolderNamedBelowItselfIsNotEnteredAgain) {
    const QString copy = cyclicCopy();
    ASSERT_FALSE(copy.isEmpty());
    ImageSession is({copy});
    scanDiskRow(is.s, 0);
    // Loading folder after folder ends, and the entry that points back up
    // gets no row.
    expandAllFolders(is.s);
    Row projects = rowAt(is.volume(), QStringLiteral("Docs/Projects"));
    ASSERT_NE(projects, nullptr);
    EXPECT_EQ(projects->rowCount(), 0);
    EXPECT_EQ(cell(projects, ColMark), QStringLiteral("Y"));

    // The full listing of the worker ends there too.
    const Row all(is.s.tree,
                  is.s.tree.appendTopLevel(topLevelRow(QStringLiteral("all"), NodeKind::Volume), VolumeDescription()));
    listRecord(is.s, volumeOf(is.s), all, kRootDirectory, TreeRows(true));
    Row listed = rowAt(all, QStringLiteral("Docs/Projects"));
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->rowCount(), 0);
    // Records whose attributes are spread over extension records are listed
    // there too, each hard link under its own name.
    for (const char* path : {"Docs/readme.txt", "Many/A rather long file name for the index blocks 400.txt",
                             "Links/target.bin", "Links/Second name of the target.bin", "HardLinks/link 37.bin",
                             "Fragments/frag-many.bin"})
        EXPECT_NE(rowAt(all, QString::fromUtf8(path)), nullptr) << path;
    QFile::remove(copy);
}

}  // namespace

namespace {

// A scan, a search or a copy that shows or writes nothing says why, in the
// window's status and on the command line's standard error with status 3.
TEST(ScanDriver, NothingFoundIsToldWithItsReason) {
    const QString fixtures = QFileInfo(populated()).absolutePath();
    const struct {
        const char* what;
        QString image;
        QStringList arguments;
        QString reason;
    } cases[] = {
        {"a physical disk whose only partition is listed", populated(), {"scan", "1"},
         QStringLiteral("搜索结束：没有找到分区表之外的NTFS分区")},
        {"a partition that holds no NTFS at all", testsupport::fixtureImage(QStringLiteral("disk-ebr-loop")),
         {"scan", "0"}, QStringLiteral("扫描结束：找不到NTFS引导扇区（备份引导扇区也无法使用），也没有找到MFT")},
        {"a freshly made volume without former files", testsupport::fixtureImage(QStringLiteral("disk-gpt")),
         {"scan", "0"}, QStringLiteral("扫描结束：这个卷的MFT是新建的（卷被重新格式化过或几乎是空的），没有找到以前的文件")},
        {"a copy of a search that found nothing", populated(), {"copy", "1", testsupport::makeTempDir()},
         QStringLiteral("搜索结束：没有找到分区表之外的NTFS分区")},
        {"a copy of a deleted folder with nothing in it",
         testsupport::fixtureImage(QStringLiteral("deleted-paths")),
         {"copy", "0", testsupport::makeTempDir(), QStringLiteral("删除过的文件/EmptyDir")},
         QStringLiteral("复制结束：勾选的项目中没有可以复制的文件，没有写出任何文件")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.image.isEmpty());
        int status = -1;
        QByteArray errors;
        testsupport::runCli(c.arguments, {QStringLiteral("QUORVANE_DISKS=") + c.image}, &status, &errors);
        EXPECT_EQ(status, 3);
        EXPECT_TRUE(QString::fromUtf8(errors).contains(c.reason)) << errors.toStdString();
    }
    // The window shows the same reason as its status text.
    ImageSession is({populated()});
    const ScanOutcome outcome = scanDiskRow(is.s, 1);
    EXPECT_EQ(outcome.problem, QStringLiteral("搜索结束：没有找到分区表之外的NTFS分区"));
    EXPECT_EQ(is.seam.status(), outcome.problem);
    // An unopenable drive names its reason.
    qputenv("QUORVANE_DISKS", (fixtures + QStringLiteral("/no-such.img")).toLocal8Bit());
    DiskRow drive;
    drive.kind = DiskRowKind::PhysicalDrive;
    drive.sectorCount = 2097152;
    is.s.diskRows = {drive};
    const ScanOutcome missing = scanDiskRow(is.s, 0);
    EXPECT_FALSE(missing.driveOpened);
    EXPECT_EQ(missing.openError, platform::OpenError::NotFound);
    EXPECT_EQ(is.seam.status(), QStringLiteral("无法打开磁盘0（找不到该磁盘或镜像文件）"));
}

}  // namespace
