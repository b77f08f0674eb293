// The scan record file as outside input and as output: lines that are
// malformed or absurd are skipped and loading goes on; an unreadable or
// empty file loads nothing; a cancelled dialog keeps the tree; the save
// refuses the drive being recovered, writes nothing without a volume row,
// and tells when the file cannot be written.

#include "unit/tree_rows.h"
#include "scan_support.h"

using treetest::Row;

#include "records/scan_record.h"
#include "scan/work_door.h"

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace scantest;

namespace {

// Builds one run by assigning the named fields, so start and count can't be swapped through the
// order of an aggregate's members. The start is an absolute sector of the drive.
DataRun run(std::int64_t start, std::int64_t count) {
    DataRun r;
    r.startSector = start;
    r.count = count;
    return r;
}

// A complete line that the tests bend one field at a time. Its numbers agree with each other: the
// MFT offset counts sectors from the partition start, so 2048 + 6291456 = 6293504, where the first
// extent begins. Keep that sum when changing either value.
ScanRecordLine sampleLine() {
    ScanRecordLine line;
    line.diskNumber = 1;
    line.name = QStringLiteral("C:");
    line.fileSystem = FileSystem::Ntfs;
    line.partitionStart = 2048;
    line.mftOffset = 6291456;
    line.sectorsPerCluster = 8;
    line.scanKind = ScanKind::Deleted;
    // Two runs rather than one, so that the order of the extents and the bar between them are
    // tested too.
    line.extents = {run(6293504, 30000), run(9000000, 1200)};
    return line;
}

TEST(ScanRecordLine, ReadsBackWhatItWrites) {
    // The text is checked field by field before it is read back, because a round trip alone would
    // also pass if writer and reader changed the format together and could then no longer read
    // older files.
    const ScanRecordLine line = sampleLine();
    const QString text = formatScanRecordLine(line);
    // What stands before the exclamation mark is the head, seven fields parted by bars: disk,
    // name, file system, scrambled partition start, MFT offset, sectors per cluster and mark.
    const QStringList head = text.section(QLatin1Char('!'), 0, 0).split(QLatin1Char('|'));
    ASSERT_EQ(head.size(), 7);
    EXPECT_EQ(head.mid(0, 3), (QStringList{QStringLiteral("1"), QStringLiteral("C:"), QStringLiteral("NTFS")}));
    EXPECT_EQ(head.mid(4), (QStringList{QStringLiteral("6291456"), QStringLiteral("8"), QStringLiteral("删")}));
    // Neither the partition start nor the extent starts are written as they are.
    EXPECT_NE(head[3], QStringLiteral("2048"));
    // The sample's MFT offset and counts don't contain these digits, so finding them anywhere in
    // the text would mean that an extent start went out unscrambled.
    EXPECT_FALSE(text.contains(QStringLiteral("6293504")));
    EXPECT_FALSE(text.contains(QStringLiteral("9000000")));
    // An extent is written as scrambled start, comma, plain count, bar. The last one has its
    // closing bar as well, which is why the text ends in one.
    EXPECT_TRUE(text.endsWith(QStringLiteral(",30000|") + QString::number(scrambleExtentStart(9000000)) +
                              QStringLiteral(",1200|")));
    EXPECT_EQ(parseScanRecordLine(text), line);

    // The largest sector that still has a byte offset, and a gap of a map
    // rebuilt from scattered records (written at sector 0, where no MFT lies).
    ScanRecordLine edges = line;
    // The top of the accepted range. The largest start and the largest 32-bit signed count must
    // both survive the scrambling and the parser's range checks.
    edges.partitionStart = kScanRecordMaxSector;
    edges.extents = {run(kUnlocatedSector, 70), run(kScanRecordMaxSector, INT32_MAX)};
    EXPECT_EQ(parseScanRecordLine(formatScanRecordLine(edges)), edges);
    // The gap goes out as the scrambled form of sector 0 with its count of 70, and the equality
    // above shows that reading turns it back into kUnlocatedSector and not into a real run at
    // sector 0.
    EXPECT_TRUE(formatScanRecordLine(edges).contains(QString::number(scrambleExtentStart(0)) + QStringLiteral(",70|")));

    // Separators in a volume's name would cut the line apart.
    ScanRecordLine named = line;
    // Holds the three characters that have a meaning in the format: the bar ends a field, the
    // exclamation mark ends the head, the line feed ends the line.
    named.name = QStringLiteral("Backup|2024!\n");
    const std::optional<ScanRecordLine> back = parseScanRecordLine(formatScanRecordLine(named));
    ASSERT_TRUE(back);
    // Bar and exclamation mark come back as their full-width forms and the line feed as a space.
    // The name is therefore changed for good, but the fields behind it stay in place, as the
    // unchanged extents show.
    EXPECT_EQ(back->name, QStringLiteral("Backup｜2024！ "));
    EXPECT_EQ(back->extents, line.extents);
}

// A line with one bad value is refused whole instead of being loaded with that value left out or
// replaced.
TEST(ScanRecordLine, MalformedAndAbsurdLinesYieldNothing) {
    const ScanRecordLine line = sampleLine();
    // Valid scrambled values come from the program's own functions, so a case fails for the field
    // it names and not because of a wrongly encoded neighbour.
    const QString start = QString::number(scramblePartitionStart(2048));
    const QString extent = QString::number(scrambleExtentStart(6293504));
    // A well-formed extent part, appended to the cases that break the head, so that the refusal
    // can't come from the extents.
    const QString tail = QStringLiteral("!") + extent + QStringLiteral(",30000|");
    // Several cases sit just past a limit. The huge MFT offset is 2^54 sectors, which at 512 bytes
    // is 2^63, one more than a signed 64-bit byte offset holds. The count past 32 bits is 2^32. In
    // the last case every count is acceptable alone, but three times 2147483647 makes 6442450941,
    // so the sum has to be checked too, in 64 bits.
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"six fields", QStringLiteral("1|C:|NTFS|%1|6291456|8").arg(start) + tail},
        {"eight fields", QStringLiteral("1|C:|NTFS|%1|6291456|8|删|x").arg(start) + tail},
        {"two exclamation marks", QStringLiteral("1|C:|NTFS|%1|6291456|8|删!").arg(start) + tail},
        {"no exclamation mark", QStringLiteral("1|C:|NTFS|%1|6291456|8|删").arg(start)},
        {"an empty line", QString()},
        {"what an unreadable file reads as", QStringLiteral("-1")},
        {"a negative disk", QStringLiteral("-1|C:|NTFS|%1|6291456|8|删").arg(start) + tail},
        {"a disk that is no number", QStringLiteral("one|C:|NTFS|%1|6291456|8|删").arg(start) + tail},
        {"a plain partition start", QStringLiteral("1|C:|NTFS|2048|6291456|8|删") + tail},
        {"a start below the addend", QStringLiteral("1|C:|NTFS|5|6291456|8|删") + tail},
        {"a start past 64 bits", QStringLiteral("1|C:|NTFS|99999999999999999999|6291456|8|删") + tail},
        {"a signed start", QStringLiteral("1|C:|NTFS|+%1|6291456|8|删").arg(start) + tail},
        {"an MFT offset that is no number", QStringLiteral("1|C:|NTFS|%1|6291456x|8|删").arg(start) + tail},
        {"a huge MFT offset", QStringLiteral("1|C:|NTFS|%1|18014398509481984|8|删").arg(start) + tail},
        {"no cluster size", QStringLiteral("1|C:|NTFS|%1|6291456|0|删").arg(start) + tail},
        {"a huge cluster size", QStringLiteral("1|C:|NTFS|%1|6291456|8192|删").arg(start) + tail},
        {"a negative count", QStringLiteral("1|C:|NTFS|%1|6291456|8|删!%2,-3|").arg(start, extent)},
        {"a count past 32 bits", QStringLiteral("1|C:|NTFS|%1|6291456|8|删!%2,4294967296|").arg(start, extent)},
        {"a plain extent start", QStringLiteral("1|C:|NTFS|%1|6291456|8|删!6293504,30000|").arg(start)},
        {"an extent start that is no number", QStringLiteral("1|C:|NTFS|%1|6291456|8|删!abc,30000|").arg(start)},
        {"more records than an MFT numbers",
         QStringLiteral("1|C:|NTFS|%1|6291456|8|删!").arg(start) + QStringLiteral("%1,2147483647|").arg(extent).repeated(3)},
    };
    // The description goes out with a failure, since the texts differ too little to tell the cases
    // apart.
    for (const auto& c : cases) EXPECT_FALSE(parseScanRecordLine(c.text)) << c.what;

    // Pieces without exactly one comma are passed over, the rest kept.
    const std::optional<ScanRecordLine> pieces = parseScanRecordLine(
        QStringLiteral("1|C:|NTFS|%1|6291456|8|删!x||1,2,3|%2,30000|").arg(start, extent));
    // Of the four pieces "x" and the empty one have no comma and "1,2,3" has two, which leaves the
    // last. Compare the case "abc,30000" above: a piece with exactly one comma counts as an
    // extent, and a bad number in it refuses the whole line.
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->extents, RunList{run(6293504, 30000)});
    EXPECT_EQ(pieces->name, line.name);
}

