// quorvane-cli end to end on a drive with bad sectors: the `populated`
// volume served by a FailingDrive, each command beside the same image read
// sound. What a scan or a copy loses must be exactly what the bad sectors
// hold, the command must say how many sectors it could not read (exit
// status 2), no bad sector may be read more often than the retries allow,
// and the image itself is never written.
//
// Where things lie in the image (the MFT's clusters, a folder's INDX blocks,
// a file's clusters) comes from The Sleuth Kit, not from the engine under
// test.

#include "copy_support.h"
#include "recovery/copy_out.h"
#include "support/failing_drive.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <algorithm>
#include <map>
#include <set>

using copytest::fileBytes;
using copytest::filesBelow;
using scantest::ManifestEntry;
using testsupport::FailingDrive;

namespace {

constexpr std::uint64_t kPartition = 2048;  // the scenario's partition start, in sectors
constexpr std::uint64_t kSector = 512;
const QString kVolume = QStringLiteral("Populated");
const QString kTarget = QStringLiteral("Sizes/big-5MiB.bin");

QStringList linesOf(const QByteArray& text) {
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QStringList sorted(QStringList lines) {
    lines.sort();
    return lines;
}

// Two listings hold the same lines, order aside; else the lines one has
// and the other lacks (not the whole listings).
::testing::AssertionResult sameLines(const QStringList& got, const QStringList& want) {
    std::multiset<QString> missing(want.begin(), want.end());
    QStringList extra;
    for (const QString& line : got) {
        const auto it = missing.find(line);
        if (it == missing.end()) extra << line;
        else missing.erase(it);
    }
    if (missing.empty() && extra.isEmpty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << missing.size() << " lines missing, " << extra.size() << " lines more than wanted";
    int shown = 0;
    for (const QString& line : missing)
        if (shown++ < 12) failure << "\n  missing: " << line.toStdString();
    for (const QString& line : extra)
        if (shown++ < 24) failure << "\n  more:    " << line.toStdString();
    return failure;
}

QString unreadableLine(std::uint64_t sectors) {
    return QStringLiteral("quorvane-cli: %1 sectors could not be read; zeros stand in their place").arg(sectors);
}

// A tree row's path with its top-level name (the volume row's) replaced.
QString underTop(const QString& line, const QString& top) {
    const int end = std::min(line.indexOf(QLatin1Char('/')) < 0 ? line.size() : line.indexOf(QLatin1Char('/')),
                             line.indexOf(QLatin1Char('\t')) < 0 ? line.size() : line.indexOf(QLatin1Char('\t')));
    return top + line.mid(end);
}

QByteArray sleuthKit(const char* program, const QStringList& arguments) {
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(program));
    if (found.isEmpty()) {
        ADD_FAILURE() << program << " (sleuthkit) is not installed";
        return QByteArray();
    }
    QProcess p;
    p.start(found, arguments);
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        ADD_FAILURE() << program << " " << arguments.join(QLatin1Char(' ')).toStdString() << " failed: "
                      << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// The clusters istat lists for the first attribute of `record` whose
// "Type:" line starts with `attribute` (e.g. "$DATA (128-"), in file order,
// as many as its size takes (istat may list one more).
std::vector<std::uint64_t> clustersOf(const QString& image, std::int64_t record, const QString& attribute,
                                      std::uint64_t clusterBytes) {
    std::vector<std::uint64_t> clusters;
    bool inside = false;
    std::uint64_t size = 0;
    const QByteArray text =
        sleuthKit("istat", {QStringLiteral("-o"), QString::number(kPartition), image, QString::number(record)});
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Type: "))) {
            if (inside) break;
            inside = line.mid(6).startsWith(attribute);
            const int at = line.indexOf(QLatin1String("size: "));
            if (inside && at >= 0) size = line.mid(at + 6).section(QLatin1Char(' '), 0, 0).toULongLong();
            continue;
        }
        if (!inside) continue;
        if (line.trimmed().isEmpty()) break;
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            clusters.push_back(word.toULongLong());
    }
    clusters.resize(std::min<std::size_t>(clusters.size(), (size + clusterBytes - 1) / clusterBytes));
    return clusters;
}

std::uint64_t fsstatNumber(const QByteArray& fsstat, const QString& label) {
    for (const QString& line : QString::fromUtf8(fsstat).split(QLatin1Char('\n')))
        if (line.startsWith(label))
            return line.mid(label.size()).trimmed().section(QLatin1Char(' '), 0, 0).toULongLong();
    ADD_FAILURE() << "fsstat does not say " << label.toStdString();
    return 0;
}

using Sectors = std::set<std::uint64_t>;

std::vector<FailingDrive::Sectors> asRanges(const Sectors& sectors) {
    std::vector<FailingDrive::Sectors> ranges;
    for (std::uint64_t s : sectors) {
        if (!ranges.empty() && ranges.back().last + 1 == s) ranges.back().last = s;
        else ranges.push_back({s, s});
    }
    return ranges;
}

// What one command did through the failing drive.
struct Outcome {
    int status = -1;
    QStringList lines;
    QByteArray errors;
    std::map<std::uint64_t, int> reads;  // per sector, over the whole command
};

class FailingDriveScan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        image = new QString(testsupport::fixtureImage(QStringLiteral("populated")));
        if (image->isEmpty()) return;
        digest = new QByteArray(testsupport::fileSha256(*image));
        manifest = new QVector<ManifestEntry>(scantest::readManifest(*image));

