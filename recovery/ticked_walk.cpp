#include "recovery/ticked_walk.h"

#include "scan/directory_walk.h"
#include "scan/fat_scan.h"

namespace {

class TickedWalk {
public:
    TickedWalk(RecoverySession& s, TickedSink& sink) : s_(s), sink_(sink) {}

    void volumeRow(NodeId item) {
        const NodeStore& tree = s_.tree;
        const TreeNode& row = tree.node(item);
        if (!row.has(TreeNode::Tristate) || !anythingTicked(row.check())) return;
        const VolumeDescription& description = tree.volumeOf(item);
        // A volume ticked whole is all its root holds; its former root, or a
        // branch, is only what its rows show.
        const bool whole = row.check() == Qt::Checked && description.fileSystem == FileSystem::Ntfs &&
                           !isMadePathBranch(row.branch) && description.scanKind != ScanKind::Formatted;
        const Volume volume = s_.volumeOfRow(item);
        rowsBelow(item, sink_.volumePlace(item, volume, whole));
    }

private:
    void rowsBelow(NodeId item, const QString& place) {
        const NodeStore& tree = s_.tree;
        if (!tree.valid(item) || tree.childCount(item) == 0) return;
        // The rows below `item` all belong to the volume of its volume row;
        // a branch of made paths is the top-level row's.
        const bool ntfs = tree.volumeOf(tree.volumeRowOf(item)).fileSystem == FileSystem::Ntfs;
        const bool inBranch = isMadePathBranch(tree.node(tree.topLevel(item)).branch);
        const Volume volume = s_.volumeOfRow(item);
        for (int r = 0; r < tree.childCount(item); ++r) {
            s_.ui.processEvents();
            if (!sink_.goesOn()) return;
            const NodeId child = tree.child(item, r);
            const TreeNode& node = tree.node(child);
            const std::int64_t record = node.record();
            const bool known = ntfs && record >= 0;
            const Qt::CheckState state = node.check();
            // Listing a folder adds rows to the tree: `node` is not read after.
            const bool fatEntry = node.isFatEntry();

            if (node.has(TreeNode::Tristate)) {
                if (!anythingTicked(state)) continue;
                // A FAT folder not opened yet holds rows only once its
                // entries are read: it is then gone through row by row.
                listFatFolder(s_, child, state == Qt::Checked);
                MftRecord folderRecord;
                const bool readable = state == Qt::Checked && known && volume.readRecord(record, folderRecord);
                const bool directory = readable && isDirectoryRecord(folderRecord.flags());
                const bool fromVolume = readable && (!inBranch || (directory && tree.childCount(child) == 0));
                if (fromVolume) {
                    sink_.wholeRecord(volume, record, place);
                } else {
                    const QString folder = sink_.folderPlace(child, place);
                    rowsBelow(child, folder);
                    if (known || fatEntry) sink_.folderDone(volume, child, folder);
                }
            } else if (state == Qt::Checked) {
                const std::unique_ptr<RowContent> content = rowContent(s_, child, volume);
                sink_.fileRow(volume, child, content.get(), place);
            }
        }
    }

    RecoverySession& s_;
    TickedSink& sink_;
};

}  // namespace

void walkTickedItems(RecoverySession& s, TickedSink& sink) {
    TickedWalk walk(s, sink);
    for (int i = 0; i < s.tree.childCount(kTreeRoot) && sink.goesOn(); ++i) walk.volumeRow(s.tree.child(kTreeRoot, i));
}
