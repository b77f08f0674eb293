#include "recovery/tree_listing.h"

#include "recovery/tree_click.h"
#include "tree/columns.h"

#include <vector>

namespace {

void visitLines(const NodeStore& tree, NodeId parent, const QString& prefix,
                const std::function<void(const QString&)>& visit) {
    const int rows = tree.childCount(parent);
    for (int row = 0; row < rows; ++row) {
        const NodeId child = tree.child(parent, row);
        const QString path = prefix + tree.node(child).name;
        visit(QStringList{path,
                             rowText(tree, child, ColRecordNumber),
                             rowText(tree, child, ColSize),
                             rowText(tree, child, ColMark),
                             rowText(tree, child, ColCreated),
                             rowText(tree, child, ColAccessed)}
                  .join(QLatin1Char('\t')));
        if (tree.childCount(child) > 0) visitLines(tree, child, path + QLatin1Char('/'), visit);
    }
}

}  // namespace

QStringList treeLines(const RecoverySession& s) {
    QStringList lines;
    forEachTreeLine(s, [&](const QString& line) { lines << line; });
    return lines;
}

void forEachTreeLine(const RecoverySession& s, const std::function<void(const QString& line)>& line) {
    visitLines(s.tree, kTreeRoot, QString(), line);
}

void expandAllFolders(RecoverySession& s) {
    const NodeStore& tree = s.tree;
    // Depth first, in tree order; a loaded folder's new rows are visited
    // right after it. Rows are only ever added, so node numbers stay valid.
    std::vector<NodeId> pending;
    for (int row = tree.childCount(kTreeRoot) - 1; row >= 0; --row) pending.push_back(tree.child(kTreeRoot, row));
    // A stop leaves the folders not reached unloaded ("N"), as they are.
    while (!pending.empty() && !s.stopRequested()) {
        const NodeId node = pending.back();
        pending.pop_back();
        if (!tree.isTopLevel(node) && tree.node(node).mark == ListMark::Unlisted) treeDoubleClicked(s, node);
        for (int row = tree.childCount(node) - 1; row >= 0; --row) pending.push_back(tree.child(node, row));
    }
}
