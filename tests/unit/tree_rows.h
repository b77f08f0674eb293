#pragma once
// Rows of the recovery tree as the tests look at them: a handle on a node
// with the few questions a test asks of a row (its texts, children, box).

#include "tree/columns.h"
#include "tree/node_store.h"

#include <QString>
#include <cstddef>

namespace treetest {

class Row {
public:
    Row() = default;
    Row(std::nullptr_t) {}
    Row(const NodeStore& tree, NodeId id) : tree_(&tree), id_(tree.valid(id) ? id : kNoNode) {
        if (id_ == kNoNode) tree_ = nullptr;
    }

    // `row->text()` reads as it did on an item.
    const Row* operator->() const { return this; }
    explicit operator bool() const { return tree_ != nullptr; }
    operator NodeId() const { return id_; }
    bool operator==(const Row& o) const { return tree_ == o.tree_ && id_ == o.id_; }
    bool operator!=(const Row& o) const { return !(*this == o); }
    bool operator==(std::nullptr_t) const { return tree_ == nullptr; }
    bool operator!=(std::nullptr_t) const { return tree_ != nullptr; }

    NodeId id() const { return id_; }
    const TreeNode& node() const { return tree_->node(id_); }
    QString text() const { return tree_ ? tree_->node(id_).name : QString(); }
    QString cell(int column) const { return tree_ ? rowText(*tree_, id_, column) : QString(); }
    int rowCount() const { return tree_ ? tree_->childCount(id_) : 0; }
    bool hasChildren() const { return rowCount() > 0; }
    Row child(int row, int /*column*/ = 0) const {
        return tree_ ? Row(*tree_, tree_->child(id_, row)) : Row();
    }
    // The parent row; none for a top-level row, as items had none.
    Row parent() const {
        if (!tree_) return Row();
        const NodeId p = tree_->parent(id_);
        return p == kTreeRoot || p == kNoNode ? Row() : Row(*tree_, p);
    }
    int row() const { return tree_ ? tree_->row(id_) : -1; }
    Qt::CheckState checkState() const {
        return tree_ ? tree_->node(id_).check() : Qt::Unchecked;
    }
    bool isCheckable() const { return tree_ && tree_->node(id_).has(TreeNode::Checkable); }
    bool isUserTristate() const { return tree_ && tree_->node(id_).has(TreeNode::Tristate); }

private:
    const NodeStore* tree_ = nullptr;
    NodeId id_ = kNoNode;
};

inline Row rootRow(const NodeStore& tree) { return Row(tree, kTreeRoot); }
inline Row topRow(const NodeStore& tree, int row) { return Row(tree, tree.child(kTreeRoot, row)); }
inline int topRowCount(const NodeStore& tree) { return tree.childCount(kTreeRoot); }

}  // namespace treetest
