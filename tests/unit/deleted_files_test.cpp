// The deleted-file detection and the recycle-bin repair end to end: scans of
// real volumes in which ntfs-3g deleted files and folders
// (tests/fixtures/scenarios/deleted-*.sh), compared with what the fixture
// builder wrote and with what The Sleuth Kit's fls finds.

#include "unit/tree_rows.h"
#include "core/headless_seam.h"
#include "core/size_text.h"
#include "tree/columns.h"
#include "recovery/tree_listing.h"
#include "scan/disk_refresh.h"
#include "scan/scan_driver.h"
#include "scan/session.h"
#include "support/test_support.h"


#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTextStream>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

using testsupport::fixtureImage;

namespace {

const QString kDeleted = QStringLiteral("删除过的文件");
const QString kLost = QStringLiteral("丢失路径的目录");
const QString kBin = QStringLiteral("回收站");

struct Row {
    QString record, size, mark;
    bool folder = false;
    QString created, accessed;
};

// One scan of a fixture image's partition row, as a double click on it does.
struct ScannedVolume {
    QString image;
    HeadlessSeam seam;
    std::unique_ptr<RecoverySession> session;
    // By path, names joined with '/'.
    QMultiHash<QString, Row> rows;
    QStringList paths;         // in tree order
    int eventTurns = 0;

    explicit ScannedVolume(const QString& name) : image(fixtureImage(name)) {
        if (image.isEmpty()) return;
        ::setenv("QUORVANE_DISKS", image.toLocal8Bit().constData(), 1);
        session = std::make_unique<RecoverySession>(seam);
        seam.onProcessEvents = [this] { ++eventTurns; };
        refreshDiskList(*session);
        scanDiskRow(*session, 0);
        collect(treetest::rootRow(session->tree), QString());
    }

    void collect(const treetest::Row& parent, const QString& prefix) {
        const int count = parent.rowCount();
        for (int r = 0; r < count; ++r) {
            const treetest::Row item = parent.child(r);
            auto cell = [&](int c) { return item.cell(c); };
            const QString path = prefix.isEmpty() ? item->text() : prefix + QLatin1Char('/') + item->text();
            rows.insert(path, Row{cell(ColRecordNumber), cell(ColSize), cell(ColMark), item->isUserTristate(),
                                 cell(ColCreated), cell(ColAccessed)});
            paths << path;
            collect(item, path);
        }
    }

    int count(const QString& path) const { return static_cast<int>(paths.count(path)); }
    // Paths below `top` whose last name is `name`.
    QStringList named(const QString& name) const {
        QStringList out;
        for (const QString& p : paths)
            if (p.section(QLatin1Char('/'), -1) == name &&
                (p.startsWith(kDeleted + QLatin1Char('/')) || p.startsWith(kLost + QLatin1Char('/'))))
                out << p;
        return out;
    }
};

// The detection shows a folder named like the recycle bin as "回收站"; in
// these volumes a deleted folder named Recycler lies beside the recycle bin
// ($RECYCLE.BIN), and shows its real name in brackets.
QString shownPath(const QString& volumePath) {
    QStringList parts = volumePath.split(QLatin1Char('/'));
    for (QString& part : parts)
        if (part.compare(QLatin1String("$RECYCLE.BIN"), Qt::CaseInsensitive) == 0)
            part = kBin;
        else if (part.toUpper().contains(QLatin1String("RECYCLE")))
            part = kBin + QStringLiteral("（") + part + QStringLiteral("）");
    return kDeleted + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

struct ManifestItem {
    QString path, size, kind, record, note;
};

QList<ManifestItem> manifest(const QString& image) {
    QList<ManifestItem> items;
    QFile f(image + QStringLiteral(".d/manifest.tsv"));
    if (!f.open(QIODevice::ReadOnly)) return items;
    QTextStream in(&f);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QStringList fields = in.readLine().split(QLatin1Char('\t'));
        if (fields.size() < 6 || fields[0].startsWith(QLatin1Char('#'))) continue;
        items.append({fields[0], fields[1], fields[2], fields[3], fields[5]});
    }
    return items;
}

// Each scenario is scanned once for all the tests that look at it.
ScannedVolume* scanned(const QString& scenario) {
    static QHash<QString, ScannedVolume*> volumes;
    ScannedVolume*& v = volumes[scenario];
    if (!v) v = new ScannedVolume(scenario);
    return v;
}

class DeletedPaths : public ::testing::Test {
protected:
    void SetUp() override {
        volume = scanned(QStringLiteral("deleted-paths"));
        ASSERT_TRUE(volume->session) << "the deleted-paths fixture could not be built";
    }
    ScannedVolume* volume = nullptr;
};

// The checks every deleted-file scenario passes: the volume built for them
// (deleted-paths) and the fixture builder's own (deleted, the populated
// volume after deletions).
class DeletedScenario : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        volume = scanned(QString::fromUtf8(GetParam()));
        ASSERT_TRUE(volume->session) << "the " << GetParam() << " fixture could not be built";
    }
    ScannedVolume* volume = nullptr;
};
INSTANTIATE_TEST_SUITE_P(Scenarios, DeletedScenario, ::testing::Values("deleted-paths", "deleted"));

