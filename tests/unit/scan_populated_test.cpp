// The scan of a sound volume written by ntfs-3g: the tree against what the
// fixture wrote, folder loading by double click, the checks of the item
// model, and the command-line companion's view of the same tree.

#include "unit/tree_rows.h"
#include "scan_support.h"

using treetest::Row;

#include "core/size_text.h"
#include "recovery/tree_click.h"
#include "recovery/tree_listing.h"
#include "scan/work_door.h"

#include <QAbstractItemModelTester>
#include <QSet>
#include <QtGlobal>

using namespace scantest;

namespace {

// Scans one sound volume image and holds the resulting tree against a manifest of what the image
// contains, first in process and then through the command-line program. Each in-process test opens
// its own ImageSession on the shared image, scans row 0, and then reads the rows; folders below
// the root have no child rows until they are expanded or double-clicked. The image path, the
// manifest and a hash of the image are set up once for the suite and only read by the tests. When
// the last test is done the image is hashed again, so a write by any of the tests fails the suite.
const QString kVolume = QStringLiteral("Populated");
const QString kStamp = QStringLiteral("2015年6月2日");
const QString kStampTime = QStringLiteral("2015/06/02 07:30:00");

class PopulatedScan : public ::testing::Test {
protected:
    // The hash has to be taken here, before any test has opened the image; taken later, it could
    // already include a write and the comparison at the end would prove nothing.
    static void SetUpTestSuite() {
        image = new QString(testsupport::fixtureImage(QStringLiteral("populated")));
        manifest = new QVector<ManifestEntry>(readManifest(*image));
        before = new QByteArray(testsupport::fileSha256(*image));
    }
    // Runs once after the last test. The comparison comes before the deletes because it reads both
    // the path and the first hash. A failure here tells that some test wrote to the image, but not
    // which one.
    static void TearDownTestSuite() {
        EXPECT_EQ(testsupport::fileSha256(*image), *before) << "the scanned image was written to";
        delete image;
        delete manifest;
        delete before;
    }
    // A failed ASSERT in SetUp keeps the test body from running, so a fixture image that could not
    // be had shows up as this one failure in each test instead of as many misleading ones about
    // missing rows.
    void SetUp() override { ASSERT_FALSE(image->isEmpty()); }

    // The manifest may hold lines of other kinds; only files and directories are expected as rows,
    // so everything that compares the tree with the manifest goes through this filter.
    static QVector<ManifestEntry> live() {
        QVector<ManifestEntry> entries;
        for (const ManifestEntry& e : *manifest)
            if (e.kind == QLatin1String("file") || e.kind == QLatin1String("dir")) entries.append(e);
        return entries;
    }

    // Static because GoogleTest makes a new fixture object for each test, and ordinary members
    // would not outlive one. The suite owns the three objects from SetUpTestSuite to
    // TearDownTestSuite, and tests must leave them unchanged, since those that run later read the
    // same ones.
    static QString* image;
    static QVector<ManifestEntry>* manifest;
    static QByteArray* before;
};
QString* PopulatedScan::image = nullptr;
QVector<ManifestEntry>* PopulatedScan::manifest = nullptr;
QByteArray* PopulatedScan::before = nullptr;

TEST_F(PopulatedScan, SoundVolumeGetsMarkAndRootListing) {
    ImageSession is({*image});
    RecoverySession& s = is.s;
    ASSERT_EQ(is.seam.diskRows.size(), 2);  // the partition, then the disk
    scanDiskRow(s, 0);

    Row volume = is.volume();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->text(), kVolume);  // no drive letter: the label names it
    EXPECT_EQ(cell(volume, ColMark), QStringLiteral("删"));
    EXPECT_EQ(cell(volume, ColFileSystem), QStringLiteral("NTFS"));
    EXPECT_EQ(cell(volume, ColPartitionStart), QStringLiteral("2048"));
    EXPECT_EQ(cell(volume, ColClusterSize), QStringLiteral("8"));
    EXPECT_GT(cell(volume, ColMftStart).toLongLong(), 0);
    EXPECT_TRUE(volume->isCheckable());
    EXPECT_TRUE(volume->isUserTristate());
    EXPECT_GT(totalCount(mftMapOf(s)), 256);

    // These two texts are passed on the way and replaced by later ones, so they are looked for in
    // the history; only the closing text can be compared with the current status.
    EXPECT_TRUE(is.seam.statusHistory.contains(QStringLiteral("是NTFS分区,执行快速扫描")));
    EXPECT_TRUE(is.seam.statusHistory.contains(QStringLiteral("MFT正常")));
    EXPECT_EQ(is.seam.status(), QStringLiteral("数据重建完毕，请勾选要恢复的数据"));
    EXPECT_TRUE(s.work.idle());
    EXPECT_TRUE(is.seam.treeTabShown);
    EXPECT_FALSE(is.seam.scanProgressVisible);
    EXPECT_EQ(QString::fromStdString(s.sourceDrivePath), *image);
    EXPECT_EQ(s.currentDiskNumber, 0);