// ---- Loading ------------------------------------------------------------------

// A session whose drive 0 is a real volume, and record files beside it.
class RecordLoad : public ::testing::Test {
protected:
    // Runs before each test, so tests share neither session nor folder. A failed assertion here
    // keeps the test body from running, and the body may therefore use session without checking
    // it. The session gets a single image, which makes drive 0 the one that can be opened.
    void SetUp() override {
        image = testsupport::fixtureImage(QStringLiteral("populated"));
        ASSERT_FALSE(image.isEmpty());
        session = std::make_unique<ImageSession>(QStringList{image});
        folder = testsupport::makeTempDir();
    }
    // Puts the text on disk as UTF-8, replacing a file of the same name, and returns its path. The
    // file is closed when f goes out of scope, so the content is complete before load() reads it.
    // The check is an EXPECT because an ASSERT can't be used in a function that returns a value.
    QString write(const QString& name, const QString& text) {
        const QString path = folder + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return path;
    }
    // Queues the path as the answer to the file dialog and then opens a record as the user would.
    // The assignment drops answers left over from an earlier call.
    RecordLoadOutcome load(const QString& path) {
        session->seam.dialogAnswers = QStringList{path};
        return openScanRecord(session->s);
    }
    // A volume row without extents: it loads without rebuilding anything.
    static QString bareLine(int disk, const QString& name, std::int64_t start = 2048) {
        // For disk 0 and name A this gives "0|A|NTFS|", the scrambled 2048, then "|32|8|删!". There
        // is no line feed at the end: callers add it, or append extents directly after the
        // exclamation mark.
        return QStringLiteral("%1|%2|NTFS|%3|32|8|删!").arg(disk).arg(name).arg(scramblePartitionStart(start));
    }
    RecoverySession& s() { return session->s; }
    // The names of the top-level rows in tree order, so a comparison covers which lines were
    // loaded and also their sequence.
    QStringList rowNames() {
        QStringList names;
        for (int r = 0; r < s().model->rowCount(); ++r) names << treetest::topRow(s().tree, r)->text();
        return names;
    }

