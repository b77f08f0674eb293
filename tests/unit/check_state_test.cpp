/*
 * Clicks check boxes in a small tree of seven rows and compares the state of all rows after each
 * click. A click goes through the model as it would from a view; the connected handler then
 * carries the tick down to the children, works out the ancestors again and forgets the last
 * computed size. Further tests hold the session's work slot, set a search filter or let events run
 * inside the handler, to show when a tick must not spread. The helpers for siblings and recursion
 * are also called directly, with the slot held so that the handler stays out of it.
 */
#include "core/headless_seam.h"
#include "recovery/check_state.h"
#include "scan/session.h"
#include "tree/columns.h"

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>
#include <optional>

namespace {

// A volume with a folder three levels deep:
//   vol / dir / sub / {f1, f2}
//   vol / dir / f3
//   vol / f4
class CheckTree : public ::testing::Test {
protected:
    // The order of these members matters: the session is built on the seam, and `tree` refers into
    // the session, so each must come after the one it uses.
    HeadlessSeam seam;
    RecoverySession session{seam};
    NodeStore& tree = session.tree;
    NodeId vol = kNoNode, dir = kNoNode, sub = kNoNode;
    NodeId f1 = kNoNode, f2 = kNoNode, f3 = kNoNode, f4 = kNoNode;

    void SetUp() override {
        vol = tree.appendTopLevel(topLevelRow(QStringLiteral("vol"), NodeKind::Volume), VolumeDescription());
        dir = row(vol, "dir", true);
        sub = row(dir, "sub", true);
        f1 = row(sub, "f1", false);
        f2 = row(sub, "f2", false);
        f3 = row(dir, "f3", false);
        f4 = row(vol, "f4", false);
        // The handler is connected after the rows are in place. The size and the status text are
        // set last, to values that are not empty, so that a test can tell whether the handler
        // cleared them.
        connectCheckBoxLogic(session);
        session.selectedBytes = 4096;
        seam.setStatus(QStringLiteral("选中文件大小"));
    }

    NodeId row(NodeId parent, const char* name, bool folder) {
        TreeNode node = folder ? folderRow(QString::fromLatin1(name), -1, ListMark::Listed)
                               : fileRow(QString::fromLatin1(name), -1);
        node.set(TreeNode::Checkable);
        // Only folders get the middle state from a click. Both flags are set on the node before it
        // is appended; later changes go through tree.edit().
        node.set(TreeNode::Tristate, folder);
        return tree.append(parent, node);
    }

    // A click on the row's box, as the view hands it to the model.
    void click(NodeId node, Qt::CheckState state) {
        session.model->setData(session.model->indexOf(node), state, Qt::CheckStateRole);
    }

    // Qt::CheckState as its number: 0 unticked, 1 partly, 2 ticked, for the tables below.
    int stateOf(NodeId node) const { return tree.node(node).check(); }