        const QByteArray fsstat = sleuthKit("fsstat", {QStringLiteral("-o"), QString::number(kPartition), *image});
        clusterSectors = fsstatNumber(fsstat, QStringLiteral("Cluster Size:")) / kSector;
        recordBytes = fsstatNumber(fsstat, QStringLiteral("Size of MFT Entries:"));
        indexBytes = fsstatNumber(fsstat, QStringLiteral("Size of Index Records:"));
        mftClusters = new std::vector<std::uint64_t>(clustersOf(0, QStringLiteral("$DATA (128-")));

        // The same image read directly: what every case is measured against.
        int status = -1;
        sound = new QStringList(linesOf(testsupport::runCli(
            {QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, {disksAt(*image)}, &status)));
        EXPECT_EQ(status, 0) << "the sound scan";
        soundCopy = new QString(copytest::scratchDir());
        testsupport::runCli({QStringLiteral("copy"), QStringLiteral("0"), *soundCopy}, {disksAt(*image)}, &status);
        EXPECT_EQ(status, 0) << "the sound copy";
    }
    static void TearDownTestSuite() {
        delete image;
        delete digest;
        delete manifest;
        delete mftClusters;
        delete sound;
        delete soundCopy;
        image = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(image, nullptr);
        ASSERT_FALSE(image->isEmpty());
        ASSERT_EQ(clusterSectors, 8u);
        ASSERT_FALSE(mftClusters->empty());
        ASSERT_GT(sound->size(), 500);
    }
    void TearDown() override {
        if (image && !image->isEmpty()) {
            EXPECT_EQ(testsupport::fileSha256(*image), *digest) << "the image was written to";
        }
    }

    static QString disksAt(const QString& path) { return QStringLiteral("QUORVANE_DISKS=") + path; }

    static std::int64_t recordOf(const QString& path) {
        for (const ManifestEntry& e : *manifest)
            if (e.path == path && scantest::isLive(e)) return e.record;
        ADD_FAILURE() << "no " << path.toStdString() << " in the manifest";
        return -1;
    }

    static std::uint64_t clusterSector(std::uint64_t cluster) { return kPartition + cluster * clusterSectors; }

    static std::vector<std::uint64_t> clustersOf(std::int64_t record, const QString& attribute) {
        return ::clustersOf(*image, record, attribute, clusterSectors * kSector);
    }

    // The image sectors of MFT record `record`.
    static Sectors recordSectors(std::int64_t record) {
        Sectors sectors;
        for (std::uint64_t byte = record * recordBytes; byte < (record + 1) * recordBytes; byte += kSector) {
            const std::uint64_t cluster = byte / (clusterSectors * kSector);
            if (cluster >= mftClusters->size()) {
                ADD_FAILURE() << "record " << record << " is past the MFT";
                break;
            }
            sectors.insert(clusterSector(mftClusters->at(cluster)) + byte / kSector % clusterSectors);
        }
        return sectors;
    }