TEST_F(DeletedPaths, TheBranchesFollowTheVolumeRowAndTheStatusTextsComeInOrder) {
    const RecoverySession& s = *volume->session;
    ASSERT_EQ(s.model->rowCount(), 3);
    EXPECT_EQ(treetest::topRow(s.tree, 0).cell(ColMark), QStringLiteral("删"));
    EXPECT_EQ(treetest::topRow(s.tree, 1)->text(), kDeleted);
    EXPECT_EQ(treetest::topRow(s.tree, 2)->text(), kLost);
    for (int row : {1, 2}) {
        EXPECT_EQ(treetest::topRow(s.tree, row).cell(ColPartitionStart), "2048");
        EXPECT_EQ(treetest::topRow(s.tree, row).cell(ColMftStart), treetest::topRow(s.tree, 0).cell(ColMftStart));
        EXPECT_EQ(treetest::topRow(s.tree, row).cell(ColClusterSize), "8");
        EXPECT_EQ(treetest::topRow(s.tree, row).cell(ColFileSystem), "NTFS");
    }
    const QStringList expected{QStringLiteral("正在初始化，请稍等..."), QStringLiteral("加入到目录树中"),
                               QStringLiteral("检测删除文件结束"), QStringLiteral("正在修复文件路径和文件名"),
                               QStringLiteral("修复文件路径和文件名结束"),
                               QStringLiteral("数据重建完毕，请勾选要恢复的数据")};
    const QStringList& history = volume->seam.statusHistory;
    const int first = static_cast<int>(history.indexOf(expected.first()));
    ASSERT_GE(first, 0);
    EXPECT_EQ(history.mid(first), expected);
    EXPECT_GT(volume->eventTurns, 0);
    EXPECT_EQ(s.scan.recordTable.size(), totalCount(s.tree.volumeOf(s.tree.child(kTreeRoot, 0)).mftMap));
}

