#include "recovery/tree_click.h"

#include "core/data_folder.h"
#include "core/preview_state.h"
#include "recovery/tree_builder.h"
#include "tree/columns.h"

#include <QFile>

namespace {

// Work on a row reads its volume through the map the row's volume keeps.
void takeVolumeMap(RecoverySession& s, NodeId volume) {
    if (volume == kNoNode) return;
    const int row = s.tree.row(volume);
    if (row < s.volumeMaps.size()) s.mftMap = s.volumeMaps.at(row).runs;
}

}  // namespace

void treeDoubleClicked(RecoverySession& s, NodeId row) {
    if (!s.idle) return;
    s.idle = 0;
    NodeStore& tree = s.tree;
    const NodeId volume = tree.topLevel(row);
    takeVolumeMap(s, volume);
    s.fullPathMode = false;
    s.copyMode = false;
    s.checkNewRows = false;

    // A top-level row has no folder of its own to list.
    if (volume != kNoNode && row != volume) {
        if (tree.node(row).check == CheckState::Checked) s.checkNewRows = true;
        if (tree.node(row).mark != ListMark::Listed) {
            tree.setMark(row, ListMark::Listed);
            const std::int64_t record = tree.node(row).record;
            const VolumeDescription& v = tree.volumeOf(volume);
            if (record >= 0)
                buildRecordTree(s, row, v.partitionStart.value_or(0), v.mftOffset.value_or(0), record,
                                static_cast<int>(v.sectorsPerCluster.value_or(0)), 0, 1, QString(), 0);
        }
    }
    s.idle = 1;
}

void treeClicked(RecoverySession& s, NodeId row) {
    if (!s.idle) return;
    s.idle = 0;
    s.clickMode = true;
    NodeStore& tree = s.tree;
    const NodeId volume = tree.topLevel(row);
    takeVolumeMap(s, volume);
    if (volume != kNoNode) {
        const TreeNode& node = tree.node(row);
        const QString& name = node.name;
        selectedFileName = name;
        if (name.size() > 1) {
            const int dot = name.lastIndexOf(QLatin1Char('.'));
            selectedExtension = (dot >= 0 ? name.mid(dot + 1) : name).toLower();
            const VolumeDescription& v = tree.volumeOf(volume);
            if (v.fileSystem == QLatin1String("NTFS")) {
                const bool folder = node.has(TreeNode::Tristate);
                const std::int64_t record = node.record;
                const PreviewKind kind = previewKindOf(selectedExtension);
                if (!folder && record >= 0 && kind != PreviewKind::None) {
                    // Emptied first, so a record that cannot be read leaves no
                    // other file's data to show.
                    QFile::remove(kind == PreviewKind::Picture ? pictureScratchPath() : textScratchPath());
                    buildRecordTree(s, kNoNode, v.partitionStart.value_or(0), v.mftOffset.value_or(0), record,
                                    static_cast<int>(v.sectorsPerCluster.value_or(0)), 0, 0, QString(), 0);
                    s.ui.showPreview();
                } else {
                    s.ui.closePreview();
                }
            }
        }
    }
    s.clickMode = false;
    s.idle = 1;
}