    // The image sector of an INDX block of `folder` (a record) whose in-use
    // entries hold `child`'s name: making it bad must lose that child from
    // the index.
    static std::uint64_t indexSectorNaming(std::int64_t folder, const QString& child) {
        const std::vector<std::uint64_t> clusters = clustersOf(folder, QStringLiteral("$INDEX_ALLOCATION (160-"));
        const std::uint64_t perBlock = indexBytes / (clusterSectors * kSector);
        QFile file(*image);
        if (!file.open(QIODevice::ReadOnly) || perBlock != 1) {
            ADD_FAILURE() << "cannot look through the index blocks of record " << folder;
            return 0;
        }
        const QByteArray name(reinterpret_cast<const char*>(child.utf16()), child.size() * 2);
        for (std::uint64_t cluster : clusters) {
            file.seek(static_cast<qint64>(clusterSector(cluster) * kSector));
            const QByteArray block = file.read(static_cast<qint64>(indexBytes));
            if (!block.startsWith("INDX")) continue;
            // The node header at 0x18: entries' offset, then the bytes in use.
            const auto used = 0x18 + qFromLittleEndian<quint32>(block.constData() + 0x1C);
            const int at = block.indexOf(name);
            if (at >= 0 && static_cast<quint32>(at) < used) return clusterSector(cluster) + at / kSector;
        }
        ADD_FAILURE() << "no index block of record " << folder << " names " << child.toStdString();
        return 0;
    }

    // Bad sectors in five records of files: the first half of one, the
    // second half of another, both of a third, and one stretch over two
    // records side by side. `expected` is the sound scan without the rows
    // of the records those sectors take, worked out from the sectors alone.
    struct MftDamage {
        Sectors bad;
        QStringList expected;
    };
    static void damageMft(MftDamage& d) {
        const QString many = QStringLiteral("Many/A rather long file name for the index blocks %1.txt");
        const std::int64_t first = recordOf(QStringLiteral("Docs/readme.txt"));
        const std::int64_t second = recordOf(QStringLiteral("Sizes/exact-8192.bin"));
        const std::int64_t whole = recordOf(QStringLiteral("文档/报告.txt"));
        const std::int64_t before = recordOf(many.arg(100));
        const std::int64_t after = recordOf(many.arg(101));
        ASSERT_EQ(after, before + 1);
        ASSERT_EQ(*recordSectors(after).begin(), *recordSectors(before).rbegin() + 1) << "not one stretch of the MFT";
        d.bad.insert(*recordSectors(first).begin());
        d.bad.insert(*recordSectors(second).rbegin());
        for (std::uint64_t s : recordSectors(whole)) d.bad.insert(s);
        d.bad.insert(*recordSectors(before).rbegin());
        d.bad.insert(*recordSectors(after).begin());

        std::set<QString> lost;
        const auto records = static_cast<std::int64_t>(mftClusters->size() * clusterSectors * kSector / recordBytes);
        for (std::int64_t r = 0; r < records; ++r)
            for (std::uint64_t s : recordSectors(r))
                if (d.bad.count(s)) lost.insert(QString::number(r));
        ASSERT_EQ(lost.size(), 5u);
        for (const QString& line : *sound)
            if (!lost.count(line.section(QLatin1Char('\t'), 1, 1))) d.expected << line;
        ASSERT_EQ(d.expected.size(), sound->size() - 5);
    }