    QString image;
    QString folder;
    std::unique_ptr<ImageSession> session;
};

TEST_F(RecordLoad, BadLinesAreSkippedAndTheLinesAroundThemLoad) {
    // Partition start plus the MFT offset of 32 that the lines carry: sector 2080, a plausible
    // place for the MFT.
    const QString extent = QString::number(scrambleExtentStart(2048 + 32));
    const QString start = QString::number(scramblePartitionStart(2048));
    // Two kinds of refusal meet here. Some lines fail in the parser. Others are well formed and
    // fail against the drive: sector 2^40 and a count of 2147483647 are within the format's limits
    // but beyond this image. Blank lines are not counted as skipped: the case with A and C has two
    // bad lines and a blank one at its end, and expects 2. Without removal of the byte-order mark,
    // the disk field of the last case would be no number.
    const struct {
        const char* what;
        QString text;
        QStringList rows;
        int skipped;
    } cases[] = {
        {"an empty file", QString(), {}, 0},
        {"six fields", QStringLiteral("0|C:|NTFS|%1|32|8!\n").arg(start), {}, 1},
        {"two exclamation marks", QStringLiteral("0|C:|NTFS|%1|32|8|删!!%2,64|\n").arg(start, extent), {}, 1},
        {"garbage numbers", QStringLiteral("0|C:|NTFS|2048|32|8|删!\nx|D:|NTFS|%1|32|8|删!\n").arg(start), {}, 2},
        {"a partition past the drive's end", bareLine(0, QStringLiteral("C:"), 1LL << 40), {}, 1},
        {"an MFT larger than the drive",
         QStringLiteral("0|C:|NTFS|%1|32|8|删!%2,2147483647|\n").arg(start, extent), {}, 1},
        {"bad lines around good ones",
         QStringLiteral("garbage\n") + bareLine(0, QStringLiteral("A")) + QStringLiteral("\n0|B|NTFS|1|2|3!\n") +
             bareLine(0, QStringLiteral("C"), 4096) + QStringLiteral("\n\n"),
         {QStringLiteral("A"), QStringLiteral("C")}, 2},
        {"an extent past the drive's end",
         QStringLiteral("0|C:|NTFS|%1|32|8|删!%2,64|\n").arg(start).arg(scrambleExtentStart(1LL << 40)), {}, 1},
        {"Windows line ends and a byte-order mark",
         QStringLiteral("\uFEFF") + bareLine(0, QStringLiteral("A")) + QStringLiteral("\r\n"), {QStringLiteral("A")}, 0},
    };
    // The cases run in one session, so each load also has to clear away the rows of the case
    // before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RecordLoadOutcome outcome = load(write(QStringLiteral("case.dscn"), c.text));
        EXPECT_FALSE(outcome.unreadable);
        EXPECT_EQ(rowNames(), c.rows);
        EXPECT_EQ(outcome.skippedLines, c.skipped);
        // A and C stay two rows because their partitions start at different sectors, 2048 and
        // 4096.
        EXPECT_EQ(outcome.mergedLines, 0);
        // No line that is accepted here carries extents, so there is nothing to rebuild a tree
        // from.
        EXPECT_EQ(outcome.rebuilt, 0);
        // Checked after refused lines too: a load that left the progress showing or the work slot
        // taken would block whatever the user starts next.
        EXPECT_FALSE(session->seam.scanProgressVisible);
        EXPECT_TRUE(s().work.idle());
    }
}

