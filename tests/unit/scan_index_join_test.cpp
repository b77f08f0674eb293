// Directories whose index cannot be read whole still list their children:
// the index listing is joined with the parent references the MFT keeps. The
// volumes are ntfs-3g fixtures whose INDX blocks, allocation runs or root
// record are damaged after they were built; what the tree shows is held
// against the same volume read sound.

#include "unit/tree_rows.h"
#include "scan_support.h"

#include "ntfs/attribute.h"
#include "ntfs/index.h"
#include "ntfs/run_list.h"
#include "recovery/check_state.h"
#include "recovery/selected_size.h"
#include "recovery/tree_listing.h"
#include "volume/volume.h"

#include <QDir>
#include <QDirIterator>
#include <algorithm>
#include <random>

using namespace scantest;

namespace {

constexpr std::int64_t kMany = 104;       // Many/: 400 files, index blocks
constexpr std::int64_t kHardLinks = 95;   // HardLinks/: one file under 60 names

// Where a directory of the sound volume keeps its index, as image byte offsets.
struct DirectoryPlace {
    qint64 record = -1;                    // its MFT record
    QVector<qint64> blocks;                // each INDX block
    qint64 firstRunOffsetField = -1;       // the first run's cluster offset field of its allocation
    int firstRunOffsetBytes = 0;
    QSet<std::uint32_t> rootChildren;      // records its $INDEX_ROOT names
    QStringList rootNames;                 // the long names it gives them
};

DirectoryPlace placeOf(RecoverySession& s, std::int64_t directory) {
    DirectoryPlace place;
    const Volume volume = volumeOf(s);
    const std::optional<std::int64_t> sector = locateRecord(volume.mftMap(), directory);
    MftRecord record;
    if (!sector || !volume.readRecord(directory, record)) {
        ADD_FAILURE() << "record " << directory << " cannot be read on the sound volume";
        return place;
    }
    place.record = *sector * 512;
    const FixedUpView view = FixedUpView::record(record.view());
    const ntfs::WalkResult root = ntfs::findAttribute(view, ntfs::AttrIndexRoot);
    if (root.found())
        ntfs::forEachIndexRootEntry(view, root.offset, [&](const ntfs::IndexEntry& e) {
            place.rootChildren.insert(e.reference);
            if (!e.isDosName()) place.rootNames << ntfs::indexEntryName(view, e);
            return true;
        });
    const ntfs::WalkResult allocation = ntfs::findAttribute(view, ntfs::AttrIndexAllocation);
    if (!allocation.found()) {
        ADD_FAILURE() << "record " << directory << " has no index blocks";
        return place;
    }
    const std::int64_t runs = ntfs::AttributeAt{view, allocation.offset}.runListStart();
    const int clusterSectors = volume.sectorsPerCluster();
    for (const ntfs::ClusterRun& run : ntfs::decodeRunList(view, runs).runs)
        for (std::uint64_t c = 0; c < run.length; c += ntfs::kIndexBlockSize / 512 / clusterSectors)
            place.blocks << (volume.partitionStart() + (run.lcn + std::int64_t(c)) * clusterSectors) * 512;
    const int header = view.u8(runs);
    place.firstRunOffsetField = place.record + runs + 1 + (header & 0x0F);
    place.firstRunOffsetBytes = header >> 4;
    return place;
}

// Every line the tree shows once every folder is loaded, sorted: a row
// listed twice shows as a line twice.
QStringList expandedLines(RecoverySession& s) {
    expandAllFolders(s);
    QStringList lines = treeLines(s);
    lines.sort();
    return lines;
}

QByteArray noise(int n, std::uint32_t seed) {
    std::mt19937 random(seed);
    QByteArray bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class IndexJoin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        image = new QString(testsupport::fixtureImage(QStringLiteral("populated")));
        if (image->isEmpty()) return;
        ImageSession is({*image});
        scanDiskRow(is.s, 0);
        soundLines = new QStringList(expandedLines(is.s));
        many = new DirectoryPlace(placeOf(is.s, kMany));
        root = new DirectoryPlace(placeOf(is.s, kRootDirectory));
        hardLinks = new DirectoryPlace(placeOf(is.s, kHardLinks));
    }
    static void TearDownTestSuite() {
        delete image;
        delete soundLines;
        delete many;
        delete root;
        delete hardLinks;
    }
    void SetUp() override {
        ASSERT_FALSE(image->isEmpty());
        ASSERT_GT(many->blocks.size(), 4);
        // A cluster offset of two bytes or more, so that 0x7F… lies past the
        // drive's end, and clear of the update sequence's places.
        ASSERT_GE(many->firstRunOffsetBytes, 2);
        ASSERT_LT((many->firstRunOffsetField - many->record) + many->firstRunOffsetBytes, 510);
        ASSERT_GE(root->blocks.size(), 1);
        ASSERT_GE(hardLinks->blocks.size(), 1);
    }

