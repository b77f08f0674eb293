// The record operations over real volumes written by ntfs-3g: the MFT map
// from record 0 (also a fragmented MFT), records and names through it, file
// runs, directory lookups, recycle-bin companions, and the MFT search on
// volumes whose boot sector or record 0 is damaged.
#include "unit/tree_rows.h"
#include "core/headless_seam.h"
#include "ntfs/attribute.h"
#include "ntfs/boot_sector.h"
#include "ntfs/data_attribute.h"
#include "ntfs/file_name.h"
#include "tree/columns.h"
#include "volume/mft_search.h"
#include "scan/session.h"
#include "volume/volume.h"
#include "support/test_support.h"

using treetest::Row;

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTextStream>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::int64_t kPartitionStart = 2048;  // every fixture disk puts its volume there
constexpr std::int64_t kUsualMftSector = 6291456;

struct ManifestRow {
    QString path;
    std::int64_t size = 0;
    QString kind;
    std::int64_t record = -1;
    QString dosName;
};

QString mirrorOf(const QString& image) { return image + QStringLiteral(".d"); }

QVector<ManifestRow> readManifest(const QString& image) {
    QVector<ManifestRow> rows;
    QFile f(mirrorOf(image) + QStringLiteral("/manifest.tsv"));
    if (!f.open(QIODevice::ReadOnly)) return rows;
    QTextStream in(&f);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(QLatin1Char('#')) || line.isEmpty()) continue;
        const QStringList f = line.split(QLatin1Char('\t'));
        // Live items only: a deleted item's record may belong to another by now.
        if (f.size() < 5 || (f[2] != QLatin1String("file") && f[2] != QLatin1String("dir"))) continue;
        rows.append({f[0], f[1].toLongLong(), f[2], f[3].toLongLong(), f[4]});
    }
    return rows;
}

const ManifestRow* findRow(const QVector<ManifestRow>& rows, const QString& path) {
    for (const ManifestRow& r : rows)
        if (r.path == path) return &r;
    return nullptr;
}

QString leaf(const QString& path) { return path.section(QLatin1Char('/'), -1); }
QString parentPath(const QString& path) { return path.section(QLatin1Char('/'), 0, -2); }

