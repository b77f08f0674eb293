#include "recovery/tree_listing.h"

#include "recovery/tree_click.h"
#include "tree/columns.h"

#include <QElapsedTimer>

#include <vector>

namespace {

void visitLines(const NodeStore& tree, const VisibleRows* shown, NodeId parent, const QString& prefix,
                const std::function<void(const QString&)>& visit) {
    const std::vector<NodeId>& rows = shown ? shown->children(parent) : tree.children(parent);
    for (const NodeId child : rows) {
        const QString path = prefix + tree.node(child).name;
        visit(QStringList{path,
                             rowText(tree, child, ColRecordNumber),
                             rowText(tree, child, ColSize),
                             rowText(tree, child, ColMark),
                             rowText(tree, child, ColCreated),
                             rowText(tree, child, ColAccessed),
                             rowText(tree, child, ColState)}
                  .join(QLatin1Char('\t')));
        if (tree.childCount(child) > 0) visitLines(tree, shown, child, path + QLatin1Char('/'), visit);
    }
}

}  // namespace

QStringList treeLines(const RecoverySession& s) {
    QStringList lines;
    forEachTreeLine(s, [&](const QString& line) { lines << line; });
    return lines;
}

void forEachTreeLine(const RecoverySession& s, const std::function<void(const QString& line)>& line,
                     const VisibleRows* shown) {
    visitLines(s.tree, shown, kTreeRoot, QString(), line);
}

namespace {

// Loads the folders marked "N" below `tops`, depth first in tree order; a
// loaded folder's new rows are visited right after it. Rows are only ever
// added, so node numbers stay valid. `goOn` is asked before each folder.
bool expandFolders(RecoverySession& s, const std::function<bool()>& goOn) {
    const NodeStore& tree = s.tree;
    std::vector<NodeId> pending;
    for (int row = tree.childCount(kTreeRoot) - 1; row >= 0; --row) pending.push_back(tree.child(kTreeRoot, row));
    // A stop leaves the folders not reached unloaded ("N"), as they are.
    while (!pending.empty() && !s.stopRequested()) {
        const NodeId node = pending.back();
        pending.pop_back();
        if (!tree.isTopLevel(node) && tree.node(node).mark == ListMark::Unlisted) {
            if (!goOn()) return false;
            treeDoubleClicked(s, node);
        }
        for (int row = tree.childCount(node) - 1; row >= 0; --row) pending.push_back(tree.child(node, row));
    }
    return pending.empty();
}

}  // namespace

void expandAllFolders(RecoverySession& s) {
    expandFolders(s, [] { return true; });
}

bool listFoldersForSearch(RecoverySession& s, qint64 quietMs) {
    QElapsedTimer since;
    since.start();
    bool shown = false;
    const int listedBefore = s.scan.recordsListed;
    const bool done = expandFolders(s, [&] {
        if (!shown && since.elapsed() >= quietMs) {
            shown = true;
            s.ui.setStatus(QStringLiteral("正在读取所有文件夹，以便查找"));
            s.ui.setScanRange(0, 0);
            s.ui.showScanProgress();
            s.ui.allowCancel(true);
        }
        if (shown) {
            s.ui.setProgressDetail(QStringLiteral("已读取%1个记录").arg(s.scan.recordsListed - listedBefore));
            s.ui.processEvents();
            if (s.stopRequested()) return false;
        }
        return true;
    });
    if (shown) {
        // The count was this listing's; the next task's dialog shows the rate.
        s.ui.setProgressDetail(QString());
        s.ui.allowCancel(false);
        s.ui.closeScanProgress();
        s.ui.setStatus(done ? QString() : QStringLiteral("已停止读取文件夹，只在已读取的文件夹中查找"));
    }
    return done;
}