    // Bad sectors in the clusters of kTarget: its second sector, ten across
    // a cluster's end, and the last one, of which the file holds 77 bytes.
    // `holed` is the file with zeros in their bytes, `ranges` those bytes as
    // the copy report names them.
    struct FileDamage {
        Sectors bad;
        QByteArray holed;
        QString ranges;
    };
    static void damageFile(FileDamage& d) {
        const std::vector<std::uint64_t> clusters = clustersOf(recordOf(kTarget), QStringLiteral("$DATA (128-"));
        std::uint64_t size = 0;
        for (const ManifestEntry& e : *manifest)
            if (e.path == kTarget) size = e.size;
        ASSERT_EQ(size, 5242957u);  // 77 bytes into its last cluster
        ASSERT_EQ(clusters.size(), (size + clusterSectors * kSector - 1) / (clusterSectors * kSector));
        Sectors fileSectors{1, size / kSector};
        for (std::uint64_t s = 4000; s < 4010; ++s) fileSectors.insert(s);
        for (std::uint64_t s : fileSectors)
            d.bad.insert(clusterSector(clusters.at(s / clusterSectors)) + s % clusterSectors);
        d.ranges = QStringLiteral("字节 512–1023、2048000–2053119、5242880–5242956");

        d.holed = fileBytes(*soundCopy + QLatin1Char('/') + kVolume + QLatin1Char('/') + kTarget);
        ASSERT_EQ(d.holed, fileBytes(copytest::mirror(*image) + kTarget)) << "the sound copy";
        for (std::uint64_t s : fileSectors)
            for (std::uint64_t b = s * kSector; b < std::min((s + 1) * kSector, size); ++b)
                d.holed[static_cast<int>(b)] = '\0';
    }

    // The copy in `out` is the sound copy but for kTarget, which is `holed`,
    // and the report that names it with exactly its unreadable bytes.
    static void expectCopyWithHoles(const FileDamage& d, const QString& out) {
        // Each copy leaves its report; the sound copy's names no problem.
        QStringList soundFiles = filesBelow(*soundCopy);
        ASSERT_EQ(soundFiles.removeAll(copyReportName()), 1);
        ASSERT_GT(soundFiles.size(), 480);
        EXPECT_EQ(filesBelow(out), sorted(soundFiles + QStringList{copyReportName()}));
        const QString target = kVolume + QLatin1Char('/') + kTarget;
        for (const QString& file : soundFiles) {
            if (file == target) continue;
            EXPECT_TRUE(fileBytes(out + QLatin1Char('/') + file) == fileBytes(*soundCopy + QLatin1Char('/') + file))
                << file.toStdString();
        }
        const QByteArray got = fileBytes(out + QLatin1Char('/') + target);
        EXPECT_EQ(got.size(), d.holed.size());
        EXPECT_TRUE(got == d.holed) << "zeros where the bad sectors are, and only there";

        const QString report = QString::fromUtf8(fileBytes(out + QLatin1Char('/') + copyReportName()));
        const QString named = QStringLiteral("\n    有%1个扇区无法读取，已写入零（%2）\n").arg(d.bad.size()).arg(d.ranges);
        EXPECT_TRUE(report.contains(target + named)) << report.toStdString();
        EXPECT_TRUE(report.contains(QStringLiteral("有1个文件未能完整复制或改名保存"))) << report.toStdString();
    }

    // Runs quorvane-cli on the failing drive; the read counts are the
    // command's own (they are reset afterwards).
    static Outcome run(FailingDrive& drive, const QStringList& arguments) {
        Outcome o;
        o.lines = linesOf(testsupport::runCli(arguments, {disksAt(drive.path())}, &o.status, &o.errors));
        o.reads = drive.allReads();
        drive.resetReads();
        return o;
    }

    // Each bad sector was read (the command needed it), and no more often
    // than its tries allow: retries + 1, the failed larger read it was met
    // in counting as one; then it is in the map and never read again.
    // Without retries it still takes one read alone to tell it from the good
    // sectors beside it.
    static void expectReadsWithinRetries(const Outcome& o, const Sectors& bad, int retries = 1) {
        const int allowed = std::max(retries + 1, 2);
        for (std::uint64_t s : bad) {
            const auto it = o.reads.find(s);
            const int reads = it == o.reads.end() ? 0 : it->second;
            EXPECT_GE(reads, 1) << "bad sector " << s << " was never read: the case tests nothing";
            EXPECT_LE(reads, allowed) << "bad sector " << s << " read " << reads << " times with " << retries
                                          << " retries";
        }
    }

    static void expectSaysUnreadable(const Outcome& o, std::uint64_t sectors) {
        EXPECT_EQ(o.status, 2) << o.errors.toStdString();
        EXPECT_TRUE(QString::fromUtf8(o.errors).split(QLatin1Char('\n')).contains(unreadableLine(sectors)))
            << o.errors.toStdString();
    }