// Every deleted item the fixture builder logged is at its former path, with
// its record, its size text and the mark "Y". A deleted folder whose record
// went to another item ("reused") is lost: what was in it is under its
// record's number in the lost-path branch.
TEST_P(DeletedScenario, EveryDeletedItemIsAtItsFormerPathOrUnderItsLostFolder) {
    // The helper files the fixture builder wrote and deleted to fragment the
    // populated volume are left out: their records are mostly extension
    // records of other files now.
    QList<ManifestItem> items;
    for (const ManifestItem& m : manifest(volume->image))
        if (m.kind.startsWith(QLatin1String("deleted")) && !m.path.startsWith(QLatin1String(".frag"))) items << m;
    QHash<QString, QString> lostFolders;  // former path -> record
    for (const ManifestItem& m : items)
        if (m.kind == QLatin1String("deleted-dir") && m.note == QLatin1String("reused")) lostFolders.insert(m.path, m.record);

    int checked = 0;
    for (const ManifestItem& m : items) {
        if (m.note == QLatin1String("reused")) continue;  // the record holds another item now
        QString path = shownPath(m.path);
        for (auto it = lostFolders.cbegin(); it != lostFolders.cend(); ++it)
            if (m.path.startsWith(it.key() + QLatin1Char('/')))
                path = kLost + QLatin1Char('/') + it.value() + m.path.mid(it.key().size());
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(volume->rows.contains(path));
        Row row = volume->rows.value(path);
        for (const Row& candidate : volume->rows.values(path))
            if (candidate.record == m.record) row = candidate;
        EXPECT_EQ(row.record, m.record);
        EXPECT_EQ(row.mark, "Y");
        const bool folder = m.kind == QLatin1String("deleted-dir");
        EXPECT_EQ(row.folder, folder);
        EXPECT_EQ(row.size, folder ? QString() : formatByteSize(m.size.toULongLong()));
        ++checked;
    }
    EXPECT_GE(checked, 12);
    ASSERT_FALSE(lostFolders.isEmpty());
    // The placeholders carry nothing but their number.
    for (const QString& record : lostFolders) {
        const Row& row = volume->rows.value(kLost + QLatin1Char('/') + record);
        EXPECT_TRUE(row.folder);
        EXPECT_EQ(row.record, QString());
    }
}

TEST_F(DeletedPaths, LiveFoldersOnTheWayAreMadeOnceAndReusedRecordsStayWhereTheyLive) {
    EXPECT_EQ(volume->count(kDeleted + "/Docs"), 1);
    EXPECT_EQ(volume->count(kDeleted + "/Docs/Old"), 1);
    EXPECT_TRUE(volume->rows.value(kDeleted + "/Docs/Old").folder);
    // The files that took the lost folders' records over (one in a live
    // folder, one in the root) are where they live, not in the branches.
    EXPECT_TRUE(volume->named("new1.txt").isEmpty());
    EXPECT_TRUE(volume->named("new2.txt").isEmpty());
    EXPECT_EQ(volume->named("orphan2.txt").size(), 1);
}

// A file whose $DATA runs went on into extension records and whose name
// ntfs-3g moved into one: it is shown once, by its base record (the one the
// copy follows), with the size of its data.
TEST_F(DeletedPaths, AFileWithAnAttributeListIsShownOnceByItsBaseRecord) {
    QString record;
    for (const ManifestItem& m : manifest(volume->image))
        if (m.path == QLatin1String("Frag/frag-many.bin")) record = m.record;
    ASSERT_FALSE(record.isEmpty());
    EXPECT_EQ(volume->named("frag-many.bin"), QStringList{kDeleted + "/Frag/frag-many.bin"});
    const Row& row = volume->rows.value(kDeleted + "/Frag/frag-many.bin");
    EXPECT_EQ(row.record, record);
    EXPECT_EQ(row.size, formatByteSize(1638400));
}

