// A volume formatted again whose former MFT held 323 records: the former
// root listed from the records behind the new MFT is the sound volume's
// root, up to its last record (the quick probe's count is exact, not cut to
// a multiple of 100).

#include "unit/tree_rows.h"
#include "scan_support.h"

using treetest::Row;

using namespace scantest;

namespace {

// Name, record number and size text of each row directly below `volume`,
// sorted (the former root comes in record order, the sound one in index
// order), one per line. The new volume's own system files (records 0 to 15,
// also in the root) are left out.
std::string rootRows(Row volume) {
    QStringList rows;
    for (int r = 0; volume && r < volume->rowCount(); ++r) {
        Row child = volume->child(r, 0);
        if (cell(child, ColRecordNumber).toLongLong() < 16) continue;
        rows << child->text() + QLatin1Char('\t') + cell(child, ColRecordNumber) + QLatin1Char('\t') +
                    cell(child, ColSize);
    }
    rows.sort();
    return rows.join(QLatin1Char('\n')).toStdString();
}

TEST(DamagedFormatted, TheFormerRootIsTheSoundRootUpToItsLastRecord) {
    const QString image = testsupport::fixtureImage(QStringLiteral("damaged-reformatted"));
    ASSERT_FALSE(image.isEmpty());
    std::string sound;
    {
        ImageSession twin({image + QStringLiteral(".d/twin.img")});
        scanDiskRow(twin.s, 0);
        ASSERT_EQ(cell(twin.volume(), ColMark), QStringLiteral("删"));
        sound = rootRows(twin.volume());
    }
    ASSERT_EQ(std::count(sound.begin(), sound.end(), '\n'), 255);  // Deep and 255 files
    ASSERT_NE(sound.find("root 255.txt\t322\t268B"), std::string::npos);

    ImageSession is({image});
    scanDiskRow(is.s, 0);
    Row volume = is.volume();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(cell(volume, ColMark), QStringLiteral("格"));
    EXPECT_EQ(totalCount(mftMapOf(is.s)), 323);
    EXPECT_EQ(rootRows(volume), sound);
}

}  // namespace
