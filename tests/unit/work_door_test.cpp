// One piece of work at a time, through one door: a request that arrives
// through the event pump while other work runs (as a click or a key does in
// the window, whose slots enter the same door) is refused and the status text
// names the work that runs, and the work under way comes out as it would have
// undisturbed. Real ntfs-3g volumes; the copy, scan and record load are the
// engine's own.

#include "copy_support.h"

#include "recovery/copy_out.h"
#include "recovery/tree_listing.h"
#include "recovery/tree_search.h"
#include "records/scan_record.h"
#include "scan/work_door.h"

#include <functional>

using namespace copytest;

namespace {

class WorkDoor : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image = new QString(testsupport::fixtureImage(QStringLiteral("populated"))); }
    static void TearDownTestSuite() { delete image; }
    void SetUp() override { ASSERT_FALSE(image->isEmpty()); }
    static QString* image;
};
QString* WorkDoor::image = nullptr;

// A session whose event pump delivers one request once the work under way
// has got as far as `due` says, and remembers how the door answered it.
struct Bench : Scanned {
    explicit Bench(const QString& image) : Scanned(image) {}

    std::function<bool()> due;
    std::function<void()> request;
    int turns = 0;          // turns of the event loop the work let run
    bool delivered = false;
    bool ran = true;        // what runWork said of the request
    QString toldThen;       // the status text right after it

    void pump() {
        seam.onProcessEvents = [this] {
            ++turns;
            if (delivered || !due()) return;
            delivered = true;
            ran = runWork(s, asked, request);
            toldThen = seam.status();
        };
    }
    WorkKind asked = WorkKind::Scan;
};

TEST_F(WorkDoor, ARequestArrivingWhileWorkRunsIsRefusedAndTheWorkComesOutWhole) {
    // What an undisturbed scan lists, with every folder loaded, and a
    // record of it to open.
    Scanned reference(*image);
    expandAllFolders(reference.s);
    const QStringList listed = treeLines(reference.s);
    const QString record = scratchDir() + QStringLiteral("/scan.dscn");
    ASSERT_EQ(saveScanRecordTo(reference.s, record).outcome, RecordSaveOutcome::Saved);

    const struct {
        const char* what;
        WorkKind running, asked;
    } pairs[] = {
        {"a scan asked for while a copy writes", WorkKind::Copy, WorkKind::Scan},
        {"a search asked for while a scan runs", WorkKind::Scan, WorkKind::Search},
        {"a record opened while a scan runs", WorkKind::Scan, WorkKind::RecordOpen},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.what);
        Bench b(*image);
        RecoverySession& s = b.s;
        const NodeId volume = s.tree.child(kTreeRoot, 0);
        tickRow(s, volume);
        const QString out = scratchDir();
        b.seam.dialogAnswers = QStringList{out};

        // The request, as the window's slot makes it.
        b.asked = pair.asked;
        if (pair.asked == WorkKind::Scan) {
            b.request = [&] { scanDiskRow(s, 0); };
        } else if (pair.asked == WorkKind::Search) {
            TreeFilter filter;
            filter.pattern = QStringLiteral("*.txt");
            b.request = [&s, filter] { searchTree(s, filter); };
        } else {
            b.request = [&] { openScanRecord(s); };
        }
        // Due once the work is under way: a file is being written, or the
        // scan's dialog is up.
        if (pair.running == WorkKind::Copy)
            b.due = [&] { return b.seam.copyProgressVisible && !b.seam.fileName.isEmpty(); };
        else
            b.due = [&] { return b.seam.scanProgressVisible; };
        b.pump();

        if (pair.running == WorkKind::Copy) {
            CopyOutcome copied;
            ASSERT_TRUE(runWork(s, WorkKind::Copy, [&] { copied = ergodicAllItemCopy(s); }));
            ASSERT_TRUE(b.delivered) << "the copy never let the event loop run while writing";
            // Every file the ticked volume holds, byte for byte.
            const QStringList files = liveFiles(*image);
            ASSERT_FALSE(files.isEmpty());
            QStringList notWhole;
            for (const QString& file : files)
                if (fileBytes(out + QStringLiteral("/Populated/") + shownPath(file)) != fileBytes(mirror(*image) + file))
                    notWhole << file;
            EXPECT_TRUE(notWhole.isEmpty()) << notWhole.size() << " of " << files.size() << " files not whole, "
                                            << notWhole.value(0).toStdString() << " first";
            EXPECT_EQ(copied.problems, 0);
            EXPECT_FALSE(copied.stopped);
            EXPECT_EQ(b.seam.status().toStdString(), "复制数据完毕，请检查恢复出来的数据");
            EXPECT_EQ(s.tree.child(kTreeRoot, 0), volume);
            EXPECT_EQ(s.tree.node(volume).check(), Qt::Checked) << "the tree the copy walked is still there";
        } else {
            // The file the record's dialog would be answered with.
            b.seam.dialogAnswers = QStringList{record};
            ASSERT_TRUE(runWork(s, WorkKind::Scan, [&] { scanDiskRow(s, 0); }));
            ASSERT_TRUE(b.delivered) << "the scan never let the event loop run";
            expandAllFolders(s);
            const QStringList lines = treeLines(s);
            EXPECT_TRUE(lines == listed) << "the scan lists " << lines.size() << " rows, an undisturbed one "
                                         << listed.size();
            EXPECT_EQ(s.model->visibleRows(), nullptr) << "no filter was put over the rows";
            EXPECT_EQ(b.seam.dialogAnswers.join(QLatin1Char('|')).toStdString(), record.toStdString())
                << "no dialog of the request was shown";
        }
        EXPECT_FALSE(b.ran) << "the request ran while other work held the slot";
        EXPECT_EQ(b.toldThen.toStdString(), busyText(pair.running).toStdString());
        EXPECT_TRUE(s.work.idle());
    }
    EXPECT_EQ(busyText(WorkKind::Copy).toStdString(), "正在复制，请等待完成或取消");
    EXPECT_EQ(busyText(WorkKind::Scan).toStdString(), "正在扫描，请等待完成或取消");
}

// The door holds the slot for the whole of the work, also when the work
// lets the event loop run, and names it; inside it, the work's own nested
// steps run (the copy measures the size, the search loads folders) and the
// check-box handler returns at once as under any work.
TEST_F(WorkDoor, TheWorkHoldsTheSlotForItsWholeRunAndItsOwnStepsRunInside) {
    Bench b(*image);
    RecoverySession& s = b.s;
    const NodeId volume = s.tree.child(kTreeRoot, 0);
    tickRow(s, volume);
    b.seam.dialogAnswers = QStringList{scratchDir()};
    bool heldEveryTurn = true;
    b.seam.onProcessEvents = [&] { heldEveryTurn &= !s.work.idle() && s.work.running() == WorkKind::Copy; };
    CopyOutcome copied;
    ASSERT_TRUE(runWork(s, WorkKind::Copy, [&] { copied = ergodicAllItemCopy(s); }));
    EXPECT_TRUE(heldEveryTurn);
    EXPECT_GT(s.selectedBytes, 0u) << "the copy measured its total inside its own run";
    EXPECT_GT(copied.filesWritten, 0);
    EXPECT_TRUE(s.work.idle());

    // A search loads every folder inside its hold.
    TreeFilter filter;
    filter.pattern = QStringLiteral("plan.txt");
    SearchOutcome found;
    ASSERT_TRUE(runWork(s, WorkKind::Search, [&] { found = searchTree(s, filter); }));
    EXPECT_TRUE(found.listedAll);
    EXPECT_EQ(found.matches, 1u);
}

}  // namespace
