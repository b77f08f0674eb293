// Scans of volumes that cannot be read the usual way: formatted again (the
// former root behind the new MFT), without a boot sector, with a damaged
// record 0, and boot sectors that fail the NTFS test in the ways the scan
// tells apart.

#include "unit/tree_rows.h"
#include "scan_support.h"

using treetest::Row;

#include "core/size_text.h"
#include "ntfs/attribute.h"
#include "ntfs/run_list.h"
#include "recovery/tree_click.h"
#include "recovery/tree_listing.h"
#include "volume/mft_search.h"
#include "volume/volume.h"

#include <random>

using namespace scantest;

namespace {

constexpr qint64 kVolumeByte = 2048LL * 512;

// Every row under `volume` is an item the fixture wrote, at its path and
// with its record number; and every item the fixture wrote whose record the
// recovered MFT map covers has its row.
void expectRebuiltTree(RecoverySession& s, Row volume, const QVector<ManifestEntry>& manifest) {
    const std::int64_t mapped = totalCount(mftMapOf(s));
    ASSERT_GT(mapped, 0);
    expandAllFolders(s);
    QHash<QString, const ManifestEntry*> byPath;
    for (const ManifestEntry& e : manifest)
        if (isLive(e)) byPath.insert(populatedShownPath(e.path), &e);
    int checked = 0;
    for (const ManifestEntry& e : manifest) {
        if (!isLive(e) || e.record >= mapped) continue;
        // An item is reachable when every folder above it is mapped too.
        bool reachable = true;
        QString prefix;
        for (const QString& part : e.path.split(QLatin1Char('/'))) {
            prefix += (prefix.isEmpty() ? QString() : QStringLiteral("/")) + part;
            const auto it = byPath.constFind(populatedShownPath(prefix));
            if (it == byPath.constEnd() || (*it)->record >= mapped) reachable = false;
        }
        if (!reachable) continue;
        const QString path = populatedShownPath(e.path);
        Row row = rowAt(volume, path);
        ASSERT_NE(row, nullptr) << path.toStdString();
        EXPECT_EQ(cell(row, ColRecordNumber), QString::number(e.record)) << path.toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 400);
    std::function<void(Row , const QString&)> walk = [&](Row item, const QString& prefix) {
        for (int r = 0; r < item->rowCount(); ++r) {
            Row child = item->child(r, 0);
            const QString path = prefix + child->text();
            const auto it = byPath.constFind(path);
            ASSERT_NE(it, byPath.constEnd()) << "unexpected row " << path.toStdString();
            EXPECT_EQ(cell(child, ColRecordNumber), QString::number((*it)->record)) << path.toStdString();
            walk(child, path + QLatin1Char('/'));
        }
    };
    walk(volume, QString());
}

// The populated volume's last sector (the backup boot sector) and the first
// sector of its MFT mirror, as byte offsets of the disk image.
constexpr qint64 kBackupBootByte = (2048LL + 64 * 2048 - 1) * 512;
qint64 mirrorByte(const QString& image) {
    QFile file(image);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(kVolumeByte)) return -1;
    const QByteArray boot = file.read(512);
    qint64 cluster = 0;
    for (int i = 7; i >= 0; --i) cluster = (cluster << 8) | static_cast<unsigned char>(boot.at(0x38 + i));
    return kVolumeByte + cluster * static_cast<unsigned char>(boot.at(0x0D)) * 512;
}

// (The backup boot sector is zeroed too: with it the volume would be read
// as a sound one.)
TEST(DamagedScan, BootSectorZeroedIsRebuiltFromTheMftItFinds) {
    const QString fixture = testsupport::fixtureImage(QStringLiteral("populated-noboot"));
    ASSERT_FALSE(fixture.isEmpty());
    const QString image = patchedCopy(fixture, {{kBackupBootByte, QByteArray(512, '\0')}});
    ASSERT_FALSE(image.isEmpty());
    ImageSession is({image});
    scanDiskRow(is.s, 0);
    Row volume = is.volume();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(cell(volume, ColMark), QStringLiteral("修"));
    EXPECT_EQ(cell(volume, ColMftStart), QStringLiteral("6291456"));
    EXPECT_EQ(cell(volume, ColClusterSize), QStringLiteral("8"));
    EXPECT_EQ(cell(volume, ColPartitionStart), QStringLiteral("2048"));
    EXPECT_EQ(cell(volume, ColFileSystem), QStringLiteral("NTFS"));
    EXPECT_TRUE(is.seam.statusHistory.contains(QStringLiteral("MFT不正常，快速获取簇流信息")));
    EXPECT_EQ(is.seam.status(), scanFinishedText());
    EXPECT_EQ(cell(rowAt(volume, QStringLiteral("Docs")), ColMark), QStringLiteral("N"));
    expectRebuiltTree(is.s, volume, readManifest(fixture));
}

