// Placing deleted records in the tree, on record tables filled by hand: the
// shapes of parent chains that real volumes rarely show on demand (cycles,
// numbers past the table, records reused for files).

#include "unit/tree_rows.h"
#include "core/headless_seam.h"
#include "tree/columns.h"
#include "scan/deleted_files.h"
#include "scan/session.h"
#include "scan/tree_rows.h"

#include <QHash>

using treetest::Row;

#include <QStringList>
#include <gtest/gtest.h>

namespace {

struct Rec {
    int number;
    int flags;
    int parent;
    const char* name;
    std::uint64_t size = 0;
};

class Placement : public ::testing::Test {
protected:
    HeadlessSeam seam;
    RecoverySession s{seam};

    // A volume row first, as after the directory listing, then a table of
    // `total` records holding `records` and the two branches.
    void build(int total, std::initializer_list<Rec> records) {
        s.tree.appendTopLevel(topLevelRow(QStringLiteral("E:"), NodeKind::Volume), VolumeDescription());
        addDeletedBranches(s, Volume(s.reader, {2048, 8, {DataRun{1000, total, false}}}));
        // Records 0 and 5 are in use on every volume.
        s.scan.recordTable[0].setFlags(1);
        s.scan.recordTable[5].setFlags(3);
        s.scan.recordTable[5].parent = 5;
        for (const Rec& r : records) {
            RecordSummary& info = s.scan.recordTable[r.number];
            info.setFlags(static_cast<std::uint16_t>(r.flags));
            info.parent = r.parent;
            info.dataSize = r.size;
            s.scan.recordTable.setName(r.number, QString::fromUtf8(r.name));
        }
        placeDeletedRecords(s);
    }

    Row top(const QString& name) const {
        for (int r = 0; r < s.model->rowCount(); ++r)
            if (treetest::topRow(s.tree, r)->text() == name) return treetest::topRow(s.tree, r);
        return nullptr;
    }
    Row deleted() const { return top(deletedFilesBranchName()); }
    Row lost() const { return top(lostPathBranchName()); }

