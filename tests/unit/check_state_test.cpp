#include "core/headless_seam.h"
#include "recovery/check_state.h"
#include "recovery/file_row.h"
#include "scan/session.h"

#include <QStandardItem>
#include <QStandardItemModel>
#include <gtest/gtest.h>

namespace {

int stateOf(const QStandardItem* item) { return item->data(Qt::CheckStateRole).toInt(); }

// A volume with a folder three levels deep:
//   vol / dir / sub / {f1, f2}
//   vol / dir / f3
//   vol / f4
class CheckTree : public ::testing::Test {
protected:
    HeadlessSeam seam;
    RecoverySession session{seam};
    QStandardItem* vol = nullptr;
    QStandardItem* dir = nullptr;
    QStandardItem* sub = nullptr;
    QStandardItem *f1 = nullptr, *f2 = nullptr, *f3 = nullptr, *f4 = nullptr;

    void SetUp() override {
        vol = row(nullptr, "vol", true);
        dir = row(vol, "dir", true);
        sub = row(dir, "sub", true);
        f1 = row(sub, "f1", false);
        f2 = row(sub, "f2", false);
        f3 = row(dir, "f3", false);
        f4 = row(vol, "f4", false);
        connectCheckBoxLogic(session);
        session.selectedBytes = 4096;
        seam.setStatus(QStringLiteral("选中文件大小"));
    }

    QStandardItem* row(QStandardItem* parent, const char* name, bool folder) {
        auto* item = new QStandardItem(QString::fromLatin1(name));
        item->setCheckable(true);
        item->setUserTristate(folder);
        item->setCheckState(Qt::Unchecked);
        QList<QStandardItem*> cells{item};
        for (int column = 1; column < ColumnCount; ++column) cells << new QStandardItem();
        if (parent)
            parent->appendRow(cells);
        else
            session.model->appendRow(cells);
        return item;
    }