// (The mirror's copy of record 0 is damaged too: with it the volume would be
// read as a sound one.)
TEST(DamagedScan, RecordZeroDamagedIsRebuiltWithTheBootSectorsClusters) {
    const QString fixture = testsupport::fixtureImage(QStringLiteral("populated-badrec0"));
    ASSERT_FALSE(fixture.isEmpty());
    const QString image = patchedCopy(fixture, {{mirrorByte(fixture), QByteArray(16, '\0')}});
    ASSERT_FALSE(image.isEmpty());
    ImageSession is({image});
    scanDiskRow(is.s, 0);
    Row volume = is.volume();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->text(), QStringLiteral("Populated"));
    EXPECT_EQ(cell(volume, ColMark), QStringLiteral("修"));
    EXPECT_EQ(cell(volume, ColClusterSize), QStringLiteral("8"));
    EXPECT_EQ(cell(volume, ColFileSystem), QStringLiteral("NTFS"));
    EXPECT_NE(cell(volume, ColMftStart), QStringLiteral("6291456"));
    EXPECT_EQ(is.seam.status(), scanFinishedText());
    expectRebuiltTree(is.s, volume, readManifest(fixture));
}

// Boot sectors and first records that fail the tests in the ways the scan
// tells apart, made from the sound volume; the copies NTFS keeps of them
// (backup boot sector, mirror) are damaged as well.
TEST(DamagedScan, FailedBootAndRecordTestsChooseTheRebuild) {
    const QString image = testsupport::fixtureImage(QStringLiteral("populated"));
    ASSERT_FALSE(image.isEmpty());
    std::int64_t mftSector = 0;
    {
        ImageSession is({image});
        scanDiskRow(is.s, 0);
        mftSector = 2048 + cell(is.volume(), ColMftStart).toLongLong();
    }
    struct Case {
        const char* what;
        QVector<QPair<qint64, QByteArray>> patches;
        const char* mftStart;  // expected ColMftStart
    };
    const qint64 mirror = mirrorByte(image);
    const QPair<qint64, QByteArray> noBackup{kBackupBootByte + 510, QByteArray(2, '\0')};
    const QPair<qint64, QByteArray> noMirror{mirror, QByteArray(4, '\0')};
    const Case cases[] = {
        {"jump instruction but no 55 AA", {{kVolumeByte + 510, QByteArray(2, '\0')}, noBackup}, "6291456"},
        // (past the disk's end: the MFT is then searched for from the volume's start)
        {"MFT cluster naming a sector without FILE", {{kVolumeByte + 0x30, le32(0x100000)}, noMirror}, "8388608"},
        {"record 0 numbered otherwise", {{mftSector * 512 + 0x2C, le32(7)}, noMirror}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString copy = patchedCopy(image, c.patches);
        ASSERT_FALSE(copy.isEmpty());
        ImageSession is({copy});
        scanDiskRow(is.s, 0);
        Row volume = is.volume();
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(cell(volume, ColMark), QStringLiteral("修"));
        EXPECT_EQ(cell(volume, ColClusterSize), QStringLiteral("8"));
        if (c.mftStart) {
            EXPECT_EQ(cell(volume, ColMftStart), QString::fromUtf8(c.mftStart));
        }
        Row docs = rowAt(volume, QStringLiteral("Docs"));
        ASSERT_NE(docs, nullptr);
        EXPECT_EQ(cell(docs, ColRecordNumber), QStringLiteral("64"));
        QFile::remove(copy);
    }
}

TEST(FormattedScan, ListsTheFormerRootBehindTheNewMft) {
    const QString image = testsupport::fixtureImage(QStringLiteral("populated-formatted"));
    ASSERT_FALSE(image.isEmpty());
    const QVector<ManifestEntry> manifest = readManifest(image);
    ImageSession is({image});
    RecoverySession& s = is.s;
    scanDiskRow(s, 0);
    Row volume = is.volume();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->text(), QStringLiteral("Formatted"));
    EXPECT_EQ(cell(volume, ColMark), QStringLiteral("格"));
    EXPECT_TRUE(volume->isUserTristate());
    EXPECT_EQ(is.seam.status(), scanFinishedText());
    const std::int64_t mapped = totalCount(mftMapOf(s));
    ASSERT_GT(mapped, 256);

    // The former root's items that the probed area holds, and nothing from
    // deeper folders.
    for (const ManifestEntry& e : manifest) {
        if (!isLive(e) || e.record >= mapped) continue;
        Row row = nullptr;
        for (int r = 0; r < volume->rowCount() && !row; ++r)
            if (cell(volume->child(r, 0), ColRecordNumber) == QString::number(e.record)) row = volume->child(r, 0);
        if (e.path.contains(QLatin1Char('/'))) {
            EXPECT_EQ(row, nullptr) << "a former item of another folder is listed: " << e.path.toStdString();
            continue;
        }
        ASSERT_NE(row, nullptr) << e.path.toStdString();
        EXPECT_EQ(row->text(), e.path);  // names as written, the recycle bin too
        const bool folder = e.kind == QLatin1String("dir");
        EXPECT_EQ(cell(row, ColMark), folder ? QStringLiteral("N") : QString()) << e.path.toStdString();
        EXPECT_EQ(cell(row, ColSize), folder || !e.size ? QString() : formatByteSize(e.size)) << e.path.toStdString();
        EXPECT_EQ(row->isUserTristate(), folder);
    }
    for (int r = 0; r < volume->rowCount(); ++r)
        EXPECT_NE(cell(volume->child(r, 0), ColRecordNumber), QStringLiteral("5")) << "the root lists itself";

    // A former folder loads its former children on double click.
    Row docs = rowAt(volume, QStringLiteral("Docs"));
    ASSERT_NE(docs, nullptr);
    treeDoubleClicked(s, docs);
    EXPECT_EQ(asSet(childNames(docs)), (QSet<QString>{QStringLiteral("Projects"), QStringLiteral("readme.txt")}));
}

}  // namespace

