/*
 * Carries a change of tick through the tree in two passes: down to the rows below the one clicked,
 * then up through its ancestors. The order matters, because a parent's state is worked out from
 * what its children hold at that moment. The work slot is held during both, so a toggle arriving
 * meanwhile is dropped by onRowCheckToggled.
 */
#include "recovery/check_state.h"

#include "scan/session.h"

#include <QObject>

namespace {

bool isTriState(const TreeNode& node) { return node.has(TreeNode::Tristate); }

}  // namespace

void onRowCheckToggled(RecoverySession& session, NodeId node) {
    if (!session.work.idle()) return;
    // Taken before the events run, so that a click delivered by processEvents finds the slot busy
    // and returns above. The row is checked only afterwards, since those events may have changed
    // the tree.
    const WorkSlot::Hold hold(session.work);
    session.ui.processEvents();

    NodeStore& tree = session.tree;
    if (!tree.valid(node) || node == kTreeRoot || !tree.node(node).has(TreeNode::Checkable)) return;

    // Whatever was ticked before, the size computed for it no longer holds.
    session.selectedBytes = 0;
    session.ui.setStatus(QString());

    const TreeNode& n = tree.node(node);
    if (isTriState(n)) {
        // The middle state is a step of the user's click cycle, not a choice
        // to pass on to the children.
        if (n.check() == Qt::PartiallyChecked) return;
        // Under a search a tick reaches the rows the user sees, not the
        // files the search hides.
        if (const VisibleRows* shown = session.model->visibleRows())
            setShownCheckStateRecursive(tree, *shown, node, n.check() == Qt::Checked);
        else
            setCheckStateRecursive(tree, node, n.check() == Qt::Checked);
    }
    updateAncestorCheckStates(tree, node);
}

void setShownCheckStateRecursive(NodeStore& tree, const VisibleRows& shown, NodeId node, bool checked) {
    if (!tree.valid(node)) return;
    // Children go first so that the folder reads their final states. If a search shows one of
    // three unticked files, ticking the folder ticks that one and leaves the folder partly
    // checked.
    for (const NodeId child : shown.children(node)) setShownCheckStateRecursive(tree, shown, child, checked);
    if (node == kTreeRoot || !tree.node(node).has(TreeNode::Checkable)) return;
    // Hidden rows count here too: a folder whose rows are all hidden is no leaf and takes their
    // state, not the one asked for.
    if (tree.childCount(node) == 0) {
        tree.setCheck(node, checked ? Qt::Checked : Qt::Unchecked);
        return;
    }
    // A folder shows what its rows, shown or hidden, now hold.
    tree.setCheck(node, aggregateSiblingState(tree, tree.child(node, 0)));
}

void connectCheckBoxLogic(RecoverySession& session) {
    TreeModel* model = session.model.get();
    // The model is also the context object, so the connection ends with it; the lambda keeps a
    // reference to the session, which must outlive the model.
    QObject::connect(model, &TreeModel::checkToggled, model,
                     [&session](NodeId node) { onRowCheckToggled(session, node); });
}

void setCheckStateRecursive(NodeStore& tree, NodeId node, bool checked) {
    if (!tree.valid(node)) return;
    const int rows = tree.childCount(node);
    for (int row = 0; row < rows; ++row) setCheckStateRecursive(tree, tree.child(node, row), checked);
    if (node != kTreeRoot && tree.node(node).has(TreeNode::Checkable))
        tree.setCheck(node, checked ? Qt::Checked : Qt::Unchecked);
}

Qt::CheckState aggregateSiblingState(const NodeStore& tree, NodeId node) {
    if (!tree.valid(node) || node == kTreeRoot) return Qt::Unchecked;
    const NodeId parent = tree.parent(node);
    if (parent == kTreeRoot || parent == kNoNode) return tree.node(node).check();
    int unchecked = 0;
    int checked = 0;
    const int rows = tree.childCount(parent);
    for (int row = 0; row < rows; ++row) {
        const Qt::CheckState state = tree.node(tree.child(parent, row)).check();
        if (state == Qt::Unchecked) {
            ++unchecked;
        } else if (state == Qt::PartiallyChecked) {
            return Qt::PartiallyChecked;
        } else {
            ++checked;
        }
        // Checked, checked, unchecked ends here at the third row. Past the loop only one count is
        // above zero, as `node` is itself among the rows.
        if (unchecked > 0 && checked > 0) return Qt::PartiallyChecked;
    }
    return unchecked == 0 ? Qt::Checked : Qt::Unchecked;
}

void updateAncestorCheckStates(NodeStore& tree, NodeId node) {
    NodeId current = node;
    while (tree.valid(current) && current != kTreeRoot) {
        const Qt::CheckState state = aggregateSiblingState(tree, current);
        const NodeId parent = tree.parent(current);
        if (parent == kTreeRoot || parent == kNoNode) break;
        const TreeNode& p = tree.node(parent);
        // A parent passed over here keeps its state, and that state then counts towards the next
        // parent up.
        if (p.has(TreeNode::Checkable) && (state != Qt::PartiallyChecked || isTriState(p)))
            tree.setCheck(parent, state);
        current = parent;
    }
}

void tickRow(RecoverySession& session, NodeId node) {
    const WorkSlot::Hold hold(session.work);
    setCheckStateRecursive(session.tree, node, true);
    updateAncestorCheckStates(session.tree, node);
    session.selectedBytes = 0;
}
