#include "recovery/tree_click.h"

#include "core/data_folder.h"
#include "core/preview_state.h"
#include "recovery/extraction.h"
#include "recovery/row_content.h"
#include "scan/fat_scan.h"
#include "scan/tree_rows.h"
#include "tree/columns.h"

#include <QFile>

namespace {

// Where a preview writes: the scratch file of the clicked file's kind,
// emptied first, at most a bounded amount, and nothing to tell: the panel
// shows what came out, or its stand-by picture.
class PreviewTarget : public ExtractionTarget {
public:
    explicit PreviewTarget(PreviewKind kind) : kind_(kind) {}

    QString pathFor(const QString& /*folder*/, const QString& /*name*/) override {
        QString path;
        if (kind_ == PreviewKind::Picture) path = pictureScratchPath();
        else if (kind_ == PreviewKind::Text) path = textScratchPath();
        if (!path.isEmpty()) QFile::remove(path);
        return path;
    }
    bool create(RecoveredFile& out, const QString& /*folder*/, const QString& /*name*/, QString& path,
                QStringList& /*notes*/) override {
        return out.create(path);
    }
    // A click on a huge file must not write gigabytes, perhaps onto the
    // drive being recovered.
    std::uint64_t limit(std::uint64_t size) const override {
        if (kind_ == PreviewKind::Picture) return size > kPreviewPictureLimit ? 0 : size;
        return kPreviewTextLimit;
    }
    bool keepsTimes() const override { return false; }
    bool tellsProblems() const override { return false; }
    void account(const QString&, bool, std::uint64_t, const QStringList&) override {}
    void note(const QString&, const QString&) override {}

private:
    PreviewKind kind_;
};

// The walk of a preview: a file's data goes to the scratch file of its kind;
// there is no directory to list.
class PreviewSink : public ExtractingSink {
public:
    explicit PreviewSink(ExtractionTarget& to) : ExtractingSink(to) {}
    bool directoryRow(DirectoryWalk&, const WalkPlace&, std::int64_t, const QString&, bool, NodeId&) override {
        return false;
    }
    bool walksEntries() const override { return false; }
};

}  // namespace

void treeDoubleClicked(RecoverySession& s, NodeId row) {
    NodeStore& tree = s.tree;
    const NodeId volume = tree.topLevel(row);

    // A top-level row has no folder of its own to list.
    if (volume != kNoNode && row != volume) {
        // The rows of a ticked folder come out ticked.
        const bool ticked = tree.node(row).check() == Qt::Checked;
        if (tree.node(row).mark != ListMark::Listed) {
            // A FAT folder marks itself once its entries are read.
            if (!tree.node(row).isFatEntry()) tree.setMark(row, ListMark::Listed);
            const std::int64_t record = tree.node(row).record();
            if (record >= 0) listRecord(s, s.volumeOfRow(row), row, record, TreeRows(false, ticked), true);
            else listFatFolder(s, row, ticked);
        }
    }
}

void treeClicked(RecoverySession& s, NodeId row) {
    NodeStore& tree = s.tree;
    const NodeId volume = tree.topLevel(row);
    if (volume != kNoNode) {
        const TreeNode& node = tree.node(row);
        const QString& name = node.name;
        s.preview.fileName = name;
        if (name.size() > 1) {
            const int dot = name.lastIndexOf(QLatin1Char('.'));
            s.preview.extension = (dot >= 0 ? name.mid(dot + 1) : name).toLower();
            const PreviewKind kind = previewKindOf(s.preview.extension);
            // A find is read from where its bytes lie, whatever the volume;
            // the other rows only on a volume whose records are read.
            const bool readable = node.isCarved() || node.isFatEntry() ||
                                  tree.volumeOf(tree.volumeRowOf(row)).fileSystem == FileSystem::Ntfs;
            const Volume volumeOfFile = s.volumeOfRow(row);
            const bool folder = node.has(TreeNode::Tristate);
            const std::unique_ptr<RowContent> content = folder ? nullptr : rowContent(s, row, volumeOfFile);
            if (content && kind != PreviewKind::None) {
                // Emptied first, so a record that cannot be read leaves no
                // other file's data to show.
                QFile::remove(kind == PreviewKind::Picture ? pictureScratchPath() : textScratchPath());
                PreviewTarget target(kind);
                PreviewSink sink(target);
                content->extract(target, sink, QString());
                s.ui.showPreview();
            } else if (readable) {
                s.ui.closePreview();
            }
        }
    }
}