QByteArray readMirror(const QString& image, const QString& path) {
    QFile f(mirrorOf(image) + QLatin1Char('/') + path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A session reading one disk image, as a scan would have it.
struct Disk {
    HeadlessSeam seam;
    RecoverySession s{seam};
    RunList map;  // the volume's MFT map, once made
    int recordSize = MftRecord::kSize;  // what the MFT search found the records to be

    explicit Disk(const QString& image) {
        auto source = platform::openPath(image.toStdString());
        EXPECT_TRUE(source) << image.toStdString();
        s.reader.setDriveHandle(std::move(source));
    }

    // Where the boot sector says the MFT begins, and its cluster size.
    std::int64_t sectorsPerCluster() {
        std::array<std::uint8_t, 512> boot{};
        s.reader.read512(kPartitionStart * 512, boot.data());
        return ntfs::sectorsPerCluster(ByteView(boot.data(), boot.size()));
    }
    std::int64_t mftSector() {
        std::array<std::uint8_t, 512> boot{};
        s.reader.read512(kPartitionStart * 512, boot.data());
        const ByteView v(boot.data(), boot.size());
        return kPartitionStart + ntfs::mftCluster(v) * ntfs::sectorsPerCluster(v);
    }
    // The map from record 0, as the scan of a sound volume makes it.
    void mapMft() {
        map.clear();
        decodeMftMap(s.reader, kPartitionStart, mftSector(), static_cast<int>(sectorsPerCluster()), map);
    }
    // The MFT search into `map`.
    std::int64_t recover(std::int64_t searchStart, std::int64_t mft) {
        map.clear();
        return recoverMftMap(s.reader, seam, searchStart, mft, map, recordSize);
    }
    Volume volume() { return Volume(s.reader, {kPartitionStart, static_cast<int>(sectorsPerCluster()), map}); }
    std::int64_t lookup(const QVector<ManifestRow>& rows, const QString& directory, const QString& name) {
        const ManifestRow* dir = directory.isEmpty() ? nullptr : findRow(rows, directory);
        const std::int64_t dirRecord = directory.isEmpty() ? 5 : (dir ? dir->record : -2);
        return volume().findIndexEntry(name, dirRecord);
    }
    // The bytes of a file's runs, read cluster by cluster, holes as zeros,
    // cut to `size`.
    QByteArray fileRunBytes(const RunList& runs, std::int64_t size) {
        const std::int64_t clusterBytes = sectorsPerCluster() * 512;
        QByteArray out;
        for (const DataRun& run : runs) {
            for (std::int64_t c = 0; c < run.count && out.size() < size; ++c) {
                QByteArray cluster(static_cast<int>(clusterBytes), '\0');
                if (!run.sparse)
                    s.reader.read((run.startSector + c * sectorsPerCluster()) * 512, cluster.data(),
                                  static_cast<std::size_t>(clusterBytes));
                out += cluster;
            }
        }
        return out.left(static_cast<int>(size));
    }
};

MftRecord recordOf(Disk& d, std::int64_t number) {
    MftRecord r;
    EXPECT_TRUE(d.volume().readRecord(number, r)) << "record " << number;
    return r;
}

// Bytes the MFT occupies: its $DATA's allocated size, whole clusters.
std::int64_t mftAllocatedBytes(const MftRecord& zero) {
    const FixedUpView view = FixedUpView::record(zero.view());
    const ntfs::WalkResult data = ntfs::findDataForRunList(view);
    return data.found() ? static_cast<std::int64_t>(ntfs::AttributeAt{view, data.offset}.allocatedSize()) : -1;
}

bool hasAttribute(const MftRecord& r, std::uint32_t type) {
    return ntfs::findAttribute(FixedUpView::record(r.view()), type).found();
}

// A copy of a fixture image with bytes overwritten at absolute byte offsets.
QString damagedCopy(const QString& image, const QVector<QPair<std::int64_t, QByteArray>>& patches) {
    const QString copy = testsupport::makeTempDir() + QStringLiteral("/damaged.img");
    EXPECT_TRUE(QFile::copy(image, copy));
    const int fd = ::open(QFile::encodeName(copy).constData(), O_WRONLY);
    for (const auto& p : patches)
        EXPECT_EQ(::pwrite(fd, p.second.constData(), static_cast<std::size_t>(p.second.size()), p.first),
                  p.second.size());
    ::close(fd);
    return copy;
}

std::int64_t recordByte(std::int64_t mftSector, std::int64_t record) { return (mftSector + 2 * record) * 512; }

// ---- Locating records through the map ----

TEST(LocateRecord, WalksTheExtentsOfTheMap) {
    const RunList map = {{1000, 64, false}, {5000, 100, false}};
    struct Case {
        std::int64_t record;
        std::optional<std::int64_t> sector;
    } cases[] = {{0, 1000}, {63, 1126}, {64, 5000}, {70, 5012}, {163, 5198}, {164, std::nullopt}, {-1, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(locateRecord(map, c.record), c.sector) << c.record;
    EXPECT_EQ(locateRecord(RunList(), 0), std::nullopt);
}

// ---- A sound volume ----

class Populated : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        image = testsupport::fixtureImage(QStringLiteral("populated"));
        rows = readManifest(image);
    }
    void SetUp() override {
        ASSERT_FALSE(image.isEmpty());
        ASSERT_FALSE(rows.isEmpty());
        disk.reset(new Disk(image));
        disk->mapMft();
    }
    static QString image;
    static QVector<ManifestRow> rows;
    std::unique_ptr<Disk> disk;
};
QString Populated::image;
QVector<ManifestRow> Populated::rows;

TEST_F(Populated, RecordZeroGivesTheMftMap) {
    const RunList& map = disk->map;
    ASSERT_EQ(map.size(), 1);
    EXPECT_EQ(map[0].startSector, disk->mftSector());
    EXPECT_EQ(totalCount(map) * 1024, mftAllocatedBytes(recordOf(*disk, 0)));
    RunList none;
    EXPECT_FALSE(decodeMftMap(disk->s.reader, kPartitionStart, kPartitionStart, 8, none)) << "no record there";
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(Populated, EveryRecordReadsWithItsNameAndDataSize) {
    QHash<std::int64_t, QSet<QString>> names;
    for (const ManifestRow& r : rows) names[r.record].insert(leaf(r.path));
    int files = 0;
    for (const ManifestRow& r : rows) {
        MftRecord rec;
        ASSERT_TRUE(disk->volume().readRecord(r.record, rec)) << r.path.toStdString();
        // With an attribute list, name and data may live in extension records.
        if (hasAttribute(rec, ntfs::AttrAttributeList)) continue;
        const QString name = ntfs::recordName(FixedUpView::record(rec.view()));
        EXPECT_TRUE(names[r.record].contains(name)) << r.path.toStdString() << " read as " << name.toStdString();
        if (r.kind == QLatin1String("file")) {
            EXPECT_EQ(ntfs::recordDataSize(FixedUpView::record(rec.view())), static_cast<std::uint64_t>(r.size))
                << r.path.toStdString();
            ++files;
        }
    }
    EXPECT_GT(files, 400);
    // A record read at another record's place fails the number check.
    MftRecord rec;
    disk->map[0].startSector += 2;
    EXPECT_FALSE(disk->volume().readRecord(70, rec));
}

TEST_F(Populated, LongNamesWithDosNamesReadAsTheLongName) {
    const ManifestRow* row = findRow(rows, QStringLiteral("Long File Name Document.txt"));
    ASSERT_TRUE(row);
    ASSERT_EQ(row->dosName, QStringLiteral("LONGFI~1.TXT"));
    EXPECT_EQ(disk->volume().recordFileName(row->record), row->path);
    const ManifestRow* chinese = findRow(rows, QString::fromUtf16(u"文档/报告.txt"));
    ASSERT_TRUE(chinese);
    EXPECT_EQ(disk->volume().recordFileName(chinese->record), QString::fromUtf16(u"报告.txt"));
    EXPECT_EQ(disk->volume().recordFileName(1 << 20), QString()) << "beyond the map";
}

TEST_F(Populated, FoldersAndFilesAreNamedAlike) {
    const ManifestRow* docs = findRow(rows, QStringLiteral("Docs"));
    const ManifestRow* readme = findRow(rows, QStringLiteral("Docs/readme.txt"));
    ASSERT_TRUE(docs && readme);
    EXPECT_EQ(disk->volume().recordFileName(readme->record), QStringLiteral("readme.txt"));
    EXPECT_EQ(disk->volume().recordFileName(docs->record), QStringLiteral("Docs"));
}

TEST_F(Populated, FileRunsReadBackTheFilesBytes) {
    const Volume volume = disk->volume();
    const auto runsOf = [&](const QString& path) {
        const MftRecord record = recordOf(*disk, findRow(rows, path)->record);
        return volume.fileRuns(FixedUpView::record(record.view()));
    };
    for (const QString& path : {QStringLiteral("Fragments/frag-a.bin"), QStringLiteral("Sizes/size-10000.bin"),
                               QStringLiteral("Sparse/sparse.bin"), QStringLiteral("Sizes/big-5MiB.bin")}) {
        const ManifestRow* row = findRow(rows, path);
        ASSERT_TRUE(row);
        EXPECT_EQ(disk->fileRunBytes(runsOf(path), row->size), readMirror(image, path)) << path.toStdString();
    }
    const RunList frag = runsOf(QStringLiteral("Fragments/frag-a.bin"));
    EXPECT_GT(frag.size(), 5);
    EXPECT_EQ(totalCount(frag), 40) << "clusters";
    const RunList sparse = runsOf(QStringLiteral("Sparse/sparse.bin"));
    EXPECT_TRUE(std::any_of(sparse.begin(), sparse.end(), [](const DataRun& r) { return r.sparse; }));
    EXPECT_TRUE(runsOf(QStringLiteral("Docs/readme.txt")).isEmpty()) << "resident data has no clusters";
}

TEST_F(Populated, FindIndexEntryInRootsAndIndexBlocks) {
    // The two kinds of directory the lookups must cover.
    const MftRecord small = recordOf(*disk, findRow(rows, QStringLiteral("Small"))->record);
    EXPECT_FALSE(hasAttribute(small, ntfs::AttrIndexAllocation));
    const MftRecord many = recordOf(*disk, findRow(rows, QStringLiteral("Many"))->record);
    EXPECT_TRUE(hasAttribute(many, ntfs::AttrIndexAllocation));

    int manyFound = 0;
    for (const ManifestRow& r : rows) {
        if (r.path.startsWith(QLatin1String("Many/")) || r.path.startsWith(QLatin1String("Small/")) ||
            !r.path.contains(QLatin1Char('/'))) {
            EXPECT_EQ(disk->lookup(rows, parentPath(r.path), leaf(r.path)), r.record) << r.path.toStdString();
            manyFound += r.path.startsWith(QLatin1String("Many/"));
        }
    }
    EXPECT_EQ(manyFound, 400);

    const std::int64_t longName = findRow(rows, QStringLiteral("Long File Name Document.txt"))->record;
    struct Case {
        QString directory, name;
        std::int64_t record;
    } cases[] = {
        {"", "LONGFI~1.TXT", -1},  // DOS names are never found
        {"", "long file name document.txt", -1},  // case matters
        {"", "Long File Name Document.txt", longName},
        {QString::fromUtf16(u"文档"), QString::fromUtf16(u"报告.txt"),
         findRow(rows, QString::fromUtf16(u"文档/报告.txt"))->record},
        {"Many", "no such file.txt", -1},
        {"Docs/readme.txt", "x", -1},  // not a directory
    };
    for (const Case& c : cases)
        EXPECT_EQ(disk->lookup(rows, c.directory, c.name), c.record) << c.name.toStdString();
    EXPECT_EQ(disk->volume().findIndexEntry("Docs", 1 << 20), -1) << "unreadable directory";
}

TEST_F(Populated, RecycledFormerNamesOfBothCompanionVersions) {
    const QString bin = QStringLiteral("$RECYCLE.BIN/S-1-5-21-1004336348-1177238915-682003330-1000");
    struct Case {
        QString companion, fullPath;
    } cases[] = {
        {"$IA1B2C3.txt", QString::fromUtf16(u"C:\\Users\\Public\\Documents\\预算.txt")},  // version 2
        {"$ID4E5F6.docx", "C:\\Work\\Old report.docx"},                                // version 1
        {"$IG7H8I9", "C:\\Users\\Public\\Old Folder"},                                 // version 2, a folder
    };
    const Volume volume = disk->volume();
    for (const Case& c : cases) {
        const std::int64_t record = disk->lookup(rows, bin, c.companion);
        ASSERT_GT(record, 0) << c.companion.toStdString();
        EXPECT_EQ(volume.recycledFormerPath(record, c.companion), c.fullPath);
        EXPECT_EQ(volume.recycledFormerName(record, c.companion), c.fullPath.section(QLatin1Char('\\'), -1));
        EXPECT_EQ(volume.recycledFormerPath(record, "$Iother.txt"), QString()) << "another companion's name";
    }
    // A data file of the pair holds no companion.
    const std::int64_t dataFile = disk->lookup(rows, bin, "$RD4E5F6.docx");
    EXPECT_EQ(volume.recycledFormerPath(dataFile, "$RD4E5F6.docx"), QString());
}

// ---- A fragmented MFT ----

TEST(FragmentedMft, RecordsInEveryExtentAreFound) {
    const QString image = testsupport::fixtureImage(QStringLiteral("ntfs-fragmented-mft"));
    ASSERT_FALSE(image.isEmpty());
    const QVector<ManifestRow> rows = readManifest(image);
    Disk disk(image);
    disk.mapMft();
    EXPECT_GT(disk.map.size(), 3);
    EXPECT_EQ(totalCount(disk.map) * 1024, mftAllocatedBytes(recordOf(disk, 0)));
    std::int64_t highest = 0;
    int spread = 0;
    for (const ManifestRow& r : rows) {
        if (!r.path.startsWith(QLatin1String("Spread/"))) continue;
        ++spread;
        highest = std::max(highest, r.record);
        EXPECT_EQ(disk.volume().recordFileName(r.record), leaf(r.path)) << r.path.toStdString();
    }
    EXPECT_EQ(spread, 600);
    EXPECT_GE(highest, disk.map[0].count) << "files must lie beyond the first extent";
}

// ---- Index blocks split over runs ----

TEST(SmallClusters, IndexBlocksSplitOverRunsAreReadWhole) {
    const QString image = testsupport::fixtureImage(QStringLiteral("ntfs-small-clusters"));
    ASSERT_FALSE(image.isEmpty());
    const QVector<ManifestRow> rows = readManifest(image);
    Disk disk(image);
    ASSERT_EQ(disk.sectorsPerCluster(), 1);
    disk.mapMft();
    int found = 0;
    for (const ManifestRow& r : rows) {
        if (!r.path.startsWith(QLatin1String("Split/"))) continue;
        EXPECT_EQ(disk.lookup(rows, "Split", leaf(r.path)), r.record) << r.path.toStdString();
        ++found;
    }
    EXPECT_EQ(found, 60);
}

// With 512-byte clusters the MFT's runs can hold an odd number of sectors:
// a record then lies half in one run, half in the next, and every record
// after it starts one sector into its run.
TEST(SmallClusters, RecordsSplitOverTwoRunsAndThoseAfterThemAreRead) {
    const QString image = testsupport::fixtureImage(QStringLiteral("ntfs-small-clusters"));
    ASSERT_FALSE(image.isEmpty());
    Disk disk(image);
    disk.mapMft();
    QSet<std::int64_t> splitRecords;
    std::int64_t number = 0;
    for (const DataRun& run : disk.map) {
        if (run.sparse) splitRecords.insert(number);
        number += run.count;
    }
    ASSERT_FALSE(splitRecords.isEmpty()) << "the fixture's MFT must have runs of an odd number of sectors";
    int splitRead = 0, read = 0;
    for (const ManifestRow& r : readManifest(image)) {
        if (r.kind != QLatin1String("file") || !r.path.startsWith(QLatin1String("Split/"))) continue;
        EXPECT_EQ(disk.volume().recordFileName(r.record), leaf(r.path)) << r.record;
        ++read;
        if (splitRecords.contains(r.record)) ++splitRead;
    }
    EXPECT_EQ(read, 60);
    EXPECT_GT(splitRead, 0) << "some of Split/ must lie in split records";

    // A scan record file keeps no mark of a split record: read back, its
    // entry names sector 0, where no record is, never the wrong bytes.
    for (DataRun& run : disk.map)
        if (run.sparse) run = DataRun{0, 1, false};
    for (const std::int64_t record : splitRecords) EXPECT_EQ(disk.volume().recordFileName(record), QString());
}

// ---- Finding the MFT without boot sector or record 0 ----

// The map of the intact populated volume, to compare the search's result with.
RunList populatedMap() {
    Disk d(testsupport::fixtureImage(QStringLiteral("populated")));
    d.mapMft();
    return d.map;
}

TEST(RecoverMftMap, ZeroedBootSectorFindsTheMftByTheFullSearch) {
    const RunList intact = populatedMap();
    Disk disk(testsupport::fixtureImage(QStringLiteral("populated-noboot")));
    EXPECT_EQ(disk.recover(kPartitionStart, kPartitionStart + kUsualMftSector), kPartitionStart);
    EXPECT_EQ(disk.map, intact);
    EXPECT_EQ(disk.seam.statusHistory.value(0), QStringLiteral("MFT不正常，快速获取簇流信息"));
    EXPECT_EQ(disk.seam.scanMaximum, 64560);
    EXPECT_EQ(disk.volume().recordFileName(5), QStringLiteral("."));
}

TEST(RecoverMftMap, DamagedRecordZeroFindsTheMftByTheQuickProbe) {
    const RunList intact = populatedMap();
    const std::int64_t mft = intact[0].startSector;
    const QString image = testsupport::fixtureImage(QStringLiteral("populated-badrec0"));
    {
        Disk disk(image);
        MftRecord r;
        EXPECT_FALSE(disk.volume().readRecordAtSector(mft, r)) << "record 0 must be damaged in this fixture";
        EXPECT_EQ(disk.recover(kPartitionStart, mft), kPartitionStart);
        // One probe every 100 records, then record by record behind the
        // last one that reads as a record: the count ends at the first
        // record that is none, not at a multiple of 100.
        ASSERT_EQ(disk.map.size(), 1);
        EXPECT_EQ(disk.map[0].startSector, mft);
        const std::int64_t count = disk.map[0].count;
        EXPECT_GT(count, totalCount(intact) / 100 * 100);
        EXPECT_LE(count, totalCount(intact));
        EXPECT_FALSE(disk.volume().recordFileName(count - 1).isEmpty());
        EXPECT_EQ(disk.volume().recordFileName(67), QStringLiteral("plan.txt"));
    }
    {
        // FILE records at +100 and +200 but not at +300, and none at 250
        // either: records 0 to 249.
        Disk disk(damagedCopy(image, {{recordByte(mft, 300), QByteArray(4, '\0')},
                                      {recordByte(mft, 250), QByteArray(4, '\0')}}));
        EXPECT_EQ(disk.recover(kPartitionStart, mft), kPartitionStart);
        EXPECT_EQ(disk.map, (RunList{{mft, 250, false}}));
    }
}

TEST(RecoverMftMap, SearchFromADamagedRecordZeroDoesNotNestAgain) {
    // Without record 100 the quick probe fails, so the full search runs,
    // finds this MFT with its record 0 damaged and searches again from 3 GiB
    // before it. That search finds the same MFT and must not search again.
    const std::int64_t mft = populatedMap()[0].startSector;
    Disk disk(damagedCopy(testsupport::fixtureImage(QStringLiteral("populated-badrec0")),
                          {{recordByte(mft, 100), QByteArray(4, '\0')}}));
    int events = 0;
    disk.seam.onProcessEvents = [&] { ++events; };
    EXPECT_EQ(disk.recover(kPartitionStart, mft), mft - kUsualMftSector);
    EXPECT_TRUE(disk.map.isEmpty());
    // The first search hits at its second probe; the second runs all its
    // probes, letting the event loop run once per 100. A third would add as many.
    EXPECT_EQ(events, 646);
}

TEST(RecoverMftMap, AStrayMftCopyIsNotTaken) {
    // Record 0 renamed: the records look like an MFT but do not name
    // themselves as one.
    const QString image = testsupport::fixtureImage(QStringLiteral("populated-noboot"));
    const std::int64_t mft = populatedMap()[0].startSector;
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    f.seek(recordByte(mft, 0));
    const QByteArray record0 = f.read(1024);
    const int at = record0.indexOf(QByteArray("$\0M\0F\0T\0", 8));
    ASSERT_GT(at, 0);
    Disk disk(damagedCopy(image, {{recordByte(mft, 0) + at + 6, QByteArray("X", 1)}}));
    EXPECT_EQ(disk.recover(kPartitionStart, kPartitionStart + kUsualMftSector), kPartitionStart);
    EXPECT_TRUE(disk.map.isEmpty());
}

TEST(RecoverMftMap, TheMftMirrorLeadsToTheMft) {
    const QString image = testsupport::fixtureImage(QStringLiteral("ntfs-noboot-mirror"));
    ASSERT_FALSE(image.isEmpty());
    const QVector<ManifestRow> rows = readManifest(image);
    Disk disk(image);
    EXPECT_EQ(disk.recover(kPartitionStart, kPartitionStart + kUsualMftSector), kPartitionStart);
    ASSERT_FALSE(disk.map.isEmpty());
    EXPECT_EQ(disk.map[0].startSector, kPartitionStart + 4 * 8);  // mkntfs puts the MFT at cluster 4
    int notes = 0;
    for (const ManifestRow& r : rows) {
        if (!r.path.startsWith(QLatin1String("Notes/"))) continue;
        EXPECT_EQ(disk.volume().recordFileName(r.record), leaf(r.path));
        ++notes;
    }
    EXPECT_EQ(notes, 10);
}

}  // namespace