    // The root's children only, folders not loaded yet.
    QSet<QString> expected;
    for (const ManifestEntry& e : live()) {
        // A path with a slash, such as Docs/readme.txt, lies below a folder that is not loaded yet
        // and so has no row at this point.
        if (e.path.contains(QLatin1Char('/'))) continue;
        const QString name = populatedShownPath(e.path);
        expected.insert(name);
        Row row = rowAt(volume, name);
        ASSERT_NE(row, nullptr) << name.toStdString();
        EXPECT_EQ(cell(row, ColRecordNumber), QString::number(e.record)) << name.toStdString();
        const bool folder = e.kind == QLatin1String("dir");
        // The mark tells a folder's state: N while its children are not loaded, Y once they are. A
        // file has no mark.
        EXPECT_EQ(cell(row, ColMark), folder ? QStringLiteral("N") : QString()) << name.toStdString();
        EXPECT_EQ(row->rowCount(), 0) << name.toStdString();
        EXPECT_TRUE(row->isCheckable());
        EXPECT_EQ(row->isUserTristate(), folder) << name.toStdString();
    }
    // The loop above proves that no root item is missing, and the set that there is none too many.
    // A set does not notice a name shown twice, which is why the count of listed records is
    // compared as well.
    EXPECT_EQ(asSet(childNames(volume)), expected);
    EXPECT_EQ(s.scan.recordsListed, expected.size());
}

TEST_F(PopulatedScan, LoadingEveryFolderShowsEveryLiveItemAtItsPath) {
    ImageSession is({*image});
    scanDiskRow(is.s, 0);
    expandAllFolders(is.s);
    Row volume = is.volume();

    int rows = 0;
    for (const ManifestEntry& e : live()) {
        const QString path = populatedShownPath(e.path);
        Row row = rowAt(volume, path);
        ASSERT_NE(row, nullptr) << path.toStdString();
        ++rows;
        EXPECT_EQ(cell(row, ColRecordNumber), QString::number(e.record)) << path.toStdString();
        const bool folder = e.kind == QLatin1String("dir");
        // Folders and empty files both show a blank size, never a zero.
        const QString size = folder || e.size == 0 ? QString() : formatByteSize(e.size);
        EXPECT_EQ(cell(row, ColSize), size) << path.toStdString();
        EXPECT_EQ(cell(row, ColMark), folder ? QStringLiteral("Y") : QString()) << path.toStdString();
    }
    // Nothing more than what the indexes list: one row per manifest line.
    std::function<int(Row )> count = [&](Row item) {
        int n = 0;
        for (int r = 0; r < item->rowCount(); ++r) n += 1 + count(item->child(r, 0));
        return n;
    };
    // Every manifest line was found at its path above, so an equal total means that the tree holds
    // no further row. A duplicate or an invented entry would make the count larger than rows.
    EXPECT_EQ(count(volume), rows);
}

