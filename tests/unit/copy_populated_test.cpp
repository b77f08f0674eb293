// Copying ticked items out of a volume written by ntfs-3g: every kind of
// file byte for byte as the fixture wrote it, whole and partly ticked
// folders, name collisions, and the texts that say how it went.

#include "unit/tree_rows.h"
#include "copy_support.h"

using treetest::Row;

#include "core/size_text.h"
#include "recovery/copy_out.h"

#include <QDirIterator>
#include <QProcess>

using namespace copytest;

namespace {

// The image path is fetched once for the suite and only read by the tests. Each test makes its own
// Scanned session, so ticks and seam state do not carry over from one test to the next.
class CopyPopulated : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image = new QString(testsupport::fixtureImage(QStringLiteral("populated"))); }
    static void TearDownTestSuite() { delete image; }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test scans an empty
    // path.
    void SetUp() override { ASSERT_FALSE(image->isEmpty()); }

    // Copies what is ticked into a fresh folder (or `into`); returns it.
    // The outcome of the last copy is kept in `copied`.
    QString copy(Scanned& scan, QString into = QString()) {
        if (into.isEmpty()) into = scratchDir();
        // The answer must be in place before the copy starts, since the copy takes its destination
        // from the seam's folder dialog.
        scan.seam.dialogAnswers = QStringList{into};
        copied = ergodicAllItemCopy(scan.s);
        return into;
    }

    // Each call of copy() replaces this, so a test that copies twice has to check the first
    // outcome before the second call.
    CopyOutcome copied;

    static QString* image;
};
QString* CopyPopulated::image = nullptr;

TEST_F(CopyPopulated, EveryLiveFileComesOutByteForByte) {
    Scanned scan(*image);
    scan.tickAll();
    const QString out = copy(scan);
    const QString volume = out + QStringLiteral("/Populated/");
    const QStringList files = liveFiles(*image);
    // Resident, empty, whole clusters, 10,000 bytes, several MiB, fragmented,
    // split over an extension record, sparse, data in an extension record,
    // hard links, Chinese names, recycled files under their former names.
    for (const char* kind : {"Sizes/resident-500.txt", "Sizes/zero.dat", "Sizes/exact-4096.bin",
                             "Sizes/exact-8192.bin", "Sizes/size-10000.bin", "Sizes/big-5MiB.bin",
                             "Fragments/frag-a.bin", "Fragments/frag-many.bin", "Sparse/sparse.bin",
                             "Links/target.bin", "Links/small moved.txt", "HardLinks/link 59.bin", "文档/报告.txt"})
        EXPECT_TRUE(files.contains(QString::fromUtf8(kind))) << kind << " is not in the fixture";
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        // The mirror keeps recycled files under their names in the recycle bin, but the copy
        // writes them under the names the tree shows; shownPath translates between the two.
        const QByteArray want = fileBytes(mirror(*image) + file);
        const QByteArray got = fileBytes(volume + shownPath(file));
        EXPECT_EQ(got.size(), want.size());
        // Comparing inside EXPECT_TRUE keeps megabytes of file data out of the failure text; the
        // size check before it gives the first hint.
        EXPECT_TRUE(got == want);
    }
    // GoogleTest evaluates the streamed message only when the check fails, so first() is not
    // called on an empty list.
    EXPECT_TRUE(copied.account.problems.isEmpty()) << copied.account.problems.first().path.toStdString() << ": "
                                                   << copied.account.problems.first().reason.toStdString();
    EXPECT_EQ(scan.seam.status(), QStringLiteral("复制数据完毕，请检查恢复出来的数据"));

    // A clean copy leaves its report too: what was copied, where to, and
    // no line of problems; each line ends with a line end.
    const QString report = QString::fromUtf8(fileBytes(out + QLatin1Char('/') + copyReportName()));
    // The totals are worked out here from the account and the folders on disk, then compared with
    // the line the report prints.
    std::uint64_t bytes = 0;
    for (const CopyAccount::File& f : copied.account.written) bytes += f.bytes;
    int folders = 0;
    // The iterator does not return the destination itself, but it does return the volume's folder
    // "Populated", which therefore belongs to the expected number of folders.
    for (QDirIterator it(out, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++folders;
    // big-5MiB.bin alone has 5242957 bytes, more than 5 * 1048576 = 5242880. A copy that wrote
    // next to nothing stops here instead of matching a report that says the same.
    ASSERT_GT(bytes, 5u << 20);
    const QStringList lines = report.split(QLatin1Char('\n'));
    // A clean report has four lines, each with a line end, and splitting it gives five pieces, the
    // last one empty. The check also guards the indexing below.
    ASSERT_GE(lines.size(), 5) << report.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("恢复报告"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("复制时间：")));
    EXPECT_EQ(lines[2], QStringLiteral("保存路径：") + out + QLatin1Char('/'));
    EXPECT_EQ(lines[3], QStringLiteral("已复制：%1个文件，%2个文件夹，共%3（%4字节）")
                            .arg(copied.account.written.size())
                            .arg(folders)
                            .arg(formatByteSize(bytes))
                            .arg(bytes));
    EXPECT_EQ(lines.last(), QString()) << "the report ends with a line end";
    EXPECT_FALSE(report.contains(QStringLiteral("未能完整复制"))) << report.toStdString();
    EXPECT_FALSE(report.contains(QLatin1Char('\r')));
    // The report is no copied file: the account lists only the volume's files.
    for (const CopyAccount::File& f : copied.account.written) EXPECT_FALSE(f.path.endsWith(copyReportName()));
    EXPECT_EQ(scan.seam.copyCompletionText, QStringLiteral("数据已完全复制完毕，请检查恢复出的数据！！！"));
    ASSERT_GE(scan.seam.messages.size(), 1);
    EXPECT_EQ(scan.seam.messages.first().first, QStringLiteral("重要提示！！！"));
    // The seam gets the folder as it was chosen, while the report's path line adds a slash.
    EXPECT_EQ(scan.seam.savePath, out);
}