// A volume named again (an edited or hostile file) is rebuilt once: its
// later lines are merged into the first, whatever extents they carry.
TEST_F(RecordLoad, RepeatedVolumeLinesAreMergedIntoTheFirst) {
    // The later line has the same disk and partition start but another name and fifty extents.
    // Neither difference makes it a volume of its own.
    const QString extent = QString::number(scrambleExtentStart(2048 + 32));
    const QString first = bareLine(0, QStringLiteral("A"));
    const QString again = bareLine(0, QStringLiteral("A again")) + QStringLiteral("%1,64|").arg(extent).repeated(50);
    // Four lines name the volume, three plain ones and the one with extents. The first makes the
    // row and the remaining three count as merged, not as skipped.
    const RecordLoadOutcome outcome =
        load(write(QStringLiteral("repeated.dscn"), (first + QLatin1Char('\n')).repeated(3) + again + QLatin1Char('\n')));
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("A")});
    EXPECT_EQ(outcome.volumeRows, 1);
    EXPECT_EQ(outcome.mergedLines, 3);
    EXPECT_EQ(outcome.skippedLines, 0);
}

// A missing file and a folder stand for the two ways opening can fail: nothing at the path, and
// something there that can't be read as a file.
TEST_F(RecordLoad, AnUnreadableFileLoadsNothing) {
    const QString directory = folder + QStringLiteral("/a-folder.dscn");
    ASSERT_TRUE(QDir().mkpath(directory));
    for (const QString& path : {folder + QStringLiteral("/missing.dscn"), directory}) {
        SCOPED_TRACE(path.toStdString());
        // A good record is loaded first in both rounds, since the loss of its row can be seen only
        // if there was one.
        load(write(QStringLiteral("one.dscn"), bareLine(0, QStringLiteral("C:"))));
        ASSERT_EQ(s().model->rowCount(), 1);
        // Failure is reported in the text itself. "-1" is no valid record line, so even a caller
        // that parsed it would get no volume from it.
        EXPECT_EQ(readTextFile(path), QStringLiteral("-1"));
        const RecordLoadOutcome outcome = load(path);
        EXPECT_TRUE(outcome.unreadable);
        EXPECT_EQ(outcome.volumeRows, 0);
        // The file was chosen: the tree is gone, as it would be for any file.
        EXPECT_EQ(s().model->rowCount(), 0);
        // The failure is handed back in the outcome and no message box is raised at this level.
        EXPECT_TRUE(session->seam.messages.isEmpty());
    }
}

