/*
 * Hangs the finds of a sweep under a row of the tree and leads from such a row back to its find.
 * appendCarvedBranch gives each file row the find's index in the whole list, not its distance from
 * `first`, and carvedFileOfRow looks that index up in ScanState::carvedFiles. The list passed in
 * must therefore be that one, and while the rows exist it may grow at its end but not be
 * reordered.
 */
#include "scan/carved_rows.h"

#include "scan/tree_rows.h"

#include <QMap>
#include <QStringList>

namespace {

TreeNode carvedRow(const CarvedFile& file, int index) {
    TreeNode row = fileRow(file.name(), -1);
    row.size = file.size;
    row.set(TreeNode::ShowsSize);
    row.setContent({ContentKind::Carved, index, 0});
    return row;
}

}  // namespace

NodeId appendCarvedBranch(NodeStore& tree, NodeId holder, const QVector<CarvedFile>& files, int first) {
    // Tested before anything is appended, so a sweep that added nothing (`first` equal to the
    // size) leaves no empty branch.
    if (!tree.valid(holder) || first < 0 || first >= files.size()) return kNoNode;
    const bool ticked = tree.node(holder).check() == Qt::Checked;
    TreeNode branch = folderRow(carvedFilesBranchName(), -1, ListMark::Listed);
    branch.kind = NodeKind::Branch;
    branch.branch = Branch::Carved;
    branch.set(TreeNode::Tristate);
    const NodeId branchRow = appendEntryRow(tree, holder, std::move(branch), ticked);

    // Types in name order, each type's files in drive order (as found);
    // every folder has all its rows at once ("Y").
    QMap<QString, QVector<int>> byType;
    // With `first` 3 and five files, indexes 3 and 4 are grouped.
    for (int i = first; i < files.size(); ++i) byType[files.at(i).type].append(i);
    for (auto it = byType.constBegin(); it != byType.constEnd(); ++it) {
        const NodeId folder = appendEntryRow(tree, branchRow, folderRow(it.key(), -1, ListMark::Listed), ticked);
        for (const int index : it.value()) {
            const NodeId row = appendEntryRow(tree, folder, carvedRow(files.at(index), index), ticked);
            tree.setNote(row, carvedRowNote(files.at(index)));
        }
    }
    return branchRow;
}

const CarvedFile* carvedFileOfRow(const NodeStore& tree, const ScanState& scan, NodeId row) {
    if (!tree.valid(row)) return nullptr;
    const TreeNode& node = tree.node(row);
    const ContentRef ref = node.content();
    // The kind has to match as well: another kind's id could fall within the list and pick an
    // unrelated find.
    if (ref.kind != ContentKind::Carved || ref.id < 0 || ref.id >= scan.carvedFiles.size()) return nullptr;
    return &scan.carvedFiles.at(static_cast<int>(ref.id));
}

QString carvedRowNote(const CarvedFile& file) {
    // The column is narrow: what tells a find apart comes first.
    QStringList parts;
    if (file.partial) parts << QStringLiteral("不完整");
    if (file.unverified) parts << QStringLiteral("内容未校验");
    // A find in one piece gets no count; a partial one in two pieces reads "不完整，2段，偏移 1048576".
    if (file.pieces.size() > 1) parts << QStringLiteral("%1段").arg(file.pieces.size());
    parts << QStringLiteral("偏移 %1").arg(file.offset());
    return parts.join(QStringLiteral("，"));
}

QString carvedPiecesText(const CarvedFile& file) {
    QStringList pieces;
    for (const CarvedPiece& piece : file.pieces) pieces << QStringLiteral("%1+%2").arg(piece.offset).arg(piece.bytes);
    return QStringLiteral("偏移 %1，%2段：%3").arg(file.offset()).arg(file.pieces.size()).arg(pieces.join(QStringLiteral("、")));
}
