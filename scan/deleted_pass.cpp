#include "scan/deleted_pass.h"

#include "scan/deleted_files.h"
#include "scan/path_repair.h"

namespace {

// Removes the deleted-file branch rows at the end of the tree that hold no
// row: a pass stopped before it placed anything has found nothing yet, and
// an empty branch would say there is nothing to find.
void dropEmptyBranches(RecoverySession& s) {
    NodeStore& tree = s.tree;
    for (int last = tree.childCount(kTreeRoot) - 1; last >= 0; --last) {
        const NodeId row = tree.child(kTreeRoot, last);
        if (tree.childCount(row) > 0 || !isDeletedFileBranch(tree.node(row).branch)) break;
        tree.removeLastTopLevel();
    }
}

}  // namespace

void detectDeletedFiles(RecoverySession& s, const Volume& volume) {
    addDeletedBranches(s, volume);
    s.ui.setStatus(QStringLiteral("正在初始化，请稍等..."));
    readAllRecords(s, volume);
    if (!s.stopRequested()) placeDeletedRecords(s);
    if (s.stopRequested()) {
        dropEmptyBranches(s);
        return;
    }
    s.ui.setStatus(QStringLiteral("检测删除文件结束"));
    repairPathsAndNames(s, volume);
}

