#include "tree/tree_sort.h"

#include "tree/columns.h"
#include "tree/tree_filter.h"

#include <algorithm>
#include <vector>

namespace {

// Everything that is not a file counts as a folder, volumes and branches included.
bool isFolder(const TreeNode& n) { return n.kind != NodeKind::File; }

// Case-blind for Latin letters, then by code unit so that the order is total.
int compareNames(const QString& a, const QString& b) {
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        const QChar x = foldLatin(a[i]), y = foldLatin(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // When one name begins the other, the shorter comes first: "ab" before "abc". "Ab" and "ab"
    // give 0 and so keep the order they had.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

int stateRank(FileState s) {
    switch (s) {
    case FileState::Intact: return 0;
    case FileState::PartlyOverwritten: return 1;
    case FileState::Overwritten: return 2;
    case FileState::Unknown: return 3;
    case FileState::Link: return 4;
    case FileState::Elsewhere: return 5;
    case FileState::Encrypted: return 6;
    case FileState::None: break;
    }
    // FileState::None ranks last, though numberOf reports it as having no value before asking for
    // a rank.
    return 7;
}

// A row's value in a column as a number, when the column holds numbers.
bool numberOf(const NodeStore& tree, NodeId id, int column, std::uint64_t& value) {
    const TreeNode& n = tree.node(id);
    switch (column) {
    case ColSize:
        if (!n.has(TreeNode::ShowsSize)) return false;
        value = n.size;
        return true;
    case ColCreated:
    case ColAccessed:
        if (!n.has(TreeNode::ShowsTimes)) return false;
        value = column == ColCreated ? n.created : n.accessed;
        return true;
    case ColRecordNumber:
        if (n.record() < 0) return false;
        value = static_cast<std::uint64_t>(n.record());
        return true;
    case ColState:
        if (n.state == FileState::None) return false;
        value = static_cast<std::uint64_t>(stateRank(n.state));
        return true;
    default: break;
    }
    return false;
}

bool numericColumn(int column) {
    return column == ColSize || column == ColCreated || column == ColAccessed || column == ColRecordNumber ||
           column == ColState;
}

void sortChildren(NodeStore& tree, NodeId parent, int column, Qt::SortOrder order) {
    // A copy, because the rows are rewritten below while the store still holds its own list.
    std::vector<NodeId> rows = tree.children(parent);
    if (rows.size() < 2) return;
    const bool ascending = order == Qt::AscendingOrder;
    // Keys made once per row, not once per comparison.
    struct Key {
        NodeId id;
        bool folder;
        bool has;
        std::uint64_t number;
        QString text;
    };
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (const NodeId id : rows) {
        Key k{id, isFolder(tree.node(id)), false, 0, QString()};
        if (numericColumn(column)) {
            k.has = numberOf(tree, id, column, k.number);
        } else {
            k.text = column == ColName ? tree.node(id).name : rowText(tree, id, column);
            k.has = !k.text.isEmpty();
        }
        keys.push_back(std::move(k));
    }
    const bool numeric = numericColumn(column);
    // The direction applies to the values alone: folders stay before files and rows without a
    // value stay last within their group. Files of size 5, none and 10 become 10, 5, none when
    // descending, and 5, 10, none when ascending.
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.folder != b.folder) return a.folder;
        if (a.has != b.has) return a.has;
        // Two rows without a value count as equal. Returning true for equal rows would break the
        // strict ordering std::stable_sort requires.
        if (!a.has) return false;
        if (numeric) {
            if (a.number == b.number) return false;
            return ascending ? a.number < b.number : b.number < a.number;
        }
        const int c = compareNames(a.text, b.text);
        // Descending tests c > 0 rather than negating the ascending test, so that equal names give
        // false both ways and keep their order.
        return ascending ? c < 0 : c > 0;
    });
    for (std::size_t i = 0; i < keys.size(); ++i) rows[i] = keys[i].id;
    // The list holds the same ids as before, merely rearranged.
    tree.reorderChildren(parent, rows);
}

}  // namespace

void sortTree(NodeStore& tree, int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount) return;
    // Every folder below the top-level rows, each once: a list of the rows
    // still to sort rather than recursion, whatever the depth.
    std::vector<NodeId> pending(tree.children(kTreeRoot).begin(), tree.children(kTreeRoot).end());
    // The root itself is never on the list, which is why the top-level rows keep their places. A
    // node has one parent, so it is added at most once, and rows without children are left out.
    while (!pending.empty()) {
        const NodeId id = pending.back();
        pending.pop_back();
        sortChildren(tree, id, column, order);
        for (const NodeId child : tree.children(id))
            if (tree.childCount(child) > 0) pending.push_back(child);
    }
}