TEST_F(DeletedPaths, RecycledFilesAreAtTheirFormerPathsWithTheirFormerNames) {
    QHash<QString, QString> records;  // "$R" names -> records
    for (const ManifestItem& m : manifest(volume->image))
        records.insert(m.path.section(QLatin1Char('/'), -1), m.record);

    // Folders of a former path are tri-state; the restored item itself is
    // not, even when it is a folder.
    struct Expected {
        const char* path;
        const char* dataName;
        QString size;
        bool triState;
    };
    const Expected expected[] = {
        // Version 1 and version 2 companions, from one former folder.
        {"Users/user1/Documents/report.docx", "$RAB12CD.docx", formatByteSize(12000), false},
        {"Users/user1/Documents/notes.txt", "$RXY34EF.txt", formatByteSize(3000), false},
        // A recycled folder.
        {"Users/user1/Old Folder", "$RDIR567", QString(), false},
        // The companions of one name in two users' bins.
        {"Users/user1/same.txt", "$RSAME.txt", formatByteSize(40), false},
        {"Users/user2", "$RSAME.txt", QString(), true},
        {"Users/user2/same.txt", "$RSAME.txt", formatByteSize(40), false},
        // A doubled backslash gives a folder without a name.
        {"Temp", "$RDBL.txt", QString(), true},
        {"Temp/", "$RDBL.txt", QString(), true},
        {"Temp//x.txt", "$RDBL.txt", formatByteSize(40), false},
        // A pair that was itself deleted.
        {"Data", "$RDELPR.txt", QString(), true},
        {"Data/deleted pair.txt", "$RDELPR.txt", formatByteSize(3000), false},
    };
    for (const Expected& e : expected) {
        const QString path = kDeleted + QLatin1Char('/') + QString::fromUtf8(e.path);
        SCOPED_TRACE(path.toStdString());
        ASSERT_EQ(volume->count(path), 1);
        const Row& row = volume->rows.value(path);
        EXPECT_EQ(row.record, records.value(QString::fromUtf8(e.dataName)));
        EXPECT_EQ(row.size, e.size);
        EXPECT_EQ(row.mark, "Y");
        EXPECT_EQ(row.folder, e.triState);
    }
    // The restored files joined the folders the detection had made for the
    // deleted draft, which keep their own records.
    EXPECT_EQ(volume->count(kDeleted + "/Users"), 1);
    EXPECT_EQ(volume->rows.value(kDeleted + "/Users/user1/Documents").record,
              records.value(QStringLiteral("Documents")));
    EXPECT_TRUE(volume->rows.contains(kDeleted + "/Users/user1/Documents/old draft.txt"));
    // A data file without companion is shown nowhere under another name.
    for (auto it = volume->rows.cbegin(); it != volume->rows.cend(); ++it)
        if (it.value().record == records.value(QStringLiteral("$RNOPAIR.txt")))
            ADD_FAILURE() << "row for the unpaired data file: " << it.key().toStdString();
    EXPECT_FALSE(volume->session->scan.recycleDataRecords.isEmpty());
    EXPECT_FALSE(volume->session->scan.recycleInfoRecords.isEmpty());
}

// The Sleuth Kit as the measure: every deleted file and folder that fls finds with
// a full path is in the tree at that path, files with their size.
TEST_P(DeletedScenario, EveryDeletedItemFlsListsWithAPathIsInTheTree) {
    const QString fls = QStandardPaths::findExecutable(QStringLiteral("fls"));
    if (fls.isEmpty()) GTEST_SKIP() << "The Sleuth Kit's fls is not installed";
    QProcess p;
    p.start(fls, {"-r", "-d", "-p", "-l", "-o", "2048", volume->image});
    ASSERT_TRUE(p.waitForFinished(120000));
    int checked = 0;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // "-/r * 345-128-2:<TAB>gone.txt<TAB>times x4<TAB>size<TAB>uid<TAB>gid"
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 7) continue;
        const QString meta = fields[0];
        const QString address = meta.section(QLatin1Char(' '), 2).section(QLatin1Char('-'), 0, 0);
        // Names left in index slack without a record, fls's own folder of
        // nameless records, and names whose record was handed out again.
        if (!meta.contains(QLatin1String(" * ")) || address.toLongLong() <= 0 ||
            fields[1].startsWith(QLatin1String("$OrphanFiles")) || meta.contains(QLatin1String("realloc")))
            continue;
        const QString path = shownPath(fields[1]);
        SCOPED_TRACE(line.toStdString());
        ASSERT_TRUE(volume->rows.contains(path));
        if (meta.startsWith(QLatin1String("-/r")) || meta.startsWith(QLatin1String("r/r")))
            EXPECT_EQ(volume->rows.value(path).size, formatByteSize(fields[6].toULongLong()));
        else
            EXPECT_TRUE(volume->rows.value(path).folder);
        ++checked;
    }
    EXPECT_GE(checked, 8);
}

