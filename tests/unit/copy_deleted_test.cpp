// Copying from the two branches of the deleted-file pass: deleted files and
// folders (also one with an attribute list and one whose folder is lost),
// and recycled files and folders restored under their former paths, each
// byte for byte as the fixture wrote it before deleting it.

#include "copy_support.h"

#include "recovery/copy_out.h"

using namespace copytest;

namespace {

TEST(CopyDeleted, DeletedAndRecycledItemsComeOutUnderTheirPathsByteForByte) {
    const QString image = testsupport::fixtureImage(QStringLiteral("deleted"));
    ASSERT_FALSE(image.isEmpty());
    Scanned scan(image);
    scan.tick(deletedFilesBranchName());
    scan.tick(lostPathBranchName());
    const QString out = scratchDir();
    scan.seam.dialogAnswers = QStringList{out};
    const CopyOutcome copied = ergodicAllItemCopy(scan.s);

    const QString bin0 = QStringLiteral("$RECYCLE.BIN/S-1-5-21-1004336348-1177238915-682003330-1000/");
    const QString bin1 = QStringLiteral("$RECYCLE.BIN/S-1-5-21-1004336348-1177238915-682003330-1001/");
    const struct {
        QString copied;  // below the destination
        QString written;  // in the mirror
    } files[] = {
        {QStringLiteral("删除过的文件/deleted-root.txt"), QStringLiteral("deleted-root.txt")},
        {QStringLiteral("删除过的文件/Docs/Old/old-a.txt"), QStringLiteral("Docs/Old/old-a.txt")},
        {QStringLiteral("删除过的文件/Docs/Old/old-b.bin"), QStringLiteral("Docs/Old/old-b.bin")},
        {QStringLiteral("删除过的文件/Projects Gone/plan.doc"), QStringLiteral("Projects Gone/plan.doc")},
        {QStringLiteral("删除过的文件/Projects Gone/sub/data.bin"), QStringLiteral("Projects Gone/sub/data.bin")},
        {QStringLiteral("删除过的文件/Attr/listed.bin"), QStringLiteral("Attr/listed.bin")},
        {QStringLiteral("丢失路径的目录/529/orphan.txt"), QStringLiteral("Temp Parent/orphan.txt")},
        {QStringLiteral("删除过的文件/Users/Me/Reports/q1.txt"), bin1 + QStringLiteral("$R1Q2W3.txt")},
        {QStringLiteral("删除过的文件/Users/Me/Reports/q2.xlsx"), bin1 + QStringLiteral("$R4E5R6.xlsx")},
        {QStringLiteral("删除过的文件/Users/Me/gone.txt"), bin1 + QStringLiteral("$RDEL001.txt")},
        {QStringLiteral("删除过的文件/Users/Public/Documents/预算.txt"), bin0 + QStringLiteral("$RA1B2C3.txt")},
        {QStringLiteral("删除过的文件/Work/Old report.docx"), bin0 + QStringLiteral("$RD4E5F6.docx")},
        // Recycled folders: rows without children, copied from their records.
        {QStringLiteral("删除过的文件/Users/Me/Old Photos/photo1.jpg"), bin1 + QStringLiteral("$R7T8Y9/photo1.jpg")},
        {QStringLiteral("删除过的文件/Users/Public/Old Folder/inner.txt"), bin0 + QStringLiteral("$RG7H8I9/inner.txt")},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.copied.toStdString());
        const QByteArray want = fileBytes(mirror(image) + f.written);
        ASSERT_FALSE(want.startsWith("<missing"));
        EXPECT_TRUE(fileBytes(out + QLatin1Char('/') + f.copied) == want);
    }
    EXPECT_TRUE(copied.account.problems.isEmpty());
    // Nothing of the volume's live tree was asked for.
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/Populated")));
}

TEST(CopyDeleted, APartlyTickedDeletedFolderGetsOnlyItsTickedFiles) {
    const QString image = testsupport::fixtureImage(QStringLiteral("deleted"));
    ASSERT_FALSE(image.isEmpty());
    Scanned scan(image);
    scan.tick(deletedFilesBranchName() + QStringLiteral("/Projects Gone/sub/notes.txt"));
    const QString out = scratchDir();
    scan.seam.dialogAnswers = QStringList{out};
    ergodicAllItemCopy(scan.s);
    EXPECT_EQ(filesBelow(out), (QStringList{QStringLiteral("删除过的文件/Projects Gone/sub/notes.txt"), copyReportName()}));
    EXPECT_EQ(fileBytes(out + QStringLiteral("/删除过的文件/Projects Gone/sub/notes.txt")),
              fileBytes(mirror(image) + QStringLiteral("Projects Gone/sub/notes.txt")));
}

}  // namespace
