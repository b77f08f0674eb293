#pragma once
// The Qt model the tree view sees: a thin QAbstractItemModel over the node
// store. Texts come from tree/columns.h when a row is shown, icons from the
// seam's shared ones (one per file type), check boxes in the first column.
//
// A tick the user gives through the view is stored and then reported with
// checkToggled(); what follows from it (ticking the children, the parents'
// states) is the check-box logic's business (recovery/check_state.h).
//
// With a filter set the model shows only the rows the filter gives
// (tree/tree_filter.h): the matching files and the folders on their paths.
// Rows the store gains meanwhile stay out of sight until the filter is set
// again; emptying the store drops the filter.

#include "tree/columns.h"
#include "tree/node_store.h"
#include "tree/tree_filter.h"

#include <QAbstractItemModel>
#include <memory>

class UserSeam;

class TreeModel : public QAbstractItemModel, private TreeListener {
    Q_OBJECT
public:
    // `icons` may be null (no icons).
    TreeModel(NodeStore& store, UserSeam* icons, QObject* parent = nullptr);
    ~TreeModel() override;

    NodeStore& store() { return store_; }

    // The node of an index (the root for an invalid one) and back.
    NodeId nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(NodeId node, int column = ColName) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // A click on a column header: the rows below the top-level rows sorted
    // by that column (tree/tree_sort.h); ticks and the current row stay with
    // their rows.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Shows only what `filter` finds (the whole tree for an inactive one).
    void setFilter(const TreeFilter& filter);
    void clearFilter();
    bool filtered() const { return visible_ != nullptr; }
    const TreeFilter& filter() const { return filter_; }
    // The rows the filter shows; null without a filter.
    const VisibleRows* visibleRows() const { return visible_.get(); }
    // Files the filter found; 0 without a filter.
    std::size_t matchCount() const { return visible_ ? visible_->matches() : 0; }

signals:
    // The user changed the box of `node` (already stored).
    void checkToggled(NodeId node);
    // The store was emptied and the filter dropped with it.
    void filterCleared();

private:
    void beginAppend(NodeId parent, int row) override;
    void endAppend() override;
    void beginRemove(NodeId parent, int row) override;
    void endRemove() override;
    void beginClear() override;
    void endClear() override;
    void changed(NodeId node) override;

    QVariant iconOf(const TreeNode& node) const;
    // The tree as the view sees it: the filter's rows when there is one.
    int shownChildCount(NodeId parent) const;
    NodeId shownChild(NodeId parent, int row) const;
    // Its row, or -1 when the filter hides it.
    int shownRow(NodeId node) const;

    NodeStore& store_;
    UserSeam* icons_;
    QStringList headers_;
    TreeFilter filter_;
    std::unique_ptr<VisibleRows> visible_;
};