// The creation and last-access times The Sleuth Kit's istat reads from
// record `record`'s $STANDARD_INFORMATION, as the tree shows them (UTC + 8
// hours); empty when istat fails or shows none.
QStringList standardTimesByIstat(const QString& image, const QString& record) {
    QProcess istat;
    istat.start(QStringLiteral("istat"), {QStringLiteral("-z"), QStringLiteral("UTC"), QStringLiteral("-o"),
                                          QStringLiteral("2048"), image, record});
    if (!istat.waitForFinished(30000) || istat.exitCode() != 0) return {};
    const QString out = QString::fromUtf8(istat.readAllStandardOutput());
    const int from = out.indexOf(QLatin1String("$STANDARD_INFORMATION Attribute Values:"));
    const int to = out.indexOf(QLatin1String("$FILE_NAME Attribute Values:"), from);
    if (from < 0) return {};
    const QString section = out.mid(from, to < 0 ? -1 : to - from);
    auto shown = [&](const QString& label) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("\\n") + label + QStringLiteral(":\\t(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)"))
                .match(section);
        if (!m.hasMatch()) return QStringList();
        QDateTime t = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        t.setTimeSpec(Qt::UTC);
        t = t.addSecs(8 * 3600);
        return QStringList{QStringLiteral("%1年%2月%3日").arg(t.date().year()).arg(t.date().month()).arg(t.date().day()),
                           t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))};
    };
    const QStringList created = shown(QStringLiteral("Created"));
    const QStringList accessed = shown(QStringLiteral("Accessed"));
    if (created.isEmpty() || accessed.isEmpty()) return {};
    return {created[0], accessed[1]};
}

// A row of the two branches that stands for a record shows the times of that
// record's $STANDARD_INFORMATION, as istat reads them, in the window and on
// the command line; the folders a recycled file's former path is made of,
// and the lost-path folders named by a number, stand for no record and show
// none.
TEST_P(DeletedScenario, RowsOfRecordsShowTheirStandardInformationTimes) {
    int withTimes = 0;
    for (int i = 0; i < volume->paths.size(); ++i) {
        const QString& path = volume->paths[i];
        if (!path.startsWith(kDeleted + QLatin1Char('/')) && !path.startsWith(kLost + QLatin1Char('/'))) continue;
        for (const Row& row : volume->rows.values(path)) {
            SCOPED_TRACE(path.toStdString());
            // A former path's folders carry the record of the file at its end.
            const bool pathFolder = row.record.isEmpty() ||
                                    (i + 1 < volume->paths.size() && volume->paths[i + 1].startsWith(path + "/") &&
                                     volume->rows.value(volume->paths[i + 1]).record == row.record &&
                                     !path.section(QLatin1Char('/'), -1).contains(QLatin1Char(':')));
            if (pathFolder) {
                EXPECT_TRUE(row.created.isEmpty() && row.accessed.isEmpty()) << row.created.toStdString();
                continue;
            }
            const QStringList want = standardTimesByIstat(volume->image, row.record);
            ASSERT_EQ(want.size(), 2) << "istat read no times of record " << row.record.toStdString();
            EXPECT_EQ(row.created, want[0]);
            EXPECT_EQ(row.accessed, want[1]);
            ++withTimes;
        }
    }
    EXPECT_GE(withTimes, 10);
}