TEST_F(RecordLoad, AnUnopenableDriveEndsTheLoadThere) {
    // Drive 7 stands between two lines of drive 0, which tells stopping from skipping: if the load
    // merely passed over the bad drive, C would appear as well.
    const QString path = write(QStringLiteral("drives.dscn"), bareLine(0, QStringLiteral("A")) + QLatin1Char('\n') +
                                                                   bareLine(7, QStringLiteral("B")) + QLatin1Char('\n') +
                                                                   bareLine(0, QStringLiteral("C")) + QLatin1Char('\n'));
    const RecordLoadOutcome outcome = load(path);
    EXPECT_EQ(outcome.unopenableDisk, 7);
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("A")});
    // The session is left naming the drive that failed, with the reader closed. Drive 0, open for
    // the first line, must not stay behind under the number 7, or later reads would come from the
    // wrong disk.
    EXPECT_EQ(s().currentDiskNumber, 7);
    EXPECT_FALSE(s().reader.isOpen());
    EXPECT_FALSE(session->seam.scanProgressVisible);
    EXPECT_TRUE(s().work.idle());
}

// The row is filled from the line alone: the cells show the partition start unscrambled and the
// other values as written, and no child rows appear.
TEST_F(RecordLoad, AVolumeWithoutExtentsGetsItsRowButNoRebuild) {
    load(write(QStringLiteral("bare.dscn"), bareLine(0, QStringLiteral("C:")) + QLatin1Char('\n')));
    ASSERT_EQ(s().model->rowCount(), 1);
    Row volume = treetest::topRow(s().tree, 0);
    EXPECT_EQ(volume->rowCount(), 0);
    EXPECT_TRUE(volume->isCheckable());
    EXPECT_TRUE(volume->isUserTristate());
    EXPECT_EQ(cell(volume, ColPartitionStart), QStringLiteral("2048"));
    EXPECT_EQ(cell(volume, ColMftStart), QStringLiteral("32"));
    EXPECT_EQ(cell(volume, ColClusterSize), QStringLiteral("8"));
    EXPECT_EQ(cell(volume, ColFileSystem), QStringLiteral("NTFS"));
    EXPECT_EQ(cell(volume, ColMark), QStringLiteral("删"));
    // The switch to the tree tab and the loading status belong to a rebuild, so a record without
    // extents must trigger neither.
    EXPECT_FALSE(session->seam.treeTabShown);
    EXPECT_FALSE(session->seam.statusHistory.contains(QStringLiteral("正在加载数据")));
    // The modal progress dialog has no close button: it must not stay up.
    EXPECT_FALSE(session->seam.scanProgressVisible);
}

// Marks and file-system names are kept as kinds once read: a line of an
// older file shows the mark and the name it carried, and is saved again
// exactly as it was.
TEST_F(RecordLoad, OldLinesKeepTheirMarkAndFileSystemThroughLoadAndSave) {
    // Scrambling gives the same text for the same sector, which is what lets the saved line be
    // compared character by character with the loaded one.
    const QString start = QString::number(scramblePartitionStart(2048));
    // The last case has both texts empty. Its line reads "0|C:||", the start, "|32|8|!", which
    // still splits into seven fields, so empty fields have to be kept when reading and when
    // writing.
    const struct {
        const char* fileSystem;
        const char* mark;
        const char* savedEnd;  // a search's record ends each line with an empty one
    } cases[] = {
        {"NTFS", "删", "\n"}, {"NTFS", "格", "\n"}, {"NTFS", "修", "\n"}, {"NTFS", "寻", "\n\n"},
        {"", "", "\n"},  // a volume whose scan found no boot sector and no MFT
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mark);
        const QString line = QStringLiteral("0|C:|") + QString::fromUtf8(c.fileSystem) + QLatin1Char('|') + start +
                             QStringLiteral("|32|8|") + QString::fromUtf8(c.mark) + QLatin1Char('!');
        load(write(QStringLiteral("old.dscn"), line + QLatin1Char('\n')));
        ASSERT_EQ(s().model->rowCount(), 1);
        const Row volume = treetest::topRow(s().tree, 0);
        EXPECT_EQ(cell(volume, ColFileSystem), QString::fromUtf8(c.fileSystem));
        EXPECT_EQ(cell(volume, ColMark), QString::fromUtf8(c.mark));
        // Saved under another name, so the comparison can't pass by reading the text that the test
        // wrote itself.
        const QString again = folder + QStringLiteral("/again.dscn");
        ASSERT_EQ(saveScanRecordTo(s(), again), RecordSaveOutcome::Saved);
        EXPECT_EQ(readTextFile(again), line + QString::fromUtf8(c.savedEnd));
    }
}