    std::vector<int> states() const {
        return {stateOf(vol), stateOf(dir), stateOf(sub), stateOf(f1),
                stateOf(f2),  stateOf(f3),  stateOf(f4)};
    }
};

TEST_F(CheckTree, TickingAFolderTicksEverythingBelowAndUpdatesEveryAncestor) {
    dir->setCheckState(Qt::Checked);
    // vol has f4 still unticked, so it shows the middle state.
    EXPECT_EQ(states(), (std::vector<int>{1, 2, 2, 2, 2, 2, 0}));
    f4->setCheckState(Qt::Checked);
    EXPECT_EQ(states(), (std::vector<int>{2, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(session.idle, 1);
}

TEST_F(CheckTree, UntickingTheLastTickedChildClimbsToTheVolumeRow) {
    f1->setCheckState(Qt::Checked);
    EXPECT_EQ(states(), (std::vector<int>{1, 1, 1, 2, 0, 0, 0}));
    f1->setCheckState(Qt::Unchecked);
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CheckTree, AllChildrenTickedOneByOneTickTheParentsUpward) {
    f1->setCheckState(Qt::Checked);
    f2->setCheckState(Qt::Checked);
    EXPECT_EQ(states(), (std::vector<int>{1, 1, 2, 2, 2, 0, 0}));
    f3->setCheckState(Qt::Checked);
    EXPECT_EQ(states(), (std::vector<int>{1, 2, 2, 2, 2, 2, 0}));
}

TEST_F(CheckTree, UntickingAVolumeUnticksTheWholeTree) {
    vol->setCheckState(Qt::Checked);
    EXPECT_EQ(states(), (std::vector<int>{2, 2, 2, 2, 2, 2, 2}));
    vol->setCheckState(Qt::Unchecked);
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CheckTree, StepToPartiallyCheckedTouchesNeitherChildrenNorAncestorsButClearsTheSize) {
    // Were the ancestors updated, vol would show the middle state too.
    dir->setCheckState(Qt::PartiallyChecked);
    EXPECT_EQ(states(), (std::vector<int>{0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(session.selectedBytes, 0u);
    EXPECT_EQ(seam.status(), QString());
    EXPECT_EQ(session.idle, 1);
}

TEST_F(CheckTree, EveryTickChangeForgetsTheLastComputedSize) {
    f4->setCheckState(Qt::Checked);
    EXPECT_EQ(session.selectedBytes, 0u);
    EXPECT_EQ(seam.status(), QString());
}

TEST_F(CheckTree, NothingHappensWhileALongOperationRuns) {
    session.idle = 0;
    dir->setCheckState(Qt::Checked);
    EXPECT_EQ(states(), (std::vector<int>{0, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(session.selectedBytes, 4096u);
    EXPECT_EQ(seam.status(), QStringLiteral("选中文件大小"));
    EXPECT_EQ(session.idle, 0);
}

TEST_F(CheckTree, ChangesMadeWhileTheHandlerLetsEventsRunAreIgnored) {
    int pumps = 0;
    seam.onProcessEvents = [&] {
        // The handler pumps once on entry; a change arriving then must not
        // re-enter it.
        if (pumps++ == 0) f4->setCheckState(Qt::Checked);
    };
    f1->setCheckState(Qt::Checked);
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(stateOf(f4), 2);
    // f1's own pass ran and set vol from dir's siblings, which include f4.
    EXPECT_EQ(states(), (std::vector<int>{1, 1, 1, 2, 0, 0, 2}));
    EXPECT_EQ(session.idle, 1);
}

TEST_F(CheckTree, CellsWithoutACheckBoxChangeNothing) {
    session.model->item(0, ColMark)->setText(QStringLiteral("删"));
    EXPECT_EQ(session.selectedBytes, 4096u);
    EXPECT_EQ(session.idle, 1);
}

TEST_F(CheckTree, ParentWithoutTheMiddleStateKeepsItsStateWhenChildrenAreMixed) {
    dir->setUserTristate(false);
    dir->setCheckState(Qt::Checked);  // not tri-state: children stay, only ancestors follow
    ASSERT_EQ(states(), (std::vector<int>{1, 2, 0, 0, 0, 0, 0}));
    f3->setCheckState(Qt::Checked);
    EXPECT_EQ(stateOf(dir), 2);  // mixed children: dir keeps its state
    sub->setCheckState(Qt::Checked);
    EXPECT_EQ(stateOf(dir), 2);
    f3->setCheckState(Qt::Unchecked);
    sub->setCheckState(Qt::Unchecked);
    EXPECT_EQ(stateOf(dir), 0);  // all unchecked: it follows
}

TEST_F(CheckTree, AFolderWithoutAStoredStateUnticksItsSubtreeOnAnyChange) {
    session.idle = 0;
    setCheckStateRecursive(dir, true);
    dir->setData(QVariant(), Qt::CheckStateRole);
    session.idle = 1;
    dir->setText(QStringLiteral("dir renamed"));
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CheckTree, SiblingAggregateReadsUnreadableStatesAsUnchecked) {
    EXPECT_EQ(aggregateSiblingState(vol), 0);
    vol->setData(QVariant(), Qt::CheckStateRole);
    EXPECT_EQ(aggregateSiblingState(vol), 0);  // no parent, unreadable own state
    session.idle = 0;
    f1->setCheckState(Qt::Checked);
    f2->setData(QStringLiteral("?"), Qt::CheckStateRole);
    EXPECT_EQ(aggregateSiblingState(f1), 1);  // checked + unreadable
    f2->setCheckState(Qt::Checked);
    EXPECT_EQ(aggregateSiblingState(f1), 2);
    f2->setCheckState(Qt::PartiallyChecked);
    f1->setCheckState(Qt::Unchecked);
    EXPECT_EQ(aggregateSiblingState(f1), 1);
}

TEST_F(CheckTree, RecursionSkipsRowsWithoutACheckBoxAndIgnoresNull) {
    f3->setCheckable(false);
    session.idle = 0;
    setCheckStateRecursive(vol, true);
    setCheckStateRecursive(nullptr, true);
    EXPECT_EQ(states(), (std::vector<int>{2, 2, 2, 2, 2, 0, 2}));
}

TEST_F(CheckTree, TopLevelIndexReachesTheVolumeRowFromAnyCell) {
    const QModelIndex deep = session.model->indexFromItem(f2).sibling(f2->row(), ColRecordNumber);
    const QModelIndex top = topLevelIndex(deep);
    EXPECT_EQ(top, session.model->indexFromItem(vol));
    EXPECT_EQ(top.column(), 0);
    EXPECT_EQ(topLevelIndex(session.model->index(0, ColMark)), session.model->indexFromItem(vol));
    EXPECT_FALSE(topLevelIndex(QModelIndex()).isValid());
}

}  // namespace