namespace {

// Records that pass their checks but hold random attributes, and index
// blocks full of random entries: each is skipped, and the scan and the
// loading of every folder come to their end.
TEST(DamagedScan, RandomAttributesAndIndexEntriesAreSkipped) {
    const QString image = testsupport::fixtureImage(QStringLiteral("populated"));
    ASSERT_FALSE(image.isEmpty());
    QVector<std::int64_t> recordSectors;
    QVector<std::int64_t> blockSectors;
    {
        ImageSession is({image});
        scanDiskRow(is.s, 0);
        for (std::int64_t record = 64; record < 130; ++record)
            if (const auto sector = locateRecord(mftMapOf(is.s), record)) recordSectors << *sector;
        // The index blocks of Many (record 104).
        MftRecord many;
        ASSERT_TRUE(volumeOf(is.s).readRecord(104, many));
        const FixedUpView view = FixedUpView::record(many.view());
        const ntfs::WalkResult allocation = ntfs::findAttribute(view, ntfs::AttrIndexAllocation);
        ASSERT_TRUE(allocation.found());
        for (const ntfs::ClusterRun& run :
             ntfs::decodeRunList(view, ntfs::AttributeAt{view, allocation.offset}.runListStart()).runs)
            for (std::uint64_t c = 0; c < run.length; ++c) blockSectors << 2048 + (run.lcn + std::int64_t(c)) * 8;
    }
    ASSERT_GT(blockSectors.size(), 4);

    for (quint32 seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto noise = [&](int n) {
            QByteArray b(n, '\0');
            for (char& c : b) c = static_cast<char>(random());
            return b;
        };
        QVector<QPair<qint64, QByteArray>> patches;
        // Everything after the header, the trailer kept: the record still
        // passes its check.
        for (std::int64_t sector : recordSectors)
            if (random() % 3 == 0) patches.append({sector * 512 + 0x38, noise(510 - 0x38)});
        // The signature kept, the rest of the block random.
        for (std::int64_t sector : blockSectors) patches.append({sector * 512 + 4, noise(4092)});
        const QString copy = patchedCopy(image, patches);
        ASSERT_FALSE(copy.isEmpty());
        ImageSession is({copy});
        scanDiskRow(is.s, 0);
        expandAllFolders(is.s);
        ASSERT_NE(is.volume(), nullptr);
        EXPECT_EQ(cell(is.volume(), ColMark), QStringLiteral("删"));
        EXPECT_TRUE(is.s.work.idle());
        EXPECT_GT(treeLines(is.s).size(), 10);
        // The random blocks hide none of Many's files, if Many is still
        // there: they are found again through their parent references.
        if (Row many = rowAt(is.volume(), QStringLiteral("Many"))) {
            EXPECT_GT(many->rowCount(), 200);
            EXPECT_LE(many->rowCount(), 400);
        }
        QFile::remove(copy);
    }
}

}  // namespace