    // The tables below are read in this order: vol, dir, sub, f1, f2, f3, f4. {1, 2, 2, 2, 2, 2,
    // 0} means all of dir is ticked, f4 is not, and vol shows the middle state.
    std::vector<int> states() const {
        return {stateOf(vol), stateOf(dir), stateOf(sub), stateOf(f1), stateOf(f2), stateOf(f3), stateOf(f4)};
    }
};

TEST_F(CheckTree, TickingAFolderTicksEverythingBelowAndUpdatesEveryAncestor) {
    click(dir, Qt::Checked);
    // vol has f4 still unticked, so it shows the middle state.
    EXPECT_EQ(states(), (std::vector<int>{1, 2, 2, 2, 2, 2, 0}));
    // f4 was the last unticked child of vol, so vol goes from the middle state to ticked without
    // being clicked.
    click(f4, Qt::Checked);
    EXPECT_EQ(states(), (std::vector<int>{2, 2, 2, 2, 2, 2, 2}));
    EXPECT_TRUE(session.work.idle());
}

TEST_F(CheckTree, UntickingTheLastTickedChildClimbsToTheVolumeRow) {
    click(f1, Qt::Checked);
    // One ticked file puts the middle state on all three rows above it; taking the tick away must
    // clear all three, not just its parent.
    EXPECT_EQ(states(), (std::vector<int>{1, 1, 1, 2, 0, 0, 0}));
    click(f1, Qt::Unchecked);
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CheckTree, AllChildrenTickedOneByOneTickTheParentsUpward) {
    click(f1, Qt::Checked);
    click(f2, Qt::Checked);
    // sub is complete with f1 and f2, while dir still waits for f3. After the next click dir is
    // complete too, and vol stays in the middle because of f4.
    EXPECT_EQ(states(), (std::vector<int>{1, 1, 2, 2, 2, 0, 0}));
    click(f3, Qt::Checked);
    EXPECT_EQ(states(), (std::vector<int>{1, 2, 2, 2, 2, 2, 0}));
}

TEST_F(CheckTree, UntickingAVolumeUnticksTheWholeTree) {
    click(vol, Qt::Checked);
    EXPECT_EQ(states(), (std::vector<int>{2, 2, 2, 2, 2, 2, 2}));
    click(vol, Qt::Unchecked);
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CheckTree, UnderASearchATickReachesOnlyTheRowsShown) {
    TreeFilter filter;
    filter.pattern = QStringLiteral("f1");
    session.model->setFilter(filter);
    click(vol, Qt::Checked);
    // f2, f3 and f4 are hidden and stay unticked; the folders say so.
    EXPECT_EQ(states(), (std::vector<int>{1, 1, 1, 2, 0, 0, 0}));
    // Ending the search brings rows back into view but must not change a tick.
    session.model->clearFilter();
    EXPECT_EQ(states(), (std::vector<int>{1, 1, 1, 2, 0, 0, 0}));

    // This pattern fits all four files, so no row is hidden and the ticks spread as they do
    // without a search.
    filter.pattern = QStringLiteral("f?");
    session.model->setFilter(filter);
    click(dir, Qt::Checked);
    EXPECT_EQ(states(), (std::vector<int>{1, 2, 2, 2, 2, 2, 0}));
    click(vol, Qt::Unchecked);
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CheckTree, StepToPartiallyCheckedTouchesNeitherChildrenNorAncestorsButClearsTheSize) {
    // Were the ancestors updated, vol would show the middle state too.
    click(dir, Qt::PartiallyChecked);
    EXPECT_EQ(states(), (std::vector<int>{0, 1, 0, 0, 0, 0, 0}));
    // Even a click that spreads nowhere makes the computed size out of date.
    EXPECT_EQ(session.selectedBytes, 0u);
    EXPECT_EQ(seam.status(), QString());
    EXPECT_TRUE(session.work.idle());
}

TEST_F(CheckTree, EveryTickChangeForgetsTheLastComputedSize) {
    click(f4, Qt::Checked);
    EXPECT_EQ(session.selectedBytes, 0u);
    EXPECT_EQ(seam.status(), QString());
}

TEST_F(CheckTree, NothingHappensWhileALongOperationRuns) {
    std::optional<WorkSlot::Hold> busy;
    // The slot stays taken until `busy` goes out of scope at the end of the test, which is what a
    // running operation looks like to the handler.
    busy.emplace(session.work);
    click(dir, Qt::Checked);
    // The model still stores the tick on the clicked row. What is missing is the handler's part:
    // no child or ancestor follows, and size and status keep their values.
    EXPECT_EQ(states(), (std::vector<int>{0, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(session.selectedBytes, 4096u);
    EXPECT_EQ(seam.status(), QStringLiteral("选中文件大小"));
    EXPECT_FALSE(session.work.idle());
}

TEST_F(CheckTree, ChangesMadeWhileTheHandlerLetsEventsRunAreIgnored) {
    int pumps = 0;
    seam.onProcessEvents = [&] {
        // The handler pumps once on entry; a change arriving then must not
        // re-enter it.
        if (pumps++ == 0) click(f4, Qt::Checked);
    };
    click(f1, Qt::Checked);
    // A second pass of the handler would have pumped once more, so a count of 1 shows that the
    // nested click did not start one. f4 keeps the tick the model stored for it.
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(stateOf(f4), 2);
    // f1's own pass ran and set vol from dir's siblings, which include f4.
    EXPECT_EQ(states(), (std::vector<int>{1, 1, 1, 2, 0, 0, 2}));
    EXPECT_TRUE(session.work.idle());
}

TEST_F(CheckTree, OnlyTheFirstColumnOfACheckableRowTakesATick) {
    // A refused tick returns false and does not reach the handler, as the untouched size at the
    // end shows.
    EXPECT_FALSE(session.model->setData(session.model->indexOf(dir, ColMark), Qt::Checked, Qt::CheckStateRole));
    tree.edit(f3).set(TreeNode::Checkable, false);
    EXPECT_FALSE(session.model->setData(session.model->indexOf(f3), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(session.selectedBytes, 4096u);
}

TEST_F(CheckTree, ParentWithoutTheMiddleStateKeepsItsStateWhenChildrenAreMixed) {
    tree.edit(dir).set(TreeNode::Tristate, false);
    click(dir, Qt::Checked);  // not tri-state: children stay, only ancestors follow
    ASSERT_EQ(states(), (std::vector<int>{1, 2, 0, 0, 0, 0, 0}));
    // f3 is ticked and sub is not. A folder with the middle state would go to 1 here; dir has
    // none, so it stays at 2 until its children agree again.
    click(f3, Qt::Checked);
    EXPECT_EQ(stateOf(dir), 2);  // mixed children: dir keeps its state
    click(sub, Qt::Checked);
    EXPECT_EQ(stateOf(dir), 2);
    // Children are mixed once more after this click, so dir keeps its tick; only the next click,
    // which leaves both unticked, brings it to 0.
    click(f3, Qt::Unchecked);
    click(sub, Qt::Unchecked);
    EXPECT_EQ(stateOf(dir), 0);  // all unchecked: it follows
}

TEST_F(CheckTree, SiblingAggregate) {
    EXPECT_EQ(aggregateSiblingState(tree, vol), Qt::Unchecked);  // no parent: its own state
    std::optional<WorkSlot::Hold> busy;
    // With the slot held, setCheck changes one row and nothing follows, so the siblings have
    // exactly the states set here.
    busy.emplace(session.work);
    tree.setCheck(f1, Qt::Checked);
    EXPECT_EQ(aggregateSiblingState(tree, f1), Qt::PartiallyChecked);  // checked + unchecked
    tree.setCheck(f2, Qt::Checked);
    EXPECT_EQ(aggregateSiblingState(tree, f1), Qt::Checked);
    tree.setCheck(f2, Qt::PartiallyChecked);
    tree.setCheck(f1, Qt::Unchecked);
    // One partly ticked sibling is enough for the middle state, although no sibling is fully
    // ticked.
    EXPECT_EQ(aggregateSiblingState(tree, f1), Qt::PartiallyChecked);
}

TEST_F(CheckTree, RecursionSkipsRowsWithoutACheckBoxAndIgnoresNoRow) {
    tree.edit(f3).set(TreeNode::Checkable, false);
    std::optional<WorkSlot::Hold> busy;
    busy.emplace(session.work);
    // The recursion starts with the given row and goes only downwards. dir therefore ends ticked
    // although f3 below it is not, because no parent is worked out again from its children.
    setCheckStateRecursive(tree, vol, true);
    setCheckStateRecursive(tree, kNoNode, true);
    EXPECT_EQ(states(), (std::vector<int>{2, 2, 2, 2, 2, 0, 2}));
}

TEST_F(CheckTree, TopLevelReachesTheVolumeRowFromAnyRow) {
    EXPECT_EQ(tree.topLevel(f2), vol);
    EXPECT_EQ(tree.topLevel(vol), vol);
    // The root lies above the volume rows and belongs to none of them.
    EXPECT_EQ(tree.topLevel(kTreeRoot), kNoNode);
}

TEST_F(CheckTree, TheModelPassesQtsModelChecksWhileRowsComeAndGo) {
    // The tester listens to the model's signals from here on and stops the run at the first broken
    // rule, so it has to exist before the rows change.
    QAbstractItemModelTester tester(session.model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // A row below a file is unusual but allowed, and f4 must still sort as a file afterwards.
    row(f4, "below a file", false);
    click(vol, Qt::Checked);
    tree.appendTopLevel(topLevelRow(QStringLiteral("found"), NodeKind::Volume), VolumeDescription());
    tree.removeLastTopLevel();
    EXPECT_EQ(session.model->rowCount(), 1);
    EXPECT_EQ(session.model->index(0, ColName).data().toString(), QStringLiteral("vol"));
    EXPECT_EQ(session.model->index(0, ColName).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(session.model->flags(session.model->indexOf(dir)) & Qt::ItemIsUserTristate);
    EXPECT_FALSE(session.model->flags(session.model->indexOf(f1)) & Qt::ItemIsUserTristate);

    // A click on the name header sorts every level, folders before files in
    // either order; ticks and the current row stay with their rows.
    click(f2, Qt::Unchecked);
    // Sorting must move persistent indexes along with their rows; this one stands for the view's
    // current row.
    const QPersistentModelIndex current(session.model->indexOf(f2));
    session.model->sort(ColName, Qt::DescendingOrder);
    EXPECT_EQ(tree.child(vol, 0), dir);
    EXPECT_EQ(tree.child(vol, 1), f4);
    EXPECT_EQ(tree.child(dir, 1), f3);
    EXPECT_EQ(tree.child(dir, 0), sub);
    // Names run backwards within sub, f2 before f1, while dir still comes before f4 above:
    // descending order turns the names round but not the rule that folders come first.
    EXPECT_EQ(tree.child(sub, 0), f2);
    EXPECT_EQ(current, session.model->indexOf(f2));
    EXPECT_EQ(stateOf(f2), 0);
    EXPECT_EQ(stateOf(f1), 2);
    session.model->sort(ColName, Qt::AscendingOrder);
    EXPECT_EQ(tree.child(vol, 0), dir);
    EXPECT_EQ(tree.child(sub, 0), f1);
    // The reset happens with the tester still attached, so its signals are checked as well.
    session.resetTree();
    EXPECT_EQ(session.model->rowCount(), 0);
}

}  // namespace