// The rows of a deleted file's named streams show the file's times too.
TEST(DeletedTimes, StreamsOfADeletedFileShowItsTimes) {
    const QString image = fixtureImage(QStringLiteral("windows-features"));
    ASSERT_FALSE(image.isEmpty());
    int status = -1;
    const QByteArray out =
        testsupport::runCli({QStringLiteral("scan"), QStringLiteral("0")}, {QStringLiteral("QUORVANE_DISKS=") + image}, &status);
    ASSERT_EQ(status, 0);
    int streams = 0;
    for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 7 || !fields[0].startsWith(kDeleted + QLatin1Char('/')) ||
            !fields[0].section(QLatin1Char('/'), -1).contains(QLatin1Char(':')))
            continue;
        SCOPED_TRACE(line.toStdString());
        const QStringList want = standardTimesByIstat(image, fields[1]);
        ASSERT_EQ(want.size(), 2);
        EXPECT_EQ(fields[4], want[0]);
        EXPECT_EQ(fields[5], want[1]);
        ++streams;
    }
    EXPECT_GE(streams, 2);
}

// The date filter finds deleted files by their times: on the day they were
// made, and not in days before.
TEST(DeletedTimes, TheDateFilterFindsDeletedFiles) {
    const QString image = fixtureImage(QStringLiteral("deleted"));
    ASSERT_FALSE(image.isEmpty());
    auto scan = [&](const QStringList& filter) {
        int status = -1;
        const QByteArray out = testsupport::runCli(QStringList{QStringLiteral("scan"), QStringLiteral("0")} + filter,
                                                   {QStringLiteral("QUORVANE_DISKS=") + image}, &status);
        EXPECT_EQ(status, 0);
        QStringList paths;
        for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            paths << line.section(QLatin1Char('\t'), 0, 0);
        return paths;
    };
    const QString gone = kDeleted + QStringLiteral("/deleted-root.txt");
    const QString orphan = kLost + QStringLiteral("/529/orphan.txt");
    const QString recycled = kDeleted + QStringLiteral("/Users/Me/gone.txt");
    const QString older = kDeleted + QStringLiteral("/Work/Old report.docx");
    const QStringList day = scan({QStringLiteral("--from"), QStringLiteral("2015-06-05"), QStringLiteral("--to"),
                                  QStringLiteral("2015-06-05")});
    const QStringList before = scan({QStringLiteral("--to"), QStringLiteral("2015-06-04")});
    EXPECT_TRUE(day.contains(gone));
    EXPECT_FALSE(before.contains(gone));
    EXPECT_TRUE(day.filter(QRegularExpression(QStringLiteral("^") + kLost + QStringLiteral("/\\d+/orphan.txt$"))).size() == 1)
        << orphan.toStdString();
    EXPECT_TRUE(day.contains(recycled));
    EXPECT_FALSE(day.contains(older));
    EXPECT_TRUE(before.contains(older));
}

TEST_F(DeletedPaths, TheScanDoesNotWriteToTheImage) {
    const QByteArray before = testsupport::fileSha256(volume->image);
    ScannedVolume again(QStringLiteral("deleted-paths"));
    EXPECT_EQ(testsupport::fileSha256(volume->image), before);
    EXPECT_EQ(again.paths, volume->paths);
}

TEST_F(DeletedPaths, TheCommandLineScanPrintsBothBranches) {
    int status = -1;
    const QByteArray out =
        testsupport::runCli({"scan", "0"}, {"QUORVANE_DISKS=" + volume->image}, &status);
    ASSERT_EQ(status, 0);
    const QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(kDeleted + "/gone.txt\t" + volume->rows.value(kDeleted + "/gone.txt").record + "\t" +
                               formatByteSize(3000) + "\tY\t2015年6月2日\t2015/06/02 07:30:00\t完好"));
    EXPECT_TRUE(lines.filter(QRegularExpression("^" + kLost + "/\\d+/orphan1.txt\t")).size() == 1);
}