TEST_F(CopyPopulated, AFullyTickedFolderIsCopiedWithRowsNotLoadedYet) {
    Scanned scan(*image);
    Row many = treetest::topRow(scan.s.tree, 0)->child(0);
    // The search leaves many at the first child if no row has the name, which is why the text is
    // checked right after the loop.
    for (int r = 0; r < treetest::topRow(scan.s.tree, 0)->rowCount(); ++r)
        if (treetest::topRow(scan.s.tree, 0)->child(r)->text() == QLatin1String("Many")) many = treetest::topRow(scan.s.tree, 0)->child(r);
    ASSERT_EQ(many->text(), QStringLiteral("Many"));
    ASSERT_EQ(many->rowCount(), 0);  // not loaded: its 400 files are not rows
    std::optional<WorkSlot::Hold> busy;
    // The check states are changed directly on the tree here, so the test holds the work slot
    // itself, as tickAll does, and gives it back before the copy.
    busy.emplace(scan.s.work);
    // With no child rows to reach, the tick rests on the folder's own row, and the copy has to
    // find the 400 files without the help of rows.
    setCheckStateRecursive(scan.s.tree, many, true);
    updateAncestorCheckStates(scan.s.tree, many);
    busy.reset();
    const QString out = copy(scan);
    EXPECT_EQ(many->rowCount(), 0) << "the copy must not add rows";
    QStringList files = filesBelow(out);
    // removeAll returns how many entries it took out, so this drops the report from the list and
    // proves there was exactly one.
    EXPECT_EQ(files.removeAll(copyReportName()), 1);
    EXPECT_EQ(files.size(), 400);
    for (const QString& file : files) {
        ASSERT_TRUE(file.startsWith(QStringLiteral("Populated/Many/"))) << file.toStdString();
        // "Populated/" is 10 characters long, so mid(10) turns "Populated/Many/x" into "Many/x",
        // the path within the mirror. The assertion before it makes sure that this prefix is
        // there.
        EXPECT_EQ(fileBytes(out + QLatin1Char('/') + file), fileBytes(mirror(*image) + file.mid(10)));
    }
}