    // The row reached from `from` by the names in `path` ('/'-separated).
    static Row at(Row from, const QString& path) {
        Row current = from;
        for (const QString& part : path.split(QLatin1Char('/'))) {
            Row next = nullptr;
            for (int r = 0; current && r < current->rowCount() && !next; ++r)
                if (current->child(r, 0)->text() == part) next = current->child(r, 0);
            if (!next) return nullptr;
            current = next;
        }
        return current;
    }
    static QString cell(Row item, int column) {
        return item.cell(column);
    }
    // Names of the children of `item`, in row order.
    static QStringList children(Row item) {
        QStringList names;
        for (int r = 0; r < item->rowCount(); ++r) names << item->child(r, 0)->text();
        return names;
    }
};

TEST_F(Placement, BranchRowsFollowTheVolumeRowAndCarryTheVolumeNumbers) {
    build(64, {});
    ASSERT_EQ(s.model->rowCount(), 3);
    EXPECT_EQ(treetest::topRow(s.tree, 1)->text(), deletedFilesBranchName());
    EXPECT_EQ(treetest::topRow(s.tree, 2)->text(), lostPathBranchName());
    for (Row branch : {deleted(), lost()}) {
        EXPECT_TRUE(branch->isCheckable());
        EXPECT_TRUE(branch->isUserTristate());
        EXPECT_EQ(cell(branch, ColPartitionStart), "2048");
        EXPECT_EQ(cell(branch, ColFileSystem), "NTFS");
        EXPECT_EQ(cell(branch, ColMftStart), QString::number(1000 - 2048));
        EXPECT_EQ(cell(branch, ColClusterSize), "8");
    }
    EXPECT_EQ(s.scan.recordTable.item(5), deleted());
    EXPECT_EQ(s.scan.recordTable.item(0), lost());
    EXPECT_EQ(seam.statusHistory.value(0), QStringLiteral("加入到目录树中"));
    EXPECT_EQ(seam.scanMaximum, 63);
}

TEST_F(Placement, DeletedRecordsLandAtTheirFormerPaths) {
    build(100, {
                   {40, 0, 5, "gone.txt", 1536},
                   {41, 3, 5, "Docs"},
                   {42, 3, 41, "Old"},
                   {43, 0, 42, "a.txt", 10},
                   {44, 0, 42, "b.txt", 2048},
                   {45, 2, 5, "Empty folder"},
                   {46, 1, 42, "live.txt", 5},
               });
    Row gone = at(deleted(), "gone.txt");
    ASSERT_TRUE(gone);
    EXPECT_EQ(cell(gone, ColSize), "1.50KB");
    EXPECT_EQ(cell(gone, ColRecordNumber), "40");
    EXPECT_EQ(cell(gone, ColMark), "Y");
    EXPECT_TRUE(gone->isCheckable());
    EXPECT_FALSE(gone->isUserTristate());

    // Docs and Old are made once and shared by both deleted files.
    EXPECT_EQ(children(deleted()), (QStringList{"gone.txt", "Docs", "Empty folder"}));
    Row old = at(deleted(), "Docs/Old");
    ASSERT_TRUE(old);
    EXPECT_EQ(children(old), (QStringList{"a.txt", "b.txt"}));
    for (Row folder : {at(deleted(), "Docs"), old, at(deleted(), "Empty folder")}) {
        EXPECT_TRUE(folder->isUserTristate());
        EXPECT_EQ(cell(folder, ColMark), "Y");
        EXPECT_EQ(cell(folder, ColSize), "");
    }
    EXPECT_EQ(cell(at(deleted(), "Docs"), ColRecordNumber), "41");
    EXPECT_EQ(cell(old, ColRecordNumber), "42");
    EXPECT_EQ(cell(at(old, "b.txt"), ColSize), "2.00KB");
    EXPECT_EQ(lost()->rowCount(), 0);
}

TEST_F(Placement, AFolderWhoseRecordNowHoldsAFileBecomesANumberedFolderUnderTheLostBranch) {
    // 50 was the folder of 51 and 52; it now holds a live file in the root,
    // which has a row of its own already (the root's row). 60 was the folder
    // of 61; it now holds a deleted file placed before 61 is reached.
    build(100, {
                   {50, 1, 5, "new owner.txt"},
                   {51, 0, 50, "orphan one.txt", 7},
                   {52, 2, 50, "orphan folder"},
                   {53, 0, 52, "inside.txt", 9},
                   {60, 0, 5, "second owner.txt", 3},
                   {61, 0, 60, "orphan two.txt", 4},
               });
    EXPECT_EQ(children(lost()), (QStringList{"50", "60"}));
    Row fifty = at(lost(), "50");
    EXPECT_TRUE(fifty->isUserTristate());
    EXPECT_EQ(children(fifty), (QStringList{"orphan one.txt", "orphan folder"}));
    EXPECT_EQ(cell(at(fifty, "orphan folder/inside.txt"), ColRecordNumber), "53");
    EXPECT_EQ(children(at(lost(), "60")), QStringList{"orphan two.txt"});
    // The reused records' own files keep their places.
    EXPECT_EQ(children(deleted()), QStringList{"second owner.txt"});
    EXPECT_EQ(at(deleted(), "second owner.txt")->rowCount(), 0);
}

TEST_F(Placement, BrokenParentChainsEndUnderTheLostBranch) {
    build(100, {
                   // 70 and 71 name each other as parent.
                   {70, 2, 71, "ring a"},
                   {71, 2, 70, "ring b"},
                   {72, 0, 70, "in ring.txt", 1},
                   // A file that is its own parent.
                   {73, 0, 73, "self.txt", 2},
                   // Parents past the end of the table and never read.
                   {74, 0, 5000000, "far.txt", 3},
                   {75, 0, -7, "negative.txt", 4},
                   {76, 0, 99, "unread parent.txt", 5},
                   // Parent 0: the chain meets the lost branch itself.
                   {77, 0, 0, "zero.txt", 6},
               });
    Row ringB = at(lost(), "ring b");
    ASSERT_TRUE(ringB);
    EXPECT_EQ(cell(ringB, ColRecordNumber), "71");
    EXPECT_TRUE(at(ringB, "ring a/in ring.txt"));
    EXPECT_TRUE(at(lost(), "73/self.txt"));
    EXPECT_TRUE(at(lost(), "5000000/far.txt"));
    // Parent references are 32-bit numbers, whatever their top bit.
    EXPECT_TRUE(at(lost(), "4294967289/negative.txt"));
    EXPECT_TRUE(at(lost(), "99/unread parent.txt"));
    EXPECT_EQ(cell(at(lost(), "zero.txt"), ColSize), "6B");
    EXPECT_EQ(deleted()->rowCount(), 0);
}

TEST_F(Placement, RecycleFoldersAreRenamedAndRecycleBinFilesCollected) {
    build(100, {
                   {30, 2, 5, "Recycler"},
                   {31, 0, 30, "x.doc", 1},
                   {32, 0, 5, "old.Recycle.txt", 1},
                   {20, 1, 5, "$RA1B2C3.txt"},
                   {21, 1, 5, "$RA1B2C3.txt"},
                   {33, 1, 5, "$RECYCLE.BIN"},
                   {34, 0, 5, "$RB.txt", 1},
                   {3, 1, 5, "$IA1B2C3.txt"},
                   {35, 1, 5, "$ID.txt"},
                   {36, 0, 5, "", 1},
               });
    // Rows named like the recycle bin show as "回收站"; two of them beside
    // each other, neither named as the bin of current systems, each show
    // their real names in brackets too. The table keeps the real names.
    EXPECT_TRUE(at(deleted(), QStringLiteral("回收站（Recycler）/x.doc")));
    EXPECT_EQ(s.scan.recordTable.name(30), QStringLiteral("Recycler"));
    EXPECT_EQ(s.scan.recordTable.name(32), QStringLiteral("old.Recycle.txt"));
    EXPECT_EQ(s.scan.recycleDataRecords, (QVector<int>{21, 34}));
    EXPECT_EQ(s.scan.recycleInfoRecords, (QVector<int>{3, 35}));
    // The nameless deleted record has no row.
    EXPECT_EQ(children(deleted()), (QStringList{QStringLiteral("回收站（Recycler）"),
                                                QStringLiteral("回收站（old.Recycle.txt）"), "$RB.txt"}));
}

// Siblings that would show one name: the one whose real name is what the
// shown name stands for ($RECYCLE.BIN, in any case, for "回收站") keeps it
// alone unless a sibling really bears it; every other renamed one shows its
// real name in brackets; rows of their own names never do. Rows that show
// a name no sibling shares keep it.
TEST(SiblingNames, RowsShownAlikeAreToldApartByTheirRealNames) {
    struct Child {
        const char* shown;
        const char* real;  // nullptr: the row shows its real name
    };
    struct Case {
        const char* what;
        std::vector<Child> children;
        QStringList want;
    };
    const QString bin = QStringLiteral("回收站");
    auto bracket = [&](const char* real) { return bin + QStringLiteral("（") + QString::fromUtf8(real) + QStringLiteral("）"); };
    const std::vector<Case> cases = {
        {"the deleted Recycler beside the bin", {{"回收站", "Recycler"}, {"回收站", "$Recycle.Bin"}},
         {bracket("Recycler"), bin}},
        {"the bin first", {{"回收站", "$RECYCLE.BIN"}, {"回收站", "RECYCLER"}, {"回收站", "Recycled"}},
         {bin, bracket("RECYCLER"), bracket("Recycled")}},
        {"two bins of current systems: the first keeps the name", {{"回收站", "$RECYCLE.BIN"}, {"回收站", "$Recycle.Bin"}},
         {bin, bracket("$Recycle.Bin")}},
        {"a folder really named 回收站 keeps it", {{"回收站", nullptr}, {"回收站", "$RECYCLE.BIN"}},
         {bin, bracket("$RECYCLE.BIN")}},
        {"two recycled files of one former name", {{"report.doc", "$RA1.doc"}, {"report.doc", "$RB2.doc"}, {"x", nullptr}},
         {"report.doc（$RA1.doc）", "report.doc（$RB2.doc）", "x"}},
        {"a renamed row alone keeps its shown name", {{"回收站", "RECYCLER"}, {"report.doc", "$RA1.doc"}},
         {bin, "report.doc"}},
        {"rows of their own names are left alone", {{"a", nullptr}, {"a", nullptr}}, {"a", "a"}},
    };
    for (const Case& c : cases) {
        NodeStore tree;
        const NodeId parent = tree.appendTopLevel(topLevelRow(QStringLiteral("E:"), NodeKind::Volume), VolumeDescription());
        QHash<NodeId, QString> realNames;
        for (const Child& child : c.children) {
            const NodeId row = tree.append(parent, folderRow(QString::fromUtf8(child.shown), 40, ListMark::Listed));
            if (child.real) realNames.insert(row, QString::fromUtf8(child.real));
        }
        distinguishSiblings(tree, parent, realNames);
        QStringList shown;
        for (const NodeId row : tree.children(parent)) shown << tree.node(row).name;
        EXPECT_EQ(shown, c.want) << c.what;
    }
}

TEST_F(Placement, ATableTooSmallForTheRootPlacesNothing) {
    s.tree.appendTopLevel(topLevelRow(QStringLiteral("E:"), NodeKind::Volume), VolumeDescription());
    addDeletedBranches(s, Volume(s.reader, {2048, 8, {DataRun{1000, 3, false}}}));
    s.scan.recordTable[1].setFlags(0);
    s.scan.recordTable[1].parent = 2;
    s.scan.recordTable.setName(1, QStringLiteral("x"));
    placeDeletedRecords(s);
    EXPECT_EQ(deleted()->rowCount(), 0);
    EXPECT_EQ(lost()->rowCount(), 0);
}

}  // namespace