    static QString* image;
    static QByteArray* digest;
    static QVector<ManifestEntry>* manifest;
    static std::uint64_t clusterSectors, recordBytes, indexBytes;
    static std::vector<std::uint64_t>* mftClusters;
    static QStringList* sound;
    static QString* soundCopy;
};
QString* FailingDriveScan::image = nullptr;
QByteArray* FailingDriveScan::digest = nullptr;
QVector<ManifestEntry>* FailingDriveScan::manifest = nullptr;
std::uint64_t FailingDriveScan::clusterSectors = 0;
std::uint64_t FailingDriveScan::recordBytes = 0;
std::uint64_t FailingDriveScan::indexBytes = 0;
std::vector<std::uint64_t>* FailingDriveScan::mftClusters = nullptr;
QStringList* FailingDriveScan::sound = nullptr;
QString* FailingDriveScan::soundCopy = nullptr;

// Records that cannot be read lose exactly their own rows; every other row,
// their folders' too, is as on the sound drive.
TEST_F(FailingDriveScan, UnreadableRecordsLoseOnlyTheirOwnRows) {
    MftDamage d;
    ASSERT_NO_FATAL_FAILURE(damageMft(d));
    FailingDrive drive(*image, asRanges(d.bad));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot().toStdString();
    const Outcome o = run(drive, {QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")});
    EXPECT_TRUE(sameLines(o.lines, d.expected));
    expectSaysUnreadable(o, d.bad.size());
    expectReadsWithinRetries(o, d.bad);
}

// A folder whose INDX block cannot be read still lists every child: the
// children's records name their folder.
TEST_F(FailingDriveScan, AnUnreadableIndexBlockHidesNoChild) {
    const struct {
        const char* name;
        QString folder;
        QString child;
    } cases[] = {
        {"a block of a folder of 400 files", QStringLiteral("Many"),
         QStringLiteral("A rather long file name for the index blocks 200.txt")},
        {"the root folder's only block", QString(), QStringLiteral("Many")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t folder = c.folder.isEmpty() ? 5 : recordOf(c.folder);
        const std::uint64_t sector = indexSectorNaming(folder, c.child);
        ASSERT_GT(sector, 0u);
        FailingDrive drive(*image, {{sector, sector}});
        if (!drive.mounted()) GTEST_SKIP() << drive.whyNot().toStdString();
        const Outcome o = run(drive, {QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")});
        // Children the index lost come after the ones it gave: order aside,
        // the tree is the sound one.
        EXPECT_TRUE(sameLines(o.lines, *sound));
        expectSaysUnreadable(o, 1);
        expectReadsWithinRetries(o, {sector});
    }
}

// Bad sectors in one file's clusters: that file comes out with zeros in
// exactly their bytes and the report names exactly those bytes; every other
// file is whole. More retries read the bad sectors more often, and change
// nothing that comes out.
TEST_F(FailingDriveScan, BadSectorsInAFileAreZerosInItsCopyAndInTheReport) {
    FileDamage d;
    ASSERT_NO_FATAL_FAILURE(damageFile(d));
    FailingDrive drive(*image, asRanges(d.bad));
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot().toStdString();
    for (int retries : {1, 3}) {
        SCOPED_TRACE("retries " + std::to_string(retries));
        const QString out = copytest::scratchDir();
        const Outcome o = run(drive, {QStringLiteral("--retries"), QString::number(retries), QStringLiteral("copy"),
                                      QStringLiteral("0"), out});
        expectSaysUnreadable(o, d.bad.size());
        expectReadsWithinRetries(o, d.bad, retries);
        expectCopyWithHoles(d, out);
    }
}

// Without retries a bad sector has one try, and only the bad sectors are
// lost: the good sectors of a failed larger read are still read one by one.
TEST_F(FailingDriveScan, WithoutRetriesOnlyTheBadSectorsAreLost) {
    const QStringList noRetries{QStringLiteral("--retries"), QStringLiteral("0")};
    {
        SCOPED_TRACE("scan, bad sectors in MFT records");
        MftDamage d;
        ASSERT_NO_FATAL_FAILURE(damageMft(d));
        FailingDrive drive(*image, asRanges(d.bad));
        if (!drive.mounted()) GTEST_SKIP() << drive.whyNot().toStdString();
        const QStringList scan{QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")};
        const Outcome o = run(drive, noRetries + scan);
        EXPECT_TRUE(sameLines(o.lines, d.expected));
        expectSaysUnreadable(o, d.bad.size());
        expectReadsWithinRetries(o, d.bad, 0);
    }
    {
        SCOPED_TRACE("copy, bad sectors in a file");
        FileDamage d;
        ASSERT_NO_FATAL_FAILURE(damageFile(d));
        FailingDrive drive(*image, asRanges(d.bad));
        if (!drive.mounted()) GTEST_SKIP() << drive.whyNot().toStdString();
        const QString out = copytest::scratchDir();
        const Outcome o = run(drive, noRetries + QStringList{QStringLiteral("copy"), QStringLiteral("0"), out});
        expectSaysUnreadable(o, d.bad.size());
        expectReadsWithinRetries(o, d.bad, 0);
        expectCopyWithHoles(d, out);
    }
}

// The disk list reads the partition table and each partition's boot sector
// (for its label): when one of them cannot be read it must say so.
TEST_F(FailingDriveScan, TheDiskListSaysWhatItCouldNotRead) {
    const struct {
        const char* name;
        std::uint64_t sector;
    } cases[] = {{"the partition table", 0}, {"the volume's boot sector", kPartition}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FailingDrive drive(*image, {{c.sector, c.sector}});
        if (!drive.mounted()) GTEST_SKIP() << drive.whyNot().toStdString();
        const Outcome o = run(drive, {QStringLiteral("disks")});
        EXPECT_FALSE(o.lines.isEmpty());
        expectSaysUnreadable(o, 1);
        expectReadsWithinRetries(o, {c.sector});
    }
}

// Sector 0 cannot be read: the disk list has no partition rows, and the
// lost-partition search of the disk finds the volume, with the tree the
// sound scan shows.
TEST_F(FailingDriveScan, AnUnreadablePartitionTableLeavesTheVolumeToTheSearch) {
    FailingDrive drive(*image, {{0, 0}});
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot().toStdString();

    const Outcome disks = run(drive, {QStringLiteral("disks")});
    const int physical = static_cast<int>(std::find_if(disks.lines.begin(), disks.lines.end(), [](const QString& l) {
                                              return l.startsWith(QStringLiteral("物理盘0 "));
                                          }) - disks.lines.begin());
    ASSERT_LT(physical, disks.lines.size()) << disks.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(disks.lines.size(), 1) << "rows of a partition table that cannot be read";

    const Outcome search = run(drive, {QStringLiteral("scan"), QString::number(physical), QStringLiteral("--expand")});
    expectSaysUnreadable(search, 1);
    expectReadsWithinRetries(search, {0});
    ASSERT_FALSE(search.lines.isEmpty()) << search.errors.toStdString();
    const QString found = search.lines.first().section(QLatin1Char('\t'), 0, 0);
    EXPECT_EQ(found, QStringLiteral("恢复的分区1"));
    // The volume's rows below it are the sound scan's.
    QStringList expected, got;
    for (const QString& line : *sound)
        if (line.startsWith(kVolume + QLatin1Char('/'))) expected << underTop(line, found);
    for (const QString& line : search.lines)
        if (line.startsWith(found + QLatin1Char('/'))) got << line;
    EXPECT_TRUE(sameLines(got, expected));
}

// The volume's boot sector cannot be read, its backup at the volume's end
// can: the volume is scanned as the sound one.
TEST_F(FailingDriveScan, AnUnreadableBootSectorIsTakenFromItsBackup) {
    FailingDrive drive(*image, {{kPartition, kPartition}});
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot().toStdString();
    const Outcome scan = run(drive, {QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")});
    expectSaysUnreadable(scan, 1);
    expectReadsWithinRetries(scan, {kPartition});
    ASSERT_FALSE(scan.lines.isEmpty()) << scan.errors.toStdString();
    // The disk list names the row without the label, as for a zeroed boot
    // sector; everything else is the sound scan's.
    const QString top = scan.lines.first().section(QLatin1Char('\t'), 0, 0);
    QStringList expected;
    for (const QString& line : *sound) expected << (line.startsWith(kVolume) ? underTop(line, top) : line);
    EXPECT_TRUE(sameLines(scan.lines, expected));
}

}  // namespace