TEST_F(CopyPopulated, APartlyTickedFolderGetsOnlyItsTickedChildren) {
    Scanned scan(*image);
    scan.tick(QStringLiteral("Populated/Sizes/size-10000.bin"));
    scan.tick(QStringLiteral("Populated/Docs/Projects/2015/plan.txt"));
    scan.tick(QStringLiteral("Populated/文档/图片"));
    const QString out = copy(scan);
    // Comparing the whole sorted list also proves that no unticked neighbour came along. The
    // report sorts last because its first character has a higher code than "P".
    EXPECT_EQ(filesBelow(out), (QStringList{QStringLiteral("Populated/Docs/Projects/2015/plan.txt"),
                                            QStringLiteral("Populated/Sizes/size-10000.bin"),
                                            QStringLiteral("Populated/文档/图片/照片.bmp"), copyReportName()}));
    EXPECT_EQ(fileBytes(out + QStringLiteral("/Populated/Sizes/size-10000.bin")),
              fileBytes(mirror(*image) + QStringLiteral("Sizes/size-10000.bin")));
    // The copy measured the ticked items first.
    EXPECT_EQ(scan.s.selectedBytes, 10000u + 612u + 822u);
}

TEST_F(CopyPopulated, ExistingFilesAreNeverOverwrittenAndEveryOtherNameIsCounted) {
    const QString out = scratchDir();
    // The folders exist before the copy as well. They are used as they are and not counted, so the
    // one problem expected below is the renamed file.
    QDir().mkpath(out + QStringLiteral("/Populated/Sizes"));
    {
        // The inner block closes the file at its end, so its text is on disk before the copy looks
        // for a free name.
        QFile mine(out + QStringLiteral("/Populated/Sizes/size-10000.bin"));
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write("the user's own file");
    }
    Scanned scan(*image);
    scan.tick(QStringLiteral("Populated/Sizes"));
    copy(scan, out);
    EXPECT_EQ(fileBytes(out + QStringLiteral("/Populated/Sizes/size-10000.bin")), QByteArray("the user's own file"));
    EXPECT_EQ(fileBytes(out + QStringLiteral("/Populated/Sizes/size-10000 (2).bin")),
              fileBytes(mirror(*image) + QStringLiteral("Sizes/size-10000.bin")));
    ASSERT_EQ(copied.account.problems.size(), 1);
    const QString text = QStringLiteral("复制数据完毕，有1个文件未能完整复制，详见恢复报告");
    EXPECT_EQ(scan.seam.status(), text);
    EXPECT_EQ(scan.seam.copyCompletionText, text);
    const QString report = QString::fromUtf8(fileBytes(out + QLatin1Char('/') + copyReportName()));
    EXPECT_TRUE(report.contains(QStringLiteral("Populated/Sizes/size-10000 (2).bin"))) << report.toStdString();

    // The same items again into the same folder: nothing is replaced, every
    // file comes out under a free variant and is counted.
    Scanned again(*image);
    again.tick(QStringLiteral("Populated/Sizes"));
    copy(again, out);
    // Sizes holds six files, and by now each of their names is taken. size-10000.bin moves on to
    // (3) because the first copy used (2), while the others get (2). The report is renamed too but
    // is not counted.
    EXPECT_EQ(copied.account.problems.size(), 6);
    EXPECT_EQ(fileBytes(out + QStringLiteral("/Populated/Sizes/size-10000 (3).bin")),
              fileBytes(mirror(*image) + QStringLiteral("Sizes/size-10000.bin")));
    EXPECT_EQ(fileBytes(out + QStringLiteral("/Populated/Sizes/big-5MiB (2).bin")),
              fileBytes(mirror(*image) + QStringLiteral("Sizes/big-5MiB.bin")));
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/恢复报告 (2).txt")));
    EXPECT_EQ(again.seam.status(), QStringLiteral("复制数据完毕，有6个文件未能完整复制，详见恢复报告"));
}

TEST_F(CopyPopulated, NothingTickedOrCancelledCopiesNothing) {
    Scanned scan(*image);
    const QString out = scratchDir();
    scan.seam.dialogAnswers = QStringList{out};
    ergodicAllItemCopy(scan.s);
    EXPECT_TRUE(scan.seam.messages.isEmpty());
    // The prepared answer is still in the list, so the dialog was never opened.
    EXPECT_EQ(scan.seam.dialogAnswers.size(), 1) << "no destination is asked for";

    scan.tick(QStringLiteral("Populated/Sizes"));
    scan.seam.dialogAnswers.clear();  // the dialog is cancelled
    ergodicAllItemCopy(scan.s);
    // The notice appears although the dialog is then cancelled; the first call, with nothing
    // ticked, did not add one.
    EXPECT_EQ(scan.seam.messages.size(), 1);
    EXPECT_FALSE(scan.seam.copyProgressVisible);
    // Not even a report is left behind when no copy takes place.
    EXPECT_TRUE(filesBelow(out).isEmpty());
}

