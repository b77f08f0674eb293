#include "tree/tree_model.h"

#include "core/user_seam.h"
#include "tree/tree_sort.h"

#include <algorithm>
#include <utility>
#include <vector>

TreeModel::TreeModel(NodeStore& store, UserSeam* icons, QObject* parent)
    : QAbstractItemModel(parent), store_(store), icons_(icons), headers_(treeHeaderLabels()) {
    store_.setListener(this);
}

// The store is used here, so it must outlive the model; the null listener keeps it from calling a
// destroyed object.
TreeModel::~TreeModel() { store_.setListener(nullptr); }

NodeId TreeModel::nodeOf(const QModelIndex& index) const {
    // Qt names the top level with an invalid index, which therefore means the root. An index of
    // another model is treated the same way, as its internal id says nothing about this store.
    if (!index.isValid() || index.model() != this) return kTreeRoot;
    return static_cast<NodeId>(index.internalId());
}

int TreeModel::shownChildCount(NodeId parent) const {
    return visible_ ? visible_->childCount(parent) : store_.childCount(parent);
}

NodeId TreeModel::shownChild(NodeId parent, int row) const {
    return visible_ ? visible_->child(parent, row) : store_.child(parent, row);
}

int TreeModel::shownRow(NodeId node) const {
    if (!visible_) return store_.row(node);
    // visible() has to be asked first: row() does not check its argument, and a hidden node holds
    // kNoNode instead of a row.
    return visible_->visible(node) ? visible_->row(node) : -1;
}

QModelIndex TreeModel::indexOf(NodeId node, int column) const {
    // The root has no index of its own, and a node without a parent is no longer in the tree. Both
    // give the invalid index, as does a row the filter hides.
    if (node == kTreeRoot || !store_.valid(node) || store_.parent(node) == kNoNode) return QModelIndex();
    const int row = shownRow(node);
    if (row < 0) return QModelIndex();
    return createIndex(row, column, static_cast<quintptr>(node));
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Children hang from column 0 alone, the usual Qt convention; rowCount keeps to the same rule.
    if (column < 0 || column >= ColumnCount || (parent.isValid() && parent.column() != 0)) return QModelIndex();
    const NodeId child = shownChild(nodeOf(parent), row);
    if (child == kNoNode) return QModelIndex();
    return createIndex(row, column, static_cast<quintptr>(child));
}

QModelIndex TreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return QModelIndex();
    const NodeId p = store_.parent(nodeOf(child));
    if (p == kTreeRoot || p == kNoNode) return QModelIndex();
    // Under a filter the parent of a shown row is itself shown, because filterTree marks the whole
    // path, so this index is valid.
    return indexOf(p, 0);
}

int TreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return shownChildCount(nodeOf(parent));
}

int TreeModel::columnCount(const QModelIndex&) const { return ColumnCount; }

QVariant TreeModel::iconOf(const TreeNode& node) const {
    if (!icons_) return QVariant();
    QIcon icon;
    switch (node.kind) {
    case NodeKind::Volume: icon = icons_->driveIcon(); break;
    case NodeKind::Branch:
    case NodeKind::Directory: icon = icons_->folderIcon(); break;
    case NodeKind::File: icon = icons_->fileTypeIcon(node.name); break;
    case NodeKind::Root: break;
    }
    return icon.isNull() ? QVariant() : QVariant(icon);
}

QVariant TreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    const NodeId id = nodeOf(index);
    const TreeNode& node = store_.node(id);
    switch (role) {
    case Qt::DisplayRole: {
        const QString text = rowText(store_, id, index.column());
        return text.isNull() ? QVariant() : QVariant(text);
    }
    case Qt::DecorationRole: return index.column() == ColName ? iconOf(node) : QVariant();
    case Qt::CheckStateRole:
        if (index.column() == ColName && node.has(TreeNode::Checkable)) return static_cast<int>(node.check());
        return QVariant();
    default: break;
    }
    return QVariant();
}