// Two ways in which opening a record must leave the present tree alone: no file was chosen, or
// other work holds the slot.
TEST_F(RecordLoad, ACancelledDialogOrRunningWorkKeepsTheTree) {
    load(write(QStringLiteral("one.dscn"), bareLine(0, QStringLiteral("C:"))));
    ASSERT_EQ(s().model->rowCount(), 1);

    // With no answer queued, the dialog behaves as if it had been cancelled.
    session->seam.dialogAnswers.clear();
    EXPECT_TRUE(openScanRecord(s()).cancelled);
    EXPECT_EQ(s().model->rowCount(), 1);

    // While a size walk or a scan runs, the tree is not pulled away under it.
    std::optional<WorkSlot::Hold> busy;
    // Takes the slot as a running scan would and keeps it until reset() destroys the hold.
    busy.emplace(s().work, WorkKind::Scan);
    session->seam.dialogAnswers = QStringList{folder + QStringLiteral("/one.dscn")};
    // runWork finds the slot taken, returns false without calling the lambda and puts the reason
    // in the status line.
    EXPECT_FALSE(runWork(s(), WorkKind::RecordOpen, [&] { openScanRecord(s()); }));
    EXPECT_EQ(s().ui.status(), busyText(WorkKind::Scan));
    // A dialog would have used up the queued answer. That it is still there shows that the refusal
    // came before the user was asked for a file.
    EXPECT_EQ(session->seam.dialogAnswers.size(), 1) << "the dialog was shown";
    EXPECT_EQ(s().model->rowCount(), 1);
    busy.reset();
}

// ---- Saving -------------------------------------------------------------------

// Top-level rows with the cells a scan gives them.
NodeId addVolumeRow(RecoverySession& s, const QString& name, std::int64_t start, ScanKind kind) {
    // Leaves the MFT map empty. Tests that need extents set them afterwards through editVolume,
    // starting at partition start + 32 to match the offset given here.
    VolumeDescription volume;
    volume.partitionStart = start;
    volume.mftOffset = 32;
    volume.sectorsPerCluster = 8;
    volume.fileSystem = FileSystem::Ntfs;
    volume.scanKind = kind;
    return s.tree.appendTopLevel(topLevelRow(name, NodeKind::Volume), volume);
}

// A branch row gets an empty description. What sets it apart from a volume is the kind of row,
// which the saving code goes by.
NodeId addBranchRow(RecoverySession& s, Branch branch) {
    return s.tree.appendTopLevel(branchRow(branch), VolumeDescription());
}

// Reads the file without the program's own reader. A file that can't be opened gives an empty
// string, which splits into one line, so the line counts asserted by the callers catch it.
QString fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Goes through the dialog, and gives the two partitions maps of different length, so that writing
// one shared map for both rows would be noticed.
TEST(RecordSave, ASearchSavesEveryPartitionWithTheExtentsOfItsOwnStart) {
    HeadlessSeam seam;
    RecoverySession s(seam);
    s.currentDiskNumber = 2;
    const NodeId first = addVolumeRow(s, QStringLiteral("恢复的分区1"), 2048, ScanKind::Found);
    const NodeId second = addVolumeRow(s, QStringLiteral("恢复的分区2"), 900000, ScanKind::Found);
    s.tree.editVolume(first).mftMap = {run(2080, 64)};
    s.tree.editVolume(second).mftMap = {run(900032, 64), run(950000, 8)};
    const QString path = testsupport::makeTempDir() + QStringLiteral("/lost.dscn");
    seam.dialogAnswers = QStringList{path};
    saveScanRecord(s);

    const QStringList lines = fileText(path).split(QLatin1Char('\n'));
    // Two record lines, each with its line feed, and the extra empty line of a search: cut at the
    // line feeds that makes four parts, the last two empty.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[2], QString());
    EXPECT_EQ(lines[3], QString());
    const auto firstLine = parseScanRecordLine(lines[0]);
    const auto secondLine = parseScanRecordLine(lines[1]);
    ASSERT_TRUE(firstLine && secondLine);
    EXPECT_EQ(firstLine->diskNumber, 2);
    EXPECT_EQ(firstLine->name, QStringLiteral("恢复的分区1"));
    EXPECT_EQ(firstLine->extents, (RunList{run(2080, 64)}));
    EXPECT_EQ(secondLine->partitionStart, 900000);
    EXPECT_EQ(secondLine->extents, (RunList{run(900032, 64), run(950000, 8)}));
}