// A file-size limit for the copy: the files above it are counted, the
// texts say so and the exit status is not success.
TEST_F(CopyPopulated, AWriteFailureIsReportedNeverSuccess) {
    const QString out = scratchDir();
    // The copy runs in a child process because a file-size limit set in the test program would
    // bind that program too. The shell sets the limit and then replaces itself with the
    // command-line program through exec, so the exit status read below is that program's own.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVANE_DISKS"), *image);
    // The offscreen platform lets the child run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    // 2 MiB per file: big-5MiB.bin and the 4 MiB sparse file cannot be written.
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -f 2048; exec \"$0\" \"$@\""),
                                        QStringLiteral(QUORVANE_CLI), QStringLiteral("copy"), QStringLiteral("0"), out,
                                        QStringLiteral("Populated/Sizes"), QStringLiteral("Populated/Sparse")});
    // Without a finished process the exit code and the output mean nothing, so the test stops here
    // after two minutes.
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString errors = QString::fromUtf8(p.readAllStandardError());
    const QString lines = QString::fromUtf8(p.readAllStandardOutput());
    // Writing past the limit raises SIGXFSZ, which by default kills the process. A normal exit
    // shows that the program lived on and handled the failed write as an error.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // Code 2 stands for a copy that ran but left problems, as opposed to 0 for a clean copy and 1
    // for a path that does not exist, both checked in the next test.
    EXPECT_EQ(p.exitCode(), 2) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Populated/Sizes/big-5MiB.bin\t写入失败"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Populated/Sparse/sparse.bin\t写入失败"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("复制数据完毕，有2个文件未能完整复制，详见恢复报告")));
    // Files below the limit are still copied in the same run and listed on standard output, apart
    // from the failures on standard error.
    EXPECT_TRUE(lines.contains(QStringLiteral("Populated/Sizes/size-10000.bin\t10000\n")));
    const QString report = QString::fromUtf8(fileBytes(out + QLatin1Char('/') + copyReportName()));
    EXPECT_TRUE(report.contains(QStringLiteral("Populated/Sizes/big-5MiB.bin"))) << report.toStdString();
}

TEST_F(CopyPopulated, CommandLinePrintsEveryFileWrittenWithItsSize) {
    const QString out = scratchDir();
    int status = -1;
    const QString lines = QString::fromUtf8(
        testsupport::runCli({QStringLiteral("copy"), QStringLiteral("0"), out, QStringLiteral("Populated/Sizes")},
                            {QStringLiteral("QUORVANE_DISKS=") + *image}, &status));
    EXPECT_EQ(status, 0);
    QStringList got = lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorting makes the check independent of the order in which the files are written.
    got.sort();
    // Each line is the path, a tab and the size in bytes. An empty file is listed with 0, and the
    // report has no line of its own.
    EXPECT_EQ(got, (QStringList{QStringLiteral("Populated/Sizes/big-5MiB.bin\t5242957"),
                                QStringLiteral("Populated/Sizes/exact-4096.bin\t4096"),
                                QStringLiteral("Populated/Sizes/exact-8192.bin\t8192"),
                                QStringLiteral("Populated/Sizes/resident-500.txt\t500"),
                                QStringLiteral("Populated/Sizes/size-10000.bin\t10000"),
                                QStringLiteral("Populated/Sizes/zero.dat\t0")}));
    // Starting from -1 keeps a run that sets no status from passing as an expected exit code.
    int bad = -1;
    testsupport::runCli({QStringLiteral("copy"), QStringLiteral("0"), out, QStringLiteral("Populated/NoSuch")},
                        {QStringLiteral("QUORVANE_DISKS=") + *image}, &bad);
    EXPECT_EQ(bad, 1);
}

}  // namespace
