// A volume with 512-byte clusters: runs end inside 4096-byte blocks, and
// the files written in turns have other files' clusters right after each of
// their runs. Copies and previews take exactly the file's own bytes; a click
// writes at most a bounded amount to its scratch file.

#include "unit/tree_rows.h"
#include "copy_support.h"

using treetest::Row;

#include "core/data_folder.h"
#include "core/preview_state.h"
#include "recovery/copy_out.h"
#include "recovery/extraction.h"
#include "scan/work_door.h"

using namespace copytest;

namespace {

class SmallClusters : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        image = new QString(testsupport::fixtureImage(QStringLiteral("copy-small-clusters")));
    }
    static void TearDownTestSuite() { delete image; }
    void SetUp() override { ASSERT_FALSE(image->isEmpty()); }
    static QString* image;
};
QString* SmallClusters::image = nullptr;

TEST_F(SmallClusters, EveryFileComesOutByteForByte) {
    Scanned scan(*image);
    ASSERT_EQ(scantest::cell(scan.volume(), ColClusterSize), QStringLiteral("1"));
    scan.tickAll();
    const QString out = scratchDir();
    scan.seam.dialogAnswers = QStringList{out};
    const CopyOutcome copied = ergodicAllItemCopy(scan.s);
    const QStringList files = liveFiles(*image);
    EXPECT_TRUE(files.contains(QStringLiteral("Turns/turn-a.bin")));
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray want = fileBytes(mirror(*image) + file);
        const QByteArray got = fileBytes(out + QStringLiteral("/Small/") + file);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
    // The only files reported are the deleted hole-makers whose clusters the
    // files written in turns took: their copies hold those files' bytes.
    EXPECT_FALSE(copied.account.problems.isEmpty());
    for (const auto& problem : copied.account.problems) {
        SCOPED_TRACE(problem.path.toStdString());
        EXPECT_TRUE(problem.path.contains(deletedFilesBranchName() + QStringLiteral("/.holes/")));
        EXPECT_TRUE(problem.reason.contains(QStringLiteral("覆盖"))) << problem.reason.toStdString();
    }
}

class Preview : public SmallClusters {
protected:
    void SetUp() override {
        SmallClusters::SetUp();
        const QString app = scratchDir();
        QFile standby(app + QStringLiteral("/standby.png"));
        ASSERT_TRUE(standby.open(QIODevice::WriteOnly));
        standby.write("stand-by");
        standby.close();
        prepareDataFolder(app, standby.fileName());
    }

    void click(Scanned& scan, const QString& path) {
        Row item = scan.row(path);
        ASSERT_NE(item, nullptr);
        treeClicked(scan.s, item);
        EXPECT_TRUE(scan.s.work.idle());
    }
};

TEST_F(Preview, APictureOrTextIsWrittenToItsScratchFileAndShown) {
    Scanned scan(*image);
    click(scan, QStringLiteral("Small/Preview/photo.JPG"));
    EXPECT_EQ(scan.s.preview.fileName, QStringLiteral("photo.JPG"));
    EXPECT_EQ(scan.s.preview.extension, QStringLiteral("jpg"));
    EXPECT_TRUE(scan.seam.previewVisible);
    EXPECT_EQ(fileBytes(pictureScratchPath()), fileBytes(mirror(*image) + QStringLiteral("Preview/photo.JPG")));

    click(scan, QStringLiteral("Small/Preview/readme.txt"));
    EXPECT_EQ(fileBytes(textScratchPath()), fileBytes(mirror(*image) + QStringLiteral("Preview/readme.txt")));
    EXPECT_TRUE(scan.seam.previewVisible);

    // Another kind: the panel closes and no scratch file changes.
    click(scan, QStringLiteral("Small/Sizes/big-3MiB.bin"));
    EXPECT_FALSE(scan.seam.previewVisible);
    EXPECT_EQ(scan.s.preview.extension, QStringLiteral("bin"));
    EXPECT_EQ(fileBytes(pictureScratchPath()), fileBytes(mirror(*image) + QStringLiteral("Preview/photo.JPG")));
    EXPECT_EQ(fileBytes(textScratchPath()), fileBytes(mirror(*image) + QStringLiteral("Preview/readme.txt")));
    // A folder has nothing to preview either.
    click(scan, QStringLiteral("Small/Preview"));
    EXPECT_FALSE(scan.seam.previewVisible);
}

TEST_F(Preview, AClickWritesOnlyABoundedAmount) {
    Scanned scan(*image);
    click(scan, QStringLiteral("Small/Preview/readme.txt"));
    // A text shows its beginning.
    click(scan, QStringLiteral("Small/Preview/long.txt"));
    const QByteArray whole = fileBytes(mirror(*image) + QStringLiteral("Preview/long.txt"));
    ASSERT_GT(static_cast<std::uint64_t>(whole.size()), kPreviewTextLimit);
    EXPECT_EQ(fileBytes(textScratchPath()), whole.left(static_cast<int>(kPreviewTextLimit)));
    // A picture above the bound is not written: the panel shows the stand-by picture.
    click(scan, QStringLiteral("Small/Preview/photo.JPG"));
    click(scan, QStringLiteral("Small/Preview/huge.png"));
    EXPECT_TRUE(scan.seam.previewVisible);
    EXPECT_FALSE(QFile::exists(pictureScratchPath()));
}

TEST_F(Preview, AClickWhileBusyIsIgnored) {
    Scanned scan(*image);
    Row item = scan.row(QStringLiteral("Small/Preview/readme.txt"));
    scan.s.preview.fileName = QStringLiteral("before");
    std::optional<WorkSlot::Hold> busy;
    busy.emplace(scan.s.work, WorkKind::Copy);
    EXPECT_FALSE(runWork(scan.s, WorkKind::Preview, [&] { treeClicked(scan.s, item); }));
    EXPECT_EQ(scan.seam.status(), busyText(WorkKind::Copy));
    EXPECT_EQ(scan.s.preview.fileName, QStringLiteral("before"));
    EXPECT_FALSE(scan.seam.previewVisible);
}

}  // namespace