TEST(RecordSave, OneScannedVolumeIsSavedWithTheCurrentMapUpToTheBranches) {
    HeadlessSeam seam;
    RecoverySession s(seam);
    s.currentDiskNumber = 0;
    const NodeId volume = addVolumeRow(s, QStringLiteral("D:"), 4096, ScanKind::Deleted);
    s.tree.editVolume(volume).mftMap = {run(4128, 300)};
    addBranchRow(s, Branch::DeletedFiles);
    // Stands behind the branch and must not reach the file: the volume rows end at the first
    // branch.
    addVolumeRow(s, QStringLiteral("after the branch"), 1, ScanKind::Deleted);
    const QString path = testsupport::makeTempDir() + QStringLiteral("/one.dscn");
    EXPECT_EQ(saveScanRecordTo(s, path), RecordSaveOutcome::Saved);
    const QStringList lines = fileText(path).split(QLatin1Char('\n'));
    // One record line and the empty part behind its line feed. A scan that is not a search adds no
    // further empty line.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], QString());
    const auto line = parseScanRecordLine(lines[0]);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->name, QStringLiteral("D:"));
    EXPECT_EQ(line->extents, RunList{run(4128, 300)});

    // With the branch first there is nothing to save, and no file is made.
    s.resetTree();
    addBranchRow(s, Branch::DeletedFiles);
    addVolumeRow(s, QStringLiteral("after the branch"), 1, ScanKind::Deleted);
    const QString none = testsupport::makeTempDir() + QStringLiteral("/none.dscn");
    EXPECT_EQ(saveScanRecordTo(s, none), RecordSaveOutcome::NothingToSave);
    EXPECT_FALSE(QFileInfo::exists(none));
    // Nothing to save is an outcome for the caller to handle, not an error shown to the user from
    // here.
    EXPECT_TRUE(seam.messages.isEmpty());

    // A volume labelled with a branch's name is a volume all the same, and
    // the former root's branch ends the volumes too.
    s.resetTree();
    // The row's text equals the branch's name while its kind is Volume. Saving must go by the
    // kind, or this volume would end the list and be lost.
    addVolumeRow(s, deletedFilesBranchName(), 4096, ScanKind::Deleted);
    addBranchRow(s, Branch::FormerFiles);
    addVolumeRow(s, QStringLiteral("after the branch"), 1, ScanKind::Deleted);
    const QString labelled = testsupport::makeTempDir() + QStringLiteral("/labelled.dscn");
    EXPECT_EQ(saveScanRecordTo(s, labelled), RecordSaveOutcome::Saved);
    const auto named = parseScanRecordLine(fileText(labelled).section(QLatin1Char('\n'), 0, 0));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, deletedFilesBranchName());
    EXPECT_EQ(named->partitionStart, 4096);
}