    static QVector<QPair<qint64, QByteArray>> overAllBlocks(const DirectoryPlace& place,
                                                             const std::function<QByteArray(int)>& bytes) {
        QVector<QPair<qint64, QByteArray>> patches;
        for (int b = 0; b < place.blocks.size(); ++b) patches.append({place.blocks[b], bytes(b)});
        return patches;
    }

    static QString* image;
    static QStringList* soundLines;
    static DirectoryPlace* many;
    static DirectoryPlace* root;
    static DirectoryPlace* hardLinks;
};
QString* IndexJoin::image = nullptr;
QStringList* IndexJoin::soundLines = nullptr;
DirectoryPlace* IndexJoin::many = nullptr;
DirectoryPlace* IndexJoin::root = nullptr;
DirectoryPlace* IndexJoin::hardLinks = nullptr;

// However the index of Many or of the root is lost, the tree is the sound
// one: every child once, under its long name, with its size and times.
TEST_F(IndexJoin, ChildrenOfALostIndexAreListedFromTheMft) {
    constexpr int kAll = -1;
    const struct Case {
        const char* what;
        QVector<QPair<qint64, QByteArray>> patches;
        int damagedBlocks;  // kAll: every block of the directory
        const DirectoryPlace* directory;
    } cases[] = {
        {"Many: every block zeroed", overAllBlocks(*many, [](int) { return QByteArray(4096, '\0'); }), kAll, many},
        {"Many: every block noise", overAllBlocks(*many, [](int b) { return noise(4096, 7 + b); }), kAll, many},
        // The signature and the entries kept, a sector's end written over:
        // the block is read but counted.
        {"Many: a torn block", {{many->blocks[1] + 1022, QByteArray("\x55\xAA", 2)}}, 1, many},
        // The in-use size of the entries cut inside the first entry: the
        // entries run out before their closing one.
        {"Many: a block's entries cut short", {{many->blocks[2] + 0x1C, le32(0x40)}}, 1, many},
        // The allocation's first run moved past the drive's end (the
        // record's update sequence is not touched).
        {"Many: allocation runs off the drive",
         {{many->firstRunOffsetField, QByteArray(many->firstRunOffsetBytes, '\x7F')}},
         kAll,
         many},
        {"root: every block zeroed", overAllBlocks(*root, [](int) { return QByteArray(4096, '\0'); }), kAll, root},
        // Record 5 fails its check: the volume's row lists what names it.
        {"root: its record unreadable", {{root->record, QByteArray("BAAD", 4)}}, 0, root},
    };
    // What the sound volume's scan reads: a lost index must not add a
    // second pass over the MFT to it (the deleted-file table and the parent
    // map come from one).
    ImageSession sound({*image});
    scanDiskRow(sound.s, 0);
    expandedLines(sound.s);
    const VolumeDescription& described = sound.s.tree.volumeOf(sound.s.tree.child(kTreeRoot, 0));
    const std::uint64_t mftBytes = static_cast<std::uint64_t>(totalCount(described.mftMap)) * described.recordSize;
    const std::uint64_t soundBytes = sound.s.reader.bytesFetched();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString copy = patchedCopy(*image, c.patches);
        ASSERT_FALSE(copy.isEmpty());
        ImageSession is({copy});
        scanDiskRow(is.s, 0);
        EXPECT_EQ(expandedLines(is.s), *soundLines);
        EXPECT_LT(is.s.reader.bytesFetched(), soundBytes + mftBytes) << "the MFT was read twice";
        EXPECT_EQ(is.s.scan.damagedIndexBlocks, c.damagedBlocks == kAll ? c.directory->blocks.size() : c.damagedBlocks);
        EXPECT_EQ(is.s.scan.parentMaps.built(), 1) << "one map for the volume, however many folders need it";
        QFile::remove(copy);
    }
}

