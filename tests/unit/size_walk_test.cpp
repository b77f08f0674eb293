// The size of the ticked items, measured from the MFT: whole folders with
// rows not loaded yet, attribute lists, hard links, the running and final
// texts, stopping, and a second request that has nothing new to measure.

#include "copy_support.h"

#include "core/size_text.h"
#include "recovery/copy_out.h"
#include "recovery/selected_size.h"
#include "scan/work_door.h"

using namespace copytest;

namespace {

class SizeWalk : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image = new QString(testsupport::fixtureImage(QStringLiteral("populated"))); }
    static void TearDownTestSuite() { delete image; }
    void SetUp() override { ASSERT_FALSE(image->isEmpty()); }
    static QString* image;
};
QString* SizeWalk::image = nullptr;

QString resultText(std::uint64_t bytes, int count) {
    return QStringLiteral("计算完毕,选中的文件大小：") + formatByteSize(bytes) + QStringLiteral(" 文件个数:") +
           QString::number(count);
}

TEST_F(SizeWalk, TicksAreMeasuredFromTheRecords) {
    const struct {
        const char* what;
        QStringList ticked;
        std::uint64_t bytes;
        int count;  // records read: ticked files and folders, and all below the folders
    } cases[] = {
        {"a folder of every size class", {QStringLiteral("Populated/Sizes")}, 0 + 500 + 4096 + 8192 + 10000 + 5242957, 7},
        {"a folder whose 400 rows are not loaded yet", {QStringLiteral("Populated/Many")}, 400 * 40 + 400 * 401 / 2, 401},
        {"data in extension records, two names of one file", {QStringLiteral("Populated/Links")}, 2 * 20000 + 400, 4},
        {"sixty names of one file with a list in clusters", {QStringLiteral("Populated/HardLinks")}, 60 * 50000, 61},
        {"single files",
         {QStringLiteral("Populated/Sizes/size-10000.bin"), QStringLiteral("Populated/Docs/readme.txt")},
         10200,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scanned scan(*image);
        for (const QString& path : c.ticked) scan.tick(path);
        const int history = scan.seam.statusHistory.size();
        SelectedFileSize(scan.s);
        EXPECT_EQ(scan.s.selectedBytes, c.bytes);
        EXPECT_EQ(scan.s.selectedCount, c.count);
        EXPECT_EQ(scan.seam.status(), resultText(c.bytes, c.count));
        EXPECT_EQ(scan.seam.statusHistory.value(history), QStringLiteral("正在计算文件大小"));
        EXPECT_TRUE(scan.s.work.idle());
    }
}

TEST_F(SizeWalk, AWholeVolumeCountsEveryFileItHolds) {
    std::uint64_t bytes = 0;
    int files = 0, folders = 0;
    for (const auto& e : scantest::readManifest(*image)) {
        if (e.kind == QLatin1String("file")) {
            bytes += e.size;
            ++files;
        } else if (e.kind == QLatin1String("dir")) {
            ++folders;
        }
    }
    Scanned scan(*image);
    scan.tick(QStringLiteral("Populated"));
    SelectedFileSize(scan.s);
    EXPECT_EQ(scan.s.selectedBytes, bytes);
    EXPECT_EQ(scan.s.selectedCount, files + folders + 1);  // and the root
    // The running total was shown on the way.
    bool running = false;
    for (const QString& text : scan.seam.statusHistory)
        running |= text.startsWith(QStringLiteral("正在计算选中的文件大小："));
    EXPECT_TRUE(running);
}

TEST_F(SizeWalk, StoppingShowsTheTotalSoFarAndRearms) {
    Scanned scan(*image);
    scan.tick(QStringLiteral("Populated"));
    int turns = 0;
    scan.seam.onProcessEvents = [&] {
        if (++turns == 3) StopFileSize(scan.s);
    };
    // As the menu asks for it: the stop lasts as long as the door's hold.
    ASSERT_TRUE(runWork(scan.s, WorkKind::Size, [&] { SelectedFileSize(scan.s); }));
    scan.seam.onProcessEvents = nullptr;
    // The whole volume has 506 records to read.
    EXPECT_GT(scan.s.selectedCount, 0);
    EXPECT_LT(scan.s.selectedCount, 300);
    EXPECT_EQ(scan.seam.status(), resultText(scan.s.selectedBytes, scan.s.selectedCount));
    EXPECT_FALSE(scan.s.work.sizeStopRequested());
    EXPECT_TRUE(scan.s.work.idle());
}

TEST_F(SizeWalk, NothingNewToMeasureOrBusyReturnsAtOnce) {
    Scanned scan(*image);
    scan.tick(QStringLiteral("Populated/Sizes"));
    SelectedFileSize(scan.s);
    scan.seam.setStatus(QStringLiteral("unchanged"));
    const int records = scan.s.selectedCount;
    SelectedFileSize(scan.s);
    EXPECT_EQ(scan.seam.status(), QStringLiteral("unchanged"));
    EXPECT_EQ(scan.s.selectedCount, records);

    // Asked for while other work runs, it is refused at the door and says why.
    scan.s.selectedBytes = 0;
    std::optional<WorkSlot::Hold> busy;
    busy.emplace(scan.s.work, WorkKind::Scan);
    EXPECT_FALSE(runWork(scan.s, WorkKind::Size, [&] { SelectedFileSize(scan.s); }));
    EXPECT_EQ(scan.seam.status(), busyText(WorkKind::Scan));
    EXPECT_EQ(scan.s.selectedBytes, 0u);
    EXPECT_EQ(scan.s.selectedCount, records);
}

// The copy and the size go by one walk of the ticked items: whatever is
// ticked, the bytes measured are the bytes the copy writes, and the copy's
// total is measured by that walk before it copies. (A folder ticked in two
// places, in its volume and in a branch, is written twice but measured once.)
TEST_F(SizeWalk, TheSizeOfASelectionIsWhatItsCopyWrites) {
    const struct {
        const char* what;
        QStringList ticked;
    } cases[] = {
        {"the whole volume", {QStringLiteral("Populated")}},
        {"folders whose rows are not loaded yet, a file list in clusters",
         {QStringLiteral("Populated/Many"), QStringLiteral("Populated/HardLinks")}},
        {"single files beside a folder of a partly ticked one",
         {QStringLiteral("Populated/Sizes/big-5MiB.bin"), QStringLiteral("Populated/Docs/Projects")}},
        {"the recycle bin with a recycled folder", {QStringLiteral("Populated/回收站")}},
        {"deleted and recycled files in their branch", {deletedFilesBranchName()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scanned scan(*image);
        for (const QString& path : c.ticked) scan.tick(path);
        scan.seam.dialogAnswers = QStringList{scratchDir()};
        const CopyOutcome copied = ergodicAllItemCopy(scan.s);
        ASSERT_EQ(copied.result, CopyOutcome::Result::Copied);
        std::uint64_t written = 0;
        for (const auto& file : copied.account.written) written += file.bytes;
        EXPECT_GT(written, 0u);
        // Measured by the copy itself, before it copied.
        EXPECT_EQ(scan.s.selectedBytes, written);
    }
}

TEST_F(SizeWalk, CommandLinePrintsTheResultText) {
    int status = -1;
    const QByteArray out = testsupport::runCli({QStringLiteral("size"), QStringLiteral("0"), QStringLiteral("Populated/Sizes")},
                                               {QStringLiteral("QUORVANE_DISKS=") + *image}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(QString::fromUtf8(out), resultText(5265745, 7) + QLatin1Char('\n'));
}

}  // namespace

namespace {

// In the branches the rows are walked: they hold re-created paths, not
// folders of the volume. A recycled folder shown without rows counts with
// what it holds, as the copy writes it.
TEST(SizeWalkBranches, DeletedAndRecycledRowsCountWithTheFoldersTheyStandFor) {
    const QString image = testsupport::fixtureImage(QStringLiteral("deleted"));
    ASSERT_FALSE(image.isEmpty());
    Scanned scan(image);
    scan.tick(deletedFilesBranchName());
    scan.tick(lostPathBranchName());
    SelectedFileSize(scan.s);
    const std::uint64_t deletedFiles = 900 + 600 + 30000 + 45000 + 500 + 8192 + 2000 + 70000;
    const std::uint64_t recycled = 1200 + 544 + 3000 + 5000 + 40000 + 1200 + 12000;
    const std::uint64_t recycledFolders = 700 + 16384 + 9000;
    const std::uint64_t orphan = 650;
    EXPECT_EQ(scan.s.selectedBytes, deletedFiles + recycled + recycledFolders + orphan);
    // Files, recycled files, the two recycled folders with their files, the
    // orphan, and the deleted empty folder (a record with nothing below it).
    EXPECT_EQ(scan.s.selectedCount, 8 + 7 + (2 + 3) + 1 + 1);
}

}  // namespace

namespace {

// 512-byte clusters: runs of any length, sparse files counted by their size.
TEST(SizeWalkSmallClusters, AWholeVolumeCountsEveryFileItHolds) {
    const QString image = testsupport::fixtureImage(QStringLiteral("copy-small-clusters"));
    ASSERT_FALSE(image.isEmpty());
    std::uint64_t bytes = 0;
    int records = 1;  // the root
    for (const auto& e : scantest::readManifest(image)) {
        if (e.kind == QLatin1String("file")) bytes += e.size;
        if (e.kind == QLatin1String("file") || e.kind == QLatin1String("dir")) ++records;
    }
    Scanned scan(image);
    scan.tick(QStringLiteral("Small"));
    SelectedFileSize(scan.s);
    EXPECT_EQ(scan.s.selectedBytes, bytes);
    EXPECT_EQ(scan.s.selectedCount, records);
}

}  // namespace

namespace {

// A volume formatted again lists its former root: ticked whole, it measures
// what a copy of it writes, not the new root the format left (empty).
TEST(SizeWalkFormatted, AReformattedVolumeMeasuresItsFormerRootAsTheCopyWritesIt) {
    const QString image = testsupport::fixtureImage(QStringLiteral("populated-formatted"));
    ASSERT_FALSE(image.isEmpty());
    Scanned scan(image);
    ASSERT_EQ(scan.s.tree.volumeOf(scan.s.tree.child(kTreeRoot, 0)).scanKind, ScanKind::Formatted);
    scan.tickAll();
    SelectedFileSize(scan.s);
    EXPECT_GT(scan.s.selectedCount, 100);
    scan.seam.dialogAnswers = QStringList{scratchDir()};
    scan.s.selectedBytes = 0;
    const CopyOutcome copied = ergodicAllItemCopy(scan.s);
    // The size walk measures files (record flags 0 and 1); $Secure, an
    // index view (flags 9), is copied but not measured.
    std::uint64_t written = 0;
    for (const auto& file : copied.account.written)
        if (!file.path.endsWith(QLatin1String("/$Secure"))) written += file.bytes;
    EXPECT_GT(written, 1u << 20);
    EXPECT_EQ(scan.s.selectedBytes, written);
}

}  // namespace

namespace {

// Every volume has its own root (record 5): three found partitions ticked
// together count all three, not the first one only.
TEST(SizeWalkVolumes, EachTickedVolumeCountsWithItsOwnRoot) {
    const QString image = testsupport::fixtureImage(QStringLiteral("lost-after-gap"));
    ASSERT_FALSE(image.isEmpty());
    const QStringList env{QStringLiteral("QUORVANE_DISKS=") + image};
    // Row 2 is the physical disk: the search finds L0, L1 and L2, each with
    // a 10-byte and a 108,893-byte file; size ticks every top-level row.
    int status = -1;
    const QByteArray out = testsupport::runCli({QStringLiteral("size"), QStringLiteral("2")}, env, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(QString::fromUtf8(out), resultText(3 * (10 + 108893), 9) + QLatin1Char('\n'));
}

}  // namespace