TEST(RecordSave, AFileThatCannotBeWrittenIsReportedForEveryRow) {
    HeadlessSeam seam;
    RecoverySession s(seam);
    addVolumeRow(s, QStringLiteral("恢复的分区1"), 2048, ScanKind::Found);
    addVolumeRow(s, QStringLiteral("恢复的分区2"), 9000, ScanKind::Found);
    // The parent folders don't exist and saving doesn't create them, so opening the file fails
    // whatever rights the test runs with.
    const QString path = testsupport::makeTempDir() + QStringLiteral("/no/such/folder/x.dscn");
    EXPECT_EQ(saveScanRecordTo(s, path), RecordSaveOutcome::WriteFailed);
    // Two volume rows, two messages: the first failure doesn't end the save.
    ASSERT_EQ(seam.messages.size(), 2);
    EXPECT_EQ(seam.messages[0].first, QStringLiteral("打开文件失败！"));
    EXPECT_FALSE(seam.messages[0].second.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(writeTextFile(seam, path, QStringLiteral("x")));
    // Called directly, writeTextFile raises a message as well, which makes the third.
    EXPECT_EQ(seam.messages.size(), 3);
}

// Saves through the dialog and expects the refusal. Earlier messages are cleared so that the count
// covers this call alone, and the file must not exist afterwards, since creating it would already
// write to the drive being recovered.
void expectRefused(RecoverySession& s, HeadlessSeam& seam, const QString& path) {
    seam.messages.clear();
    seam.dialogAnswers = QStringList{path};
    saveScanRecord(s);
    ASSERT_EQ(seam.messages.size(), 1) << path.toStdString();
    EXPECT_EQ(seam.messages[0].first, QStringLiteral("请换个盘保存文件"));
    EXPECT_EQ(seam.messages[0].second, QStringLiteral("扫描记录文件不能直接保存到要恢复的盘,请将数据保存到其它盘"));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(RecordSave, ADriveLetterOfTheScannedVolumeIsRefusedInEitherCase) {
    HeadlessSeam seam;
    RecoverySession s(seam);
    addVolumeRow(s, QStringLiteral("D:"), 2048, ScanKind::Deleted);
    s.sourceDriveLetter = QStringLiteral("D:");
    expectRefused(s, seam, QStringLiteral("d:/scan.dscn"));
    expectRefused(s, seam, QStringLiteral("D:\\scan.dscn"));
    // A network path starts with backslashes and has no drive letter to compare.
    EXPECT_FALSE(recordFileOnRecoveredDrive(s, QStringLiteral("\\\\server\\scan.dscn")));
    EXPECT_FALSE(recordFileOnRecoveredDrive(s, QStringLiteral("E:/scan.dscn")));
    // Only a letter counts, whatever else is there.
    s.sourceDriveLetter = QStringLiteral(".0");
    // Path and source begin with the same character here, a dot, and a space in the next check.
    // Comparing first characters without testing for a letter would refuse both.
    EXPECT_FALSE(recordFileOnRecoveredDrive(s, QStringLiteral("./scan.dscn")));
    s.sourceDriveLetter = QStringLiteral("  ");
    EXPECT_FALSE(recordFileOnRecoveredDrive(s, QStringLiteral(" scan.dscn")));
}

// The device node of the whole disk that holds `path`, when this system
// has one (not so in some containers).
QString diskNodeHolding(const QString& path) {
    struct stat st;
    // On Linux, major number 0 marks file systems without a block device of their own, such as
    // tmpfs, so there is no disk to look for.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || major(st.st_dev) == 0) return QString();
    // The entry in /sys/dev/block is a link. For device 8:1 it may resolve to a folder ending in
    // sda/sda1; if there is no such entry, the resolved path is empty.
    QString folder = QFileInfo(QStringLiteral("/sys/dev/block/%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev)))
                         .canonicalFilePath();
    if (folder.isEmpty()) return QString();
    // A partition's folder contains a file named partition and lies inside the folder of its disk,
    // so one step up turns sda/sda1 into sda and the node into /dev/sda.
    if (QFile::exists(folder + QStringLiteral("/partition"))) folder = QFileInfo(folder).path();
    const QString node = QStringLiteral("/dev/") + QFileInfo(folder).fileName();
    struct stat n;
    // The kernel may list the disk although /dev has no node for it, as happens in containers,
    // hence the check that the node exists and is a block device.
    if (::stat(QFile::encodeName(node).constData(), &n) != 0 || !S_ISBLK(n.st_mode)) return QString();
    return node;
}

TEST(RecordSave, ARecordOnThePhysicalDriveBeingRecoveredIsRefused) {
    HeadlessSeam seam;
    RecoverySession s(seam);
    addVolumeRow(s, QStringLiteral("恢复的分区1"), 2048, ScanKind::Found);
    const QString folder = testsupport::makeTempDir();
    // An image file as source is no drive: the record may lie beside it.
    s.sourceDrivePath = (folder + QStringLiteral("/disk.img")).toStdString();
    // The image has to exist, so that the check meets a regular file and not just a missing path.
    // The temporary QFile closes it again at once.
    QFile(folder + QStringLiteral("/disk.img")).open(QIODevice::WriteOnly);
    EXPECT_FALSE(recordFileOnRecoveredDrive(s, folder + QStringLiteral("/beside.dscn")));

    const QString node = diskNodeHolding(folder);
    // Leaves the test as skipped. The image file check above has run by then and still counts.
    if (node.isEmpty()) GTEST_SKIP() << "the temporary folder's disk has no device node here";
    s.sourceDrivePath = node.toStdString();  // as if that drive were being recovered
    expectRefused(s, seam, folder + QStringLiteral("/scan.dscn"));
}

}  // namespace