bool TreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != ColName) return false;
    const NodeId id = nodeOf(index);
    if (!store_.node(id).has(TreeNode::Checkable)) return false;
    bool ok = false;
    const int state = value.toInt(&ok);
    if (!ok || state < Qt::Unchecked || state > Qt::Checked) return false;
    store_.setCheck(id, static_cast<Qt::CheckState>(state));
    emit checkToggled(id);
    return true;
}

Qt::ItemFlags TreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TreeNode& node = store_.node(nodeOf(index));
    if (index.column() == ColName && node.has(TreeNode::Checkable)) {
        f |= Qt::ItemIsUserCheckable;
        if (node.has(TreeNode::Tristate)) f |= Qt::ItemIsUserTristate;
    }
    return f;
}

QVariant TreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_.at(section);
    return QAbstractItemModel::headerData(section, orientation, role);
}

void TreeModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount) return;
    // Qt requires this signal before any row moves, so that views can save what they hold as
    // persistent indexes.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<std::pair<NodeId, int>> kept;
    kept.reserve(static_cast<std::size_t>(before.size()));
    // Rows change in the sort but node ids do not, so each persistent index is remembered as node
    // and column.
    for (const QModelIndex& index : before) kept.emplace_back(nodeOf(index), index.column());
    sortTree(store_, column, order);
    // The filter's rows follow the store's order.
    if (visible_) visible_.reset(new VisibleRows(filterTree(store_, filter_)));
    // By now the store is sorted and visible_ rebuilt, which indexOf needs to give the new rows.
    // `after` keeps the order of `before`, since the two lists are paired by position.
    QModelIndexList after;
    after.reserve(before.size());
    for (const auto& entry : kept) after << indexOf(entry.first, entry.second);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TreeModel::setFilter(const TreeFilter& filter) {
    if (!filter.active()) {
        clearFilter();
        return;
    }
    // The filter and its rows are replaced between the two reset calls, so views do not query a
    // half-changed model. A reset also makes them drop their indexes, whose rows no longer hold.
    beginResetModel();
    filter_ = filter;
    visible_.reset(new VisibleRows(filterTree(store_, filter_)));
    endResetModel();
}

void TreeModel::clearFilter() {
    // Without a filter there is nothing to change, and a needless reset would cost the views their
    // selection and expanded rows.
    if (!visible_) return;
    beginResetModel();
    filter_ = TreeFilter();
    visible_.reset();
    endResetModel();
}

// Under a filter the view's rows are the filter's, which new rows are not
// part of, and a removed row (an empty top-level one) never was.
void TreeModel::beginAppend(NodeId parent, int row) {
    if (!visible_) beginInsertRows(indexOf(parent), row, row);
}
void TreeModel::endAppend() {
    // The same test as in beginAppend, so visible_ must not change between the two calls, or a
    // begin would lack its end. The removal pair depends on this too.
    if (!visible_) endInsertRows();
}
void TreeModel::beginRemove(NodeId parent, int row) {
    if (!visible_) beginRemoveRows(indexOf(parent), row, row);
}
void TreeModel::endRemove() {
    if (!visible_) endRemoveRows();
}
void TreeModel::beginClear() { beginResetModel(); }
void TreeModel::endClear() {
    // Noted before visible_ goes. The signal is sent after endResetModel, when slots find the
    // model empty of filter rows and consistent.
    const bool hadFilter = visible_ != nullptr;
    filter_ = TreeFilter();
    visible_.reset();
    endResetModel();
    if (hadFilter) emit filterCleared();
}

void TreeModel::changed(NodeId node) {
    const QModelIndex first = indexOf(node, 0);
    // The range spans the first to the last column of one row. A node hidden by the filter has no
    // valid index and causes no signal.
    if (first.isValid()) emit dataChanged(first, indexOf(node, ColumnCount - 1));
}