TEST_F(PopulatedScan, RowsCarryTheNamesTimesAndSizesTheVolumeHolds) {
    ImageSession is({*image});
    scanDiskRow(is.s, 0);
    expandAllFolders(is.s);
    Row volume = is.volume();
    // The texts are compared exactly as shown: creation as a date alone, access with the time of
    // day, and the size with its unit. 4096 bytes must read 4.00KB, and a zero-length file or a
    // folder must give an empty text.
    struct Expect {
        const char* path;
        const char* created;
        const char* accessed;
        const char* size;
    };
    const Expect cases[] = {
        // Times the fixture set (creation, access; UTC seconds) against the
        // stamp of everything else.
        {"Docs/Projects/2015/plan.txt", "2015年1月1日", "2015/07/01 08:00:00", "612B"},
        {"文档/报告.txt", "2000年1月1日", "2010/01/01 08:00:00", "1.46KB"},
        {"Sizes/exact-4096.bin", "2001年9月9日", "2008/01/11 05:20:00", "4.00KB"},
        {"Sizes/zero.dat", "2015年6月2日", "2015/06/02 07:30:00", ""},
        {"Sizes/big-5MiB.bin", "2015年6月2日", "2015/06/02 07:30:00", "5.00MB"},
        // Long names that also have DOS names show the long name.
        {"Long File Name Document.txt", "2015年6月2日", "2015/06/02 07:30:00", "2.44KB"},
        {"Program Files/Annual Report 2015.docx", "2015年6月2日", "2015/06/02 07:30:00", "19.53KB"},
        // Attribute lists: data in an extension record, the list in clusters
        // of its own, names of hard links each under its own entry.
        {"Links/target.bin", "2015年6月2日", "2015/06/02 07:30:00", "19.53KB"},
        {"Links/Second name of the target.bin", "2015年6月2日", "2015/06/02 07:30:00", "19.53KB"},
        {"HardLinks/link 37.bin", "2015年6月2日", "2015/06/02 07:30:00", "48.83KB"},
        {"Fragments/frag-many.bin", "2015年6月2日", "2015/06/02 07:30:00", "720.00KB"},
        {"Docs", "2015年6月2日", "2015/06/02 07:30:00", ""},
    };
    for (const Expect& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        Row row = rowAt(volume, path);
        ASSERT_NE(row, nullptr) << c.path;
        EXPECT_EQ(cell(row, ColCreated), QString::fromUtf8(c.created)) << c.path;
        EXPECT_EQ(cell(row, ColAccessed), QString::fromUtf8(c.accessed)) << c.path;
        EXPECT_EQ(cell(row, ColSize), QString::fromUtf8(c.size)) << c.path;
    }
    // The recycled items appear under their former names, their companions
    // under their own.
    Row bin = rowAt(volume, QStringLiteral("回收站/S-1-5-21-1004336348-1177238915-682003330-1000"));
    ASSERT_NE(bin, nullptr);
    const QSet<QString> names = asSet(childNames(bin));
    for (const char* name : {"预算.txt", "Old report.docx", "Old Folder", "$IA1B2C3.txt", "$ID4E5F6.docx", "$IG7H8I9"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name;
    EXPECT_FALSE(names.contains(QStringLiteral("$RA1B2C3.txt")));
}

TEST_F(PopulatedScan, DoubleClickLoadsAFolderOnceAndTicksChildrenOfATickedFolder) {
    ImageSession is({*image});
    RecoverySession& s = is.s;
    scanDiskRow(s, 0);
    Row volume = is.volume();
    Row docs = rowAt(volume, QStringLiteral("Docs"));
    Row small = rowAt(volume, QStringLiteral("Small"));
    ASSERT_TRUE(docs && small);

    // The tick must be set before the double click: the rows do not exist until then, and the test
    // is that they start out with the folder's state. Small is loaded unticked further down as the
    // counterpart.
    s.tree.setCheck(docs, Qt::Checked);
    treeDoubleClicked(s, docs);
    EXPECT_EQ(cell(docs, ColMark), QStringLiteral("Y"));
    EXPECT_EQ(asSet(childNames(docs)),
              (QSet<QString>{QStringLiteral("Projects"), QStringLiteral("readme.txt")}));
    for (int r = 0; r < docs->rowCount(); ++r) EXPECT_EQ(docs->child(r, 0)->checkState(), Qt::Checked);
    // One double click loads one level only, so the subfolder just listed is still waiting for its
    // own.
    EXPECT_EQ(cell(rowAt(docs, QStringLiteral("Projects")), ColMark), QStringLiteral("N"));

    treeDoubleClicked(s, docs);
    EXPECT_EQ(docs->rowCount(), 2) << "a loaded folder is not loaded again";

    // A click on another column of the row loads it just the same.
    treeDoubleClicked(s, small);
    ASSERT_EQ(small->rowCount(), 2);
    for (int r = 0; r < small->rowCount(); ++r) EXPECT_EQ(small->child(r, 0)->checkState(), Qt::Unchecked);

    // The scan has already listed the volume's children, so a double click on the volume row must
    // neither list them a second time nor start another scan that replaces the rows.
    const int topRows = s.model->rowCount();
    const int volumeRows = volume->rowCount();
    treeDoubleClicked(s, volume);
    EXPECT_EQ(s.model->rowCount(), topRows);
    EXPECT_EQ(volume->rowCount(), volumeRows);
    EXPECT_TRUE(s.work.idle());

    // A file row (one whose attributes are spread over extension records
    // too) gets no rows of its own.
    Row links = rowAt(volume, QStringLiteral("Links"));
    ASSERT_NE(links, nullptr);
    treeDoubleClicked(s, links);
    Row target = rowAt(links, QStringLiteral("target.bin"));
    ASSERT_NE(target, nullptr);
    treeDoubleClicked(s, target);
    EXPECT_EQ(target->rowCount(), 0);
    EXPECT_TRUE(target->isCheckable());

    // While other work runs, a double click is refused.
    Row sizes = rowAt(volume, QStringLiteral("Sizes"));
    // The hold lasts until the end of the test, which is why the slot is still not idle in the
    // last check. It is declared after the session and so is destroyed before it, while the slot
    // it occupies still exists.
    std::optional<WorkSlot::Hold> busy;
    busy.emplace(s.work, WorkKind::Size);
    EXPECT_FALSE(runWork(s, WorkKind::FolderLoad, [&] { treeDoubleClicked(s, sizes); }));
    // The status names the work that is running, the size count, and not the folder load that was
    // turned away.
    EXPECT_EQ(s.ui.status(), busyText(WorkKind::Size));
    EXPECT_EQ(sizes->rowCount(), 0);
    EXPECT_EQ(cell(sizes, ColMark), QStringLiteral("N"));
    EXPECT_FALSE(s.work.idle());
}

TEST_F(PopulatedScan, TreeModelPassesTheItemModelChecks) {
    int failures = 0;
    // A Qt message handler is a plain function pointer, so the lambda below cannot capture
    // anything; it reaches the local count through this static pointer. The pointer is only good
    // while the handler is installed, which ends before failures goes out of scope.
    static int* counter = nullptr;
    counter = &failures;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            // Only the model tester's own category counts as a failure. While this handler is
            // installed, all other messages are dropped, not passed on to the previous one.
            if (type != QtDebugMsg && context.category && QLatin1String(context.category) == QLatin1String("qt.modeltest")) {
                ++*counter;
                ADD_FAILURE() << message.toStdString();
            }
        });
    {
        ImageSession is({*image});
        // Watching from before the scan: every reset and row insertion of the
        // scan and the loads is checked as it happens.
        QAbstractItemModelTester tester(is.s.model.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
        scanDiskRow(is.s, 0);
        expandAllFolders(is.s);
        // Keep this an EXPECT: a failing ASSERT would return from the test with the handler still
        // installed and its counter pointing at a dead local.
        EXPECT_GT(is.volume()->rowCount(), 5);
    }
    // Restored only after the inner block has closed, so that complaints raised while the tester
    // and the session are torn down are counted too.
    qInstallMessageHandler(previous);
    EXPECT_EQ(failures, 0);
}

TEST_F(PopulatedScan, CommandLineShowsTheSameTree) {
    ImageSession is({*image});
    scanDiskRow(is.s, 0);
    expandAllFolders(is.s);
    const QStringList expected = treeLines(is.s);

    int status = -1;
    const QByteArray out = testsupport::runCli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")},
                                               {QStringLiteral("QUORVANE_DISKS=") + *image}, &status);
    EXPECT_EQ(status, 0);
    QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
    // The output ends with a newline, so splitting "a\nb\n" gives a third, empty piece. Only that
    // one is removed; a blank line elsewhere stays in the list and fails the comparison, which
    // also holds the lines to the tree's order.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    EXPECT_EQ(lines, expected);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("Populated\t\t\t删\t\t\t"));
    // The fields after the path are record number, size, mark, creation and access, so a file has
    // an empty field where a folder has its mark.
    EXPECT_TRUE(lines.contains(QStringLiteral("Populated/Docs/Projects/2015/plan.txt\t67\t612B\t\t2015年1月1日\t2015/07/01 08:00:00\t")));

    // Without --expand only the root is listed.
    const QByteArray rootOnly = testsupport::runCli({QStringLiteral("scan"), QStringLiteral("0")},
                                                    {QStringLiteral("QUORVANE_DISKS=") + *image}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(rootOnly.contains("Populated/Docs\t64\t\tN\t"));
    // The slash matters: Docs itself is listed with mark N, but no line may lie beneath it.
    EXPECT_FALSE(rootOnly.contains("Populated/Docs/"));
}

TEST_F(PopulatedScan, CommandLineRefusesBadRowsWithAMessage) {
    // A row not in the list is an error (1); one that is no row number at
    // all is a wrong command line (64).
    const std::pair<QStringList, int> cases[] = {
        {{QStringLiteral("scan"), QStringLiteral("7")}, 1},
        {{QStringLiteral("scan"), QStringLiteral("-1")}, 64},
        {{QStringLiteral("scan"), QStringLiteral("first")}, 64},
        {{QStringLiteral("scan")}, 64},
    };
    for (const auto& [args, expected] : cases) {
        int status = -1;
        QByteArray errors;
        const QByteArray out =
            testsupport::runCli(args, {QStringLiteral("QUORVANE_DISKS=") + *image}, &status, &errors);
        EXPECT_EQ(status, expected) << args.join(' ').toStdString();
        // The message belongs on standard error alone, so a caller reading standard output gets
        // nothing that could pass for a listing.
        EXPECT_TRUE(out.isEmpty());
        EXPECT_TRUE(errors.contains("quorvane-cli:")) << errors.toStdString();
    }
}

}  // namespace
