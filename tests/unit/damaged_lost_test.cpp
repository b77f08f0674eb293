// Partitions on 1 MiB boundaries that the free-space pass cannot reach and
// whose small MFTs the whole-disk sampling steps over: the search reads the
// aligned boot sectors and their copies, and builds each partition's tree as
// the sound twin (both partitions listed) shows it.

#include "unit/tree_rows.h"
#include "scan_support.h"

using treetest::Row;

#include "recovery/tree_listing.h"
#include "scan/lost_partitions.h"

using namespace scantest;

namespace {

// The lines of the tree below top-level row `row`, every folder loaded,
// without the row's own name.
QStringList treeBelow(RecoverySession& s, int row) {
    expandAllFolders(s);
    const QString prefix = treetest::topRow(s.tree, row)->text() + QLatin1Char('/');
    QStringList lines;
    for (const QString& line : treeLines(s))
        if (line.startsWith(prefix)) lines << line.mid(prefix.size());
    return lines;
}

TEST(DamagedLost, AlignedBootSectorsFindFarPartitionsWithTheirTrees) {
    const QString image = testsupport::fixtureImage(QStringLiteral("damaged-lost-aligned"));
    ASSERT_FALSE(image.isEmpty());
    const QString twin = image + QStringLiteral(".d/twin.img");

    QVector<QStringList> soundTrees;
    {
        ImageSession sound({twin});
        ASSERT_EQ(sound.volumeRows(), 2);
        for (int row = 0; row < 2; ++row) {
            scanDiskRow(sound.s, row);
            soundTrees << treeBelow(sound.s, 0);
            ASSERT_FALSE(soundTrees.last().isEmpty());
        }
    }
    const QByteArray before = testsupport::fileSha256(image);
    ImageSession is({image});
    ASSERT_EQ(is.volumeRows(), 0);
    scanDiskRow(is.s, 0);
    ASSERT_EQ(is.s.model->rowCount(), 2);
    const std::int64_t starts[] = {16777216, 51380224};
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        Row volume = is.volume(row);
        EXPECT_EQ(volume->text(), recoveredPartitionName(row + 1));
        EXPECT_EQ(cell(volume, ColMark), QStringLiteral("寻"));
        EXPECT_EQ(cell(volume, ColPartitionStart), QString::number(starts[row]));
        EXPECT_EQ(treeBelow(is.s, row), soundTrees[row]);
    }
    EXPECT_EQ(is.seam.status(), kLostSearchFinished);
    EXPECT_EQ(testsupport::fileSha256(image), before);
}

}  // namespace