// A folder that holds one file under many names: the names its index still
// gives are kept, none is made up, and the file is there at least once.
TEST_F(IndexJoin, HardLinksKeepTheNamesTheIndexGives) {
    const QString copy = patchedCopy(*image, overAllBlocks(*hardLinks, [](int) { return QByteArray(4096, '\0'); }));
    ASSERT_FALSE(copy.isEmpty());
    ImageSession is({copy});
    scanDiskRow(is.s, 0);
    const QStringList lines = expandedLines(is.s);
    QStringList missing = *soundLines;
    for (const QString& line : lines) {
        EXPECT_TRUE(missing.removeOne(line)) << "not shown on the sound volume, or more often: "
                                             << line.toStdString();
    }
    for (const QString& line : missing)
        EXPECT_TRUE(line.startsWith(QStringLiteral("Populated/HardLinks/"))) << line.toStdString();
    // The names its index root gives; when it gives none, the file once
    // from the MFT.
    QStringList names = childNames(rowAt(is.volume(), QStringLiteral("HardLinks")));
    names.sort();
    QStringList fromRoot = hardLinks->rootNames;
    fromRoot.sort();
    if (fromRoot.isEmpty()) {
        EXPECT_EQ(names.size(), 1);
    } else {
        EXPECT_EQ(names, fromRoot);
    }
    QFile::remove(copy);
}

// A record that names Many's record as its parent, but with the sequence
// number of an earlier directory in that record, is not Many's child.
TEST_F(IndexJoin, AStaleParentReferenceIsNotFollowed) {
    ImageSession sound({*image});
    scanDiskRow(sound.s, 0);
    expandAllFolders(sound.s);
    const Volume volume = volumeOf(sound.s);
    // A child the index root does not name: only its INDX block lists it.
    const QString name = QStringLiteral("A rather long file name for the index blocks 200.txt");
    const Row row = rowAt(sound.volume(), QStringLiteral("Many/") + name);
    ASSERT_NE(row, nullptr);
    const std::int64_t child = cell(row, ColRecordNumber).toLongLong();
    ASSERT_FALSE(many->rootChildren.contains(static_cast<std::uint32_t>(child)));
    MftRecord record;
    ASSERT_TRUE(volume.readRecord(child, record));
    const FixedUpView view = FixedUpView::record(record.view());
    const ntfs::WalkResult fileName = ntfs::findAttribute(view, ntfs::AttrFileName, ntfs::afterFirstAttribute());
    ASSERT_TRUE(fileName.found());
    const std::int64_t sequenceAt = ntfs::AttributeAt{view, fileName.offset}.valueStart() + 6;
    ASSERT_LT(sequenceAt + 2, 510) << "the sequence number would sit on the update sequence";
    const std::uint16_t stale = static_cast<std::uint16_t>(view.u16(sequenceAt) + 1);

    QVector<QPair<qint64, QByteArray>> patches = overAllBlocks(*many, [](int) { return QByteArray(4096, '\0'); });
    patches.append({*locateRecord(volume.mftMap(), child) * 512 + sequenceAt,
                    QByteArray(reinterpret_cast<const char*>(&stale), 2)});
    const QString copy = patchedCopy(*image, patches);
    ASSERT_FALSE(copy.isEmpty());
    ImageSession is({copy});
    scanDiskRow(is.s, 0);
    QStringList expected = *soundLines;
    const auto dropped = std::find_if(expected.begin(), expected.end(), [&](const QString& line) {
        return line.startsWith(QStringLiteral("Populated/Many/") + name + QLatin1Char('\t'));
    });
    ASSERT_NE(dropped, expected.end());
    expected.erase(dropped);
    EXPECT_EQ(expandedLines(is.s), expected);
    QFile::remove(copy);
}