// What the branches are for: copying a deleted or recycled file gives its
// bytes under the name it had. A deleted "$R" file shown in the bin's folder
// takes its former name from the companions the detection collected.
TEST_F(DeletedPaths, CopiedDeletedAndRecycledFilesKeepTheirBytesAndFormerNames) {
    const QString bin = kDeleted + "/" + kBin + "/S-1-5-21-1004336348-1177238915-682003330-1001/";
    const QString dest = testsupport::makeTempDir();
    int status = -1;
    const QByteArray out = testsupport::runCli(
        {"copy", "0", dest, kDeleted + "/Docs/Old/b.txt", kDeleted + "/Users/user1/Documents/report.docx",
         bin + "$RDELPR.txt", kDeleted + "/Frag/frag-many.bin"},
        {"QUORVANE_DISKS=" + volume->image}, &status);
    ASSERT_EQ(status, 0) << out.toStdString();
    const QString host = volume->image + ".d/.host/";
    const struct {
        QString written, source;
    } files[] = {
        {kDeleted + "/Docs/Old/b.txt", "bin-12000"},
        {kDeleted + "/Users/user1/Documents/report.docx", "bin-12000"},
        {bin + "deleted pair.txt", "text-3000"},
        {kDeleted + "/Frag/frag-many.bin", "frag"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.written.toStdString());
        EXPECT_EQ(testsupport::fileSha256(dest + "/" + f.written), testsupport::fileSha256(host + f.source));
    }
}

// Parent references patched after the deletion (tests/fixtures/scenarios/
// deleted-damaged.sh): a cycle, a record that is its own parent, a parent
// far past the MFT, and an attribute list naming a record past the MFT.
TEST(DeletedDamaged, BrokenReferencesEndUnderTheLostBranchAndTheRestGoesOn) {
    ScannedVolume volume(QStringLiteral("deleted-damaged"));
    ASSERT_TRUE(volume.session);
    QHash<QString, QString> records;
    for (const ManifestItem& m : manifest(volume.image)) records.insert(m.path, m.record);

    struct Expected {
        QString path;
        QString record;
    };
    const Expected expected[] = {
        // CycA and CycB name each other: the walk from f.txt goes round once
        // and the chain hangs under the lost branch with all its names.
        {kLost + "/CycB", records["CycA/CycB"]},
        {kLost + "/CycB/CycA", records["CycA"]},
        {kLost + "/CycB/f.txt", records["CycA/CycB/f.txt"]},
        {kLost + "/" + records["self.txt"] + "/self.txt", records["self.txt"]},
        {kLost + "/4294967040/far.txt", records["far.txt"]},
        {kDeleted + "/kept.txt", records["kept.txt"]},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path.toStdString());
        ASSERT_TRUE(volume.rows.contains(e.path));
        EXPECT_EQ(volume.rows.value(e.path).record, e.record);
    }
    // The name of md.bin lies in a record past the table: it gets no row.
    EXPECT_TRUE(volume.named("md.bin").isEmpty());
}

// The fixture builder's cycle: "Projects Gone" and its subfolder "sub" name
// each other as parent. The walk goes round once; both folders and the
// files below them end under the lost branch, the other deletions as usual.
TEST(DeletedCycle, FoldersNamingEachOtherEndUnderTheLostBranch) {
    ScannedVolume* volume = scanned(QStringLiteral("deleted-cycle"));
    ASSERT_TRUE(volume->session);
    for (const char* name : {"Projects Gone", "sub", "plan.doc", "notes.txt", "data.bin"}) {
        const QStringList paths = volume->named(QString::fromUtf8(name));
        ASSERT_EQ(paths.size(), 1) << name;
        EXPECT_TRUE(paths.first().startsWith(kLost + QLatin1Char('/'))) << paths.first().toStdString();
    }
    EXPECT_TRUE(volume->rows.contains(kDeleted + "/deleted-root.txt"));
}

}  // namespace
