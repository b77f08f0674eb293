// Damaged copies of a sound ntfs-3g volume whose MFT lies in many extents:
// the scan uses the backup boot sector and the MFT mirror before it guesses,
// the MFT search believes a record 0 it finds, and in every case the tree is
// the one the sound volume shows.

#include "unit/tree_rows.h"
#include "scan_support.h"

using treetest::Row;

#include "recovery/tree_listing.h"
#include "volume/mft_search.h"
#include "volume/volume.h"

using namespace scantest;

namespace {

constexpr qint64 kVolumeStart = 2048;
constexpr char kBackupText[] = "引导扇区已损坏，已使用备份引导扇区";

struct Layout {
    qint64 volumeSectors = 0;  // the partition's length: the backup is its last sector
    qint64 mftSector = 0;
    qint64 mirrorSector = 0;
};

qint64 le(const QByteArray& b, int at, int width) {
    qint64 v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return v;
}

Layout layoutOf(const QString& image) {
    QFile file(image);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    file.seek(kVolumeStart * 512);
    const QByteArray boot = file.read(512);
    Layout l;
    const qint64 spc = static_cast<unsigned char>(boot.at(0x0D));
    l.volumeSectors = le(boot, 0x28, 8) + 1;
    l.mftSector = kVolumeStart + spc * le(boot, 0x30, 8);
    l.mirrorSector = kVolumeStart + spc * le(boot, 0x38, 8);
    return l;
}

// The tree, every folder loaded, one line per row (path, record, size, mark,
// times), with the volume row's name left out of the paths: the disk list
// may name a damaged volume otherwise. Without `withDeleted` the deleted-file
// branches are left out.
QStringList treeBelowVolume(RecoverySession& s, bool withDeleted = true) {
    expandAllFolders(s);
    const QStringList all = treeLines(s);
    if (all.isEmpty()) return all;
    const QString volume = all.first().section(QLatin1Char('\t'), 0, 0) + QLatin1Char('/');
    QStringList lines;
    for (const QString& line : all.mid(1)) {
        if (line.startsWith(volume))
            lines << line.mid(volume.size());
        else if (withDeleted)
            lines << line;
    }
    return lines;
}

struct Sound {
    QString image;
    Layout layout;
    QStringList tree;
    QStringList liveTree;
    RunList mftMap;
};

const Sound& sound() {
    static const Sound twin = [] {
        Sound t;
        t.image = testsupport::fixtureImage(QStringLiteral("damaged-fragmented"));
        if (t.image.isEmpty()) return t;
        t.layout = layoutOf(t.image);
        ImageSession is({t.image});
        scanDiskRow(is.s, 0);
        t.mftMap = mftMapOf(is.s);
        t.tree = treeBelowVolume(is.s);
        t.liveTree = treeBelowVolume(is.s, false);
        return t;
    }();
    return twin;
}

QByteArray zeros(int n) { return QByteArray(n, '\0'); }

// Equal trees, or the first lines where they part (a whole tree would
// bury the failure).
::testing::AssertionResult sameTree(const QStringList& got, const QStringList& want) {
    if (got == want) return ::testing::AssertionSuccess();
    int i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure()
           << got.size() << " rows instead of " << want.size() << "; row " << i << " is \""
           << got.value(i).toStdString() << "\" instead of \"" << want.value(i).toStdString() << "\"";
}

TEST(DamagedCopies, TheSoundTwinIsWhatTheTestsNeed) {
    const Sound& t = sound();
    ASSERT_FALSE(t.image.isEmpty());
    // An MFT near the volume's start, in several extents, with deleted files.
    EXPECT_LT(t.layout.mftSector - kVolumeStart, 2048);
    EXPECT_GT(t.mftMap.size(), 5);
    EXPECT_GT(t.liveTree.size(), 700);
    EXPECT_GT(t.tree.size(), t.liveTree.size());
    EXPECT_TRUE(t.liveTree.filter(QStringLiteral("Spread/part 3/file 698.txt\t")).size() == 1);
}

// Each damage with the copy NTFS keeps for it intact: the scan takes the
// copy and shows the sound volume's tree, deleted files included.
TEST(DamagedCopies, BackupBootSectorAndMirrorGiveTheSoundTree) {
    const Sound& t = sound();
    ASSERT_FALSE(t.image.isEmpty());
    const qint64 bootByte = kVolumeStart * 512;
    const qint64 recordByte = t.layout.mftSector * 512;
    struct Case {
        const char* what;
        QVector<QPair<qint64, QByteArray>> patches;
        bool backupUsed;
    };
    const Case cases[] = {
        {"boot sector zeroed", {{bootByte, zeros(512)}}, true},
        {"boot sector without its end mark", {{bootByte + 510, zeros(2)}}, true},
        {"record 0 zeroed", {{recordByte, zeros(1024)}}, false},
        {"record 0 with another number", {{recordByte + 0x2C, le32(9)}}, false},
        {"boot sector and record 0 zeroed", {{bootByte, zeros(512)}, {recordByte, zeros(1024)}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString copy = patchedCopy(t.image, c.patches);
        ASSERT_FALSE(copy.isEmpty());
        ImageSession is({copy});
        scanDiskRow(is.s, 0);
        Row volume = is.volume();
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(cell(volume, ColMark), QStringLiteral("删"));
        EXPECT_EQ(cell(volume, ColPartitionStart), QString::number(kVolumeStart));
        EXPECT_EQ(cell(volume, ColClusterSize), QStringLiteral("8"));
        EXPECT_EQ(is.seam.statusHistory.contains(QString::fromUtf8(kBackupText)), c.backupUsed);
        EXPECT_FALSE(is.seam.statusHistory.contains(QStringLiteral("MFT不正常，快速获取簇流信息")));
        EXPECT_EQ(is.seam.status(), scanFinishedText());
        EXPECT_TRUE(sameTree(treeBelowVolume(is.s), t.tree));
        QFile::remove(copy);
    }
}

// Without a usable copy the MFT is searched for ("修"). The search settles
// on record 0 and decodes the whole MFT from it, so the live tree is whole
// although the MFT lies in many extents.
TEST(DamagedCopies, WithoutBothBootSectorsTheSearchBelievesTheRecordZeroItFinds) {
    const Sound& t = sound();
    ASSERT_FALSE(t.image.isEmpty());
    const qint64 backupByte = (kVolumeStart + t.layout.volumeSectors - 1) * 512;
    const QString copy = patchedCopy(t.image, {{kVolumeStart * 512, zeros(512)}, {backupByte, zeros(512)}});
    ASSERT_FALSE(copy.isEmpty());
    ImageSession is({copy});
    scanDiskRow(is.s, 0);
    Row volume = is.volume();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(cell(volume, ColMark), QStringLiteral("修"));
    EXPECT_FALSE(is.seam.statusHistory.contains(QString::fromUtf8(kBackupText)));
    EXPECT_TRUE(is.seam.statusHistory.contains(QStringLiteral("MFT不正常，快速获取簇流信息")));
    EXPECT_EQ(mftMapOf(is.s), t.mftMap);
    EXPECT_TRUE(sameTree(treeBelowVolume(is.s), t.liveTree));
    QFile::remove(copy);
}

// The quick probe starting on a sound record 0 takes that record's run list,
// not one extent of the records the probe met; the partition start follows
// from where record 0 says the MFT lies.
TEST(DamagedCopies, QuickProbeOnASoundRecordZeroDecodesItsRunList) {
    const Sound& t = sound();
    ASSERT_FALSE(t.image.isEmpty());
    ImageSession is({t.image});
    scanDiskRow(is.s, 0);
    RunList map;
    int recordSize = MftRecord::kSize;
    const std::int64_t start = recoverMftMap(is.s.reader, is.seam, 0, t.layout.mftSector, map, recordSize);
    EXPECT_EQ(recordSize, MftRecord::kSize);
    EXPECT_EQ(start, kVolumeStart);
    EXPECT_EQ(map, t.mftMap);
}

// Both record 0 and its mirror copy damaged: nothing is left to believe, and
// the MFT search from record 0's place runs ("修").
TEST(DamagedCopies, RecordZeroAndMirrorDamagedFallBackToTheSearch) {
    const Sound& t = sound();
    ASSERT_FALSE(t.image.isEmpty());
    const QString copy =
        patchedCopy(t.image, {{t.layout.mftSector * 512, zeros(16)}, {t.layout.mirrorSector * 512, zeros(16)}});
    ASSERT_FALSE(copy.isEmpty());
    ImageSession is({copy});
    scanDiskRow(is.s, 0);
    Row volume = is.volume();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(cell(volume, ColMark), QStringLiteral("修"));
    EXPECT_TRUE(is.seam.statusHistory.contains(QStringLiteral("MFT不正常，快速获取簇流信息")));
    QFile::remove(copy);
}

}  // namespace