// The command-line companion on a volume whose Many lost every index block:
// the scan prints the sound tree, the size walk counts what the sound one
// counts, and a copy writes every file of Many with its bytes.
TEST_F(IndexJoin, CommandLineScanSizeAndCopyTakeTheChildrenFromTheMft) {
    const QString copy = patchedCopy(*image, overAllBlocks(*many, [](int) { return QByteArray(4096, '\0'); }));
    ASSERT_FALSE(copy.isEmpty());
    const QStringList damaged{QStringLiteral("QUORVANE_DISKS=") + copy};
    const QStringList sound{QStringLiteral("QUORVANE_DISKS=") + *image};
    const auto sortedLines = [](const QByteArray& out) {
        QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    };
    int status = -1;
    const QStringList scan = sortedLines(testsupport::runCli({"scan", "0", "--expand"}, damaged, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(scan, sortedLines(testsupport::runCli({"scan", "0", "--expand"}, sound, &status)));
    EXPECT_EQ(scan.filter(QStringLiteral("Populated/Many/")).size(), 400);

    const QByteArray size = testsupport::runCli({"size", "0", "Populated/Many"}, damaged, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(size, testsupport::runCli({"size", "0", "Populated/Many"}, sound, &status));
    // Many itself and its 400 files.
    EXPECT_TRUE(QString::fromUtf8(size).contains(QStringLiteral("文件个数:401"))) << size.toStdString();

    const QString destination = testsupport::makeTempDir();
    testsupport::runCli({"copy", "0", destination, "Populated/Many"}, damaged, &status);
    EXPECT_EQ(status, 0);
    const QString mirror = *image + QStringLiteral(".d/Many");
    int compared = 0;
    for (QDirIterator it(mirror, QDir::Files); it.hasNext(); ++compared) {
        const QString original = it.next();
        QFile wrote(destination + QStringLiteral("/Populated/Many/") + it.fileName());
        QFile want(original);
        ASSERT_TRUE(wrote.open(QIODevice::ReadOnly)) << wrote.fileName().toStdString();
        ASSERT_TRUE(want.open(QIODevice::ReadOnly));
        EXPECT_EQ(wrote.readAll(), want.readAll()) << it.fileName().toStdString();
    }
    EXPECT_EQ(compared, 400);
    EXPECT_EQ(QDir(destination + QStringLiteral("/Populated/Many")).entryList(QDir::Files).size(), 400);
    QDir(destination).removeRecursively();
    QFile::remove(copy);
}

// On sound volumes no index is found short: no block is counted when every
// folder is listed and everything measured, and the one parent map is the
// one the deleted-file pass built on its way over the MFT (no walk read the
// MFT for one of its own).
TEST(IndexJoinSound, ASoundVolumeCountsNoDamageAndReadsItsMftOnce) {
    for (const char* fixture : {"populated", "small-clusters", "ntfs-small-clusters", "copy-small-clusters", "deleted",
                                "deleted-paths", "ntfs-fragmented-mft", "split-data", "compressed", "exact-links"}) {
        SCOPED_TRACE(fixture);
        const QString image = testsupport::fixtureImage(QString::fromLatin1(fixture));
        ASSERT_FALSE(image.isEmpty());
        ImageSession is({image});
        scanDiskRow(is.s, 0);
        expandAllFolders(is.s);
        EXPECT_GT(treeLines(is.s).size(), 3);
        for (int r = 0; r < treetest::topRowCount(is.s.tree); ++r)
            setCheckStateRecursive(is.s.tree, is.s.tree.child(kTreeRoot, r), true);
        EXPECT_TRUE(SelectedFileSize(is.s).measured);
        EXPECT_EQ(is.s.scan.parentMaps.built(), 1);
        EXPECT_EQ(is.s.scan.damagedIndexBlocks, 0);
    }
}

}  // namespace
