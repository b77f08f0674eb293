#pragma once
// The Qt model the tree view sees: a thin QAbstractItemModel over the node
// store. Texts come from tree/columns.h when a row is shown, icons from the
// seam's shared ones (one per file type), check boxes in the first column.
//
// A tick the user gives through the view is stored and then reported with
// checkToggled(); what follows from it (ticking the children, the parents'
// states) is the check-box logic's business (recovery/check_state.h).

#include "tree/columns.h"
#include "tree/node_store.h"

#include <QAbstractItemModel>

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
    // A click on a column header: every level sorted by the texts of that
    // column, rows without a text in it last; ticks stay with their rows.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    // The user changed the box of `node` (already stored).
    void checkToggled(NodeId node);

private:
    void beginAppend(NodeId parent, int row) override;
    void endAppend() override;
    void beginRemove(NodeId parent, int row) override;
    void endRemove() override;
    void beginClear() override;
    void endClear() override;
    void changed(NodeId node) override;

    QVariant iconOf(const TreeNode& node) const;
    void sortBelow(NodeId parent, int column, Qt::SortOrder order);

    NodeStore& store_;
    UserSeam* icons_;
    QStringList headers_;
};
