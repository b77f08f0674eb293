// The state of deleted files on a real volume (the deleted-reuse fixture):
// one whose clusters a later file took wholly, one partly, one whose
// clusters stayed free and a resident one; the states checked against the
// volume's bitmap as The Sleuth Kit reads it, printed by the command line,
// found by its filters (also after a scan record), and a copy of a file
// that is not intact reported as possibly holding another file's bytes.

#include "copy_support.h"

#include "recovery/tree_listing.h"
#include "scan/file_state.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace copytest;

namespace {

// Asked from the program, not spelled out here, so every path built below follows the name the
// tree gives the branch.
const QString kDeleted = deletedFilesBranchName();

QString image() {
    // Resolved once per process; every test works on the same fixture. Each test asserts that the
    // path is not empty before using it.
    static const QString path = testsupport::fixtureImage(QStringLiteral("deleted-reuse"));
    return path;
}

// Runs the program with the fixture as its disk list, handed over through the environment, so the
// "0" in the callers' arguments picks it. The exit status and the error stream come back through
// the optional pointers.
QStringList cliLines(const QStringList& arguments, int* status = nullptr, QByteArray* errors = nullptr) {
    const QByteArray out = testsupport::runCli(arguments, {"QUORVANE_DISKS=" + image()}, status, errors);
    QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
    // Output that ends in a newline splits into one extra empty piece: "a\nb\n" gives three.
    // Dropping it keeps line counts exact, and turns no output at all into an empty list, which
    // the tests of failing commands rely on.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

TEST(DeletedFileState, EachDeletedFileShowsWhetherItsClustersAreStillFree) {
    ASSERT_FALSE(image().isEmpty());
    Scanned scan(image());
    const struct {
        const char* path;
        const char* state;
    } cases[] = {
        {"Reuse/whole.bin", "已覆盖"},  // new-whole.bin took all 10 clusters
        {"Reuse/partly.bin", "部分覆盖"},  // new-partly.bin took 4 of 10
        {"Reuse/kept.bin", "完好"},
        {"Reuse/tiny.txt", "完好"},  // resident: the record holds it
        {"Spare/s7", "完好"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const scantest::Row row = scan.row(kDeleted + QLatin1Char('/') + QString::fromUtf8(c.path));
        ASSERT_TRUE(row);
        // Compares the text of the cell a user sees, so the state and its wording are both
        // covered.
        EXPECT_EQ(scantest::cell(row, ColState), QString::fromUtf8(c.state));
        EXPECT_TRUE(row.node().has(TreeNode::Deleted));
    }
    // Live files and every folder show no state.
    const scantest::Row live = scan.row(scan.volume().text() + QStringLiteral("/new-whole.bin"));
    ASSERT_TRUE(live);
    EXPECT_EQ(scantest::cell(live, ColState), QString());
    EXPECT_EQ(scantest::cell(scan.row(kDeleted + QStringLiteral("/Reuse")), ColState), QString());
}

// Runs judged against the volume's real bitmap: the clusters of the file
// left alone, of the one taken over, holes, runs whose place is not known,
// runs outside the volume.
TEST(DeletedFileState, RunsAreJudgedClusterByClusterAgainstTheBitmap) {
    ASSERT_FALSE(image().isEmpty());
    Scanned scan(image());
    const Volume volume = scantest::volumeOf(scan.s);
    ClusterBitmap& bitmap = scan.s.clusterBitmap(volume);
    // Everything below is judged through this bitmap, so the test stops here if it could not be
    // loaded.
    ASSERT_TRUE(bitmap.usable());
    // 16 MiB in 4 KiB clusters; the bitmap is kept in whole 8-byte words.
    EXPECT_GE(bitmap.clusters(), 4096u);
    // An 8-byte word holds 64 clusters, so rounding 4096 up to whole words adds at most 63.
    EXPECT_LT(bitmap.clusters(), 4096u + 64);
    // Reads the file's record again by the number its tree row keeps and decodes the runs from the
    // fixed-up view of it. A missing row short-circuits before it is dereferenced. A lambda that
    // returns a value can't use ASSERT, so the callers check that the runs are not empty.
    const auto runsOf = [&](const char* path) {
        MftRecord record;
        const scantest::Row row = scan.row(kDeleted + QStringLiteral("/Reuse/") + QString::fromLatin1(path));
        EXPECT_TRUE(row && volume.readRecord(row.node().record(), record));
        return volume.fileRuns(FixedUpView::record(record.view()));
    };
    const RunList kept = runsOf("kept.bin");
    const RunList whole = runsOf("whole.bin");
    ASSERT_FALSE(kept.isEmpty());
    ASSERT_FALSE(whole.isEmpty());
    // A run is a start sector, a length in clusters and a sparse flag. With the flag set the start
    // of 0 must not be judged as a place: without it, this run would lie before the partition.
    const DataRun hole{0, 16, true};
    const DataRun unlocated{kUnlocatedSector, 2, false};
    const std::int64_t perCluster = volume.sectorsPerCluster();
    // Run starts are sectors of the whole disk, so a cluster number is multiplied by the sectors
    // per cluster and added to the partition's start. With a start of 2048, 8 sectors per cluster
    // and 4096 clusters, the run begins at 2048 + 4106 * 8 = 34896.
    const DataRun pastTheEnd{volume.partitionStart() + static_cast<std::int64_t>(bitmap.clusters() + 10) * perCluster, 3,
                             false};
    // One cluster below the partition's start, which would be cluster -1. It has to count as taken
    // and not be looked up in the bitmap.
    const DataRun beforeTheVolume{volume.partitionStart() - perCluster, 1, false};
    // The cases fix how mixed runs combine. Holes count for nothing, and clusters outside the
    // volume count as taken. An unlocated run rules out Intact, as its clusters may be taken, and
    // rules out Overwritten, as they may be free; one cluster known to be taken beside it is
    // enough for PartlyOverwritten.
    const struct {
        const char* name;
        RunList runs;
        FileState state;
    } cases[] = {
        {"clusters still free", kept, FileState::Intact},
        {"no clusters at all", {}, FileState::Intact},
        {"free clusters and a hole", kept + RunList{hole}, FileState::Intact},
        {"clusters another file took", whole, FileState::Overwritten},
        {"some of each", kept + whole, FileState::PartlyOverwritten},
        {"free clusters and some whose place is not known", kept + RunList{unlocated}, FileState::Unknown},
        {"taken clusters and some whose place is not known", whole + RunList{unlocated},
         FileState::PartlyOverwritten},
        {"clusters past the volume's end", RunList{pastTheEnd}, FileState::Overwritten},
        {"a run before the volume", kept + RunList{beforeTheVolume}, FileState::PartlyOverwritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The partition's start and the sectors per cluster are passed in because the runs hold
        // disk sectors while the bitmap is indexed by cluster.
        EXPECT_EQ(stateOfRuns(bitmap, volume.partitionStart(), volume.sectorsPerCluster(), c.runs), c.state);
    }
}

// The clusters of a deleted file as istat lists them, and whether blkstat
// calls each allocated: the bitmap as another program reads it.
QString sleuthKitState(const QString& record) {
    QProcess istat;
    // The image is a whole disk, so both tools need the volume's start, in sectors, through -o.
    istat.start(QStringLiteral("istat"), {"-o", "2048", image(), record});
    istat.waitForFinished(60000);
    const QStringList lines = QString::fromUtf8(istat.readAllStandardOutput()).split(QLatin1Char('\n'));
    QStringList clusters;
    bool inData = false;
    for (const QString& line : lines) {
        // Each attribute begins with a "Type: " line, which switches collecting on for
        // non-resident $DATA and off for anything else. The lines that follow it hold the cluster
        // numbers, separated by spaces. A resident file such as tiny.txt therefore gives no
        // clusters.
        if (line.startsWith(QLatin1String("Type: "))) {
            inData = line.startsWith(QLatin1String("Type: $DATA")) && line.contains(QLatin1String("Non-Resident"));
            continue;
        }
        if (inData) clusters << line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    int used = 0;
    for (const QString& cluster : clusters) {
        QProcess blkstat;
        blkstat.start(QStringLiteral("blkstat"), {"-o", "2048", image(), cluster});
        blkstat.waitForFinished(60000);
        const QString said = QString::fromUtf8(blkstat.readAllStandardOutput());
        // The negative wording is searched for because "Allocated" alone would match both answers.
        if (!said.contains(QLatin1String("Not Allocated"))) ++used;
    }
    // Zero is tested first: for a file without clusters, used == clusters.size() holds too, as 0
    // == 0, and would call it overwritten. With 4 of 10 clusters used, as for partly.bin, the last
    // line gives the partial state.
    if (used == 0) return QStringLiteral("完好");
    return used == clusters.size() ? QStringLiteral("已覆盖") : QStringLiteral("部分覆盖");
}

TEST(DeletedFileState, TheStatesAgreeWithTheBitmapAsTheSleuthKitReadsIt) {
    if (QStandardPaths::findExecutable(QStringLiteral("istat")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("blkstat")).isEmpty())
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    ASSERT_FALSE(image().isEmpty());
    Scanned scan(image());
    int checked = 0;
    QSet<QString> seen;
    // Walks the nodes by id instead of by path, so deleted entries are met wherever they hang in
    // the tree.
    for (NodeId id = 1; id < scan.s.tree.nodeCount(); ++id) {
        const TreeNode& node = scan.s.tree.node(id);
        if (!node.has(TreeNode::Deleted)) continue;
        SCOPED_TRACE(node.name.toStdString());
        const QString state = fileStateText(node.state);
        // The MFT record number is what ties a tree node to the entry istat reads.
        EXPECT_EQ(state, sleuthKitState(QString::number(node.record())));
        seen << state;
        ++checked;
    }
    // Guards against a loop that passes because it compared little or nothing; the set below also
    // demands that all three states turned up and no other.
    EXPECT_GE(checked, 10);
    EXPECT_EQ(seen, (QSet<QString>{QStringLiteral("完好"), QStringLiteral("部分覆盖"), QStringLiteral("已覆盖")}));
}

TEST(DeletedFileState, TheCommandLinePrintsTheStateAsASeventhField) {
    ASSERT_FALSE(image().isEmpty());
    int status = -1;
    const QStringList lines = cliLines({"scan", "0"}, &status);
    ASSERT_EQ(status, 0);
    // Six tabs make seven fields, also on rows whose state is empty.
    for (const QString& line : lines) EXPECT_EQ(line.count(QLatin1Char('\t')), 6) << line.toStdString();
    const auto lineOf = [&](const QString& path) {
        // The anchor and the closing tab make the path match as a whole, so "/Reuse" does not also
        // find "/Reuse/whole.bin"; escaping keeps the dots literal.
        const QStringList found = lines.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(path) + QLatin1Char('\t')));
        // No match or several give an empty string, which fails the endsWith checks below.
        return found.size() == 1 ? found.first() : QString();
    };
    EXPECT_TRUE(lineOf(kDeleted + QStringLiteral("/Reuse/whole.bin")).endsWith(QStringLiteral("\t已覆盖")));
    EXPECT_TRUE(lineOf(kDeleted + QStringLiteral("/Reuse/partly.bin")).endsWith(QStringLiteral("\t部分覆盖")));
    EXPECT_TRUE(lineOf(kDeleted + QStringLiteral("/Reuse/kept.bin")).endsWith(QStringLiteral("\t完好")));
    EXPECT_TRUE(lineOf(kDeleted + QStringLiteral("/Reuse")).endsWith(QLatin1Char('\t')));
    // A tab right at the end of the line means an empty state, as a live file must have.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("/new-whole\\.bin\t.*\t$"))).size(), 1);
}

TEST(DeletedFileState, TheFiltersOfScanAndOfARecordLoadPrintTheMatchesWithTheirFolders) {
    ASSERT_FALSE(image().isEmpty());
    // Saved once, then loaded again under each set of options below.
    const QString record = testsupport::makeTempDir() + QStringLiteral("/reuse.dscn");
    int status = -1;
    cliLines({"record", "save", "0", record}, &status);
    ASSERT_EQ(status, 0);
    // The paths are compared as a list, so their order counts, and the folders above a match are
    // expected too. The cases also show that names match regardless of case, that a name without
    // wildcards matches a part, and that size and day limits are inclusive: kept.bin, 10 clusters
    // of 4 KiB, passes 40K as both minimum and maximum.
    const struct {
        QStringList options;
        QStringList paths;
    } cases[] = {
        {{"--deleted", "--name", "*.BIN"},
         {kDeleted, kDeleted + "/Reuse", kDeleted + "/Reuse/whole.bin", kDeleted + "/Reuse/partly.bin",
          kDeleted + "/Reuse/kept.bin"}},
        {{"--intact", "--type", "文档"}, {kDeleted, kDeleted + "/Reuse", kDeleted + "/Reuse/tiny.txt"}},
        {{"--intact", "--min-size", "40K", "--max-size", "40K"},
         {kDeleted, kDeleted + "/Reuse", kDeleted + "/Reuse/kept.bin"}},
        // Days as the tree shows them: 2021-03-04 13:06 at UTC + 8.
        {{"--name", "new-", "--from", "2021-03-04", "--to", "2021-03-04"},
         {"Reuse", "Reuse/new-partly.bin", "Reuse/new-whole.bin"}},
        // The records of s0 and s1 hold the new files; the live folder's index
        // still names s7, whose record is deleted.
        {{"--name", "s?", "--deleted"},
         {"Reuse", "Reuse/Spare", "Reuse/Spare/s7", kDeleted, kDeleted + "/Spare", kDeleted + "/Spare/s2",
          kDeleted + "/Spare/s3", kDeleted + "/Spare/s4", kDeleted + "/Spare/s5", kDeleted + "/Spare/s6",
          kDeleted + "/Spare/s7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.join(QLatin1Char(' ')).toStdString());
        const QStringList scanned = cliLines(QStringList{"scan", "0"} + c.options, &status);
        EXPECT_EQ(status, 0);
        QStringList paths;
        for (const QString& line : scanned) paths << line.section(QLatin1Char('\t'), 0, 0);
        EXPECT_EQ(paths, c.paths);
        // Whole lines are compared, not just paths, so a loaded record must give back every field
        // of the scan, states included.
        EXPECT_EQ(cliLines(QStringList{"record", "load", record} + c.options, &status), scanned);
        EXPECT_EQ(status, 0);
    }
    // A filter that finds nothing says so, and a bad value is refused.
    QByteArray errors;
    EXPECT_TRUE(cliLines({"scan", "0", "--name", "no such file"}, &status, &errors).isEmpty());
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(errors.contains("no file matches")) << errors.toStdString();
    // The new files are dated 2021-03-04, so an upper limit one day earlier leaves nothing.
    EXPECT_TRUE(cliLines({"scan", "0", "--name", "new-", "--to", "2021-03-03"}, &status).isEmpty());
    EXPECT_EQ(status, 3);
    // An unknown type, an unreadable date, an unreadable size and an option without its value must
    // all end with 64, distinct from the 3 of a valid filter that matches nothing.
    for (const QStringList& bad : {QStringList{"--type", "video"}, QStringList{"--from", "4 March"},
                                   QStringList{"--min-size", "lots"}, QStringList{"--name"}}) {
        EXPECT_TRUE(cliLines(QStringList{"scan", "0"} + bad, &status, &errors).isEmpty());
        EXPECT_EQ(status, 64) << bad.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(DeletedFileState, ACopyOfAFileThatIsNotIntactIsReportedAsPossiblyAnotherFilesBytes) {
    ASSERT_FALSE(image().isEmpty());
    const QString out = scratchDir();
    int status = -1;
    QByteArray errors;
    const QStringList written = cliLines({"copy", "0", out, "--deleted", "--name", "*.bin"}, &status, &errors);
    // All three files are written, yet the status is 2 and not 0, because two of them are not
    // intact.
    EXPECT_EQ(status, 2) << errors.toStdString();
    const QString folder = out + QLatin1Char('/') + kDeleted + QStringLiteral("/Reuse/");
    EXPECT_EQ(written.size(), 3);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("tiny.txt")));
    // What the note warns of: the copy holds the later file's bytes.
    const QString mirror = image() + QStringLiteral(".d/");
    // All 10 clusters of whole.bin now belong to new-whole.bin, so following the old runs yields
    // the new file's content. Comparing inside EXPECT_TRUE keeps a failure from printing both
    // files' bytes.
    EXPECT_TRUE(fileBytes(folder + QStringLiteral("whole.bin")) == fileBytes(mirror + QStringLiteral("new-whole.bin")));
    EXPECT_TRUE(fileBytes(folder + QStringLiteral("kept.bin")) == fileBytes(mirror + QStringLiteral("Reuse/kept.bin")));
    const QString report = QString::fromUtf8(fileBytes(out + QStringLiteral("/恢复报告.txt")));
    // Path and note are matched as one string across the line break, which proves that the note
    // stands under the right file.
    EXPECT_TRUE(report.contains(QStringLiteral("Reuse/whole.bin\n    文件已删除，它的簇已全部被其他文件占用（已覆盖）")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Reuse/partly.bin\n    文件已删除，它的一部分簇已被其他文件占用（部分覆盖）")));
    // An intact file gets no entry, so the report names only copies that need a warning.
    EXPECT_FALSE(report.contains(QStringLiteral("kept.bin")));
    EXPECT_TRUE(errors.contains("whole.bin"));
}

}  // namespace
