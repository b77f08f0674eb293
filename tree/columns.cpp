/*
 * Makes the display texts of the recovery tree when they are asked for and keeps none of them.
 * rowText chooses by column and takes its value from the row's node, its note or the volume
 * description attached to that row. The helpers before it turn enum values and optional numbers
 * into text, while scanKindOfMark goes back from a shown mark to its ScanKind.
 */
#include "tree/columns.h"

#include "core/size_text.h"
#include "core/time_text.h"

namespace {

QString optionalNumber(const std::optional<std::int64_t>& value) {
    return value ? QString::number(*value) : QString();
}

QString markText(ListMark mark) {
    switch (mark) {
    case ListMark::Unlisted: return QStringLiteral("N");
    case ListMark::Listed: return QStringLiteral("Y");
    case ListMark::None: break;
    }
    return QString();
}

}  // namespace

QString fileStateText(FileState state) {
    switch (state) {
    case FileState::Intact: return QStringLiteral("完好");
    case FileState::PartlyOverwritten: return QStringLiteral("部分覆盖");
    case FileState::Overwritten: return QStringLiteral("已覆盖");
    case FileState::Unknown: return QStringLiteral("未知");
    case FileState::Link: return QStringLiteral("链接");
    case FileState::Elsewhere: return QStringLiteral("内容不在本卷");
    case FileState::Encrypted: return QStringLiteral("已加密");
    case FileState::None: break;
    }
    return QString();
}

QString scanMarkText(ScanKind kind) {
    switch (kind) {
    case ScanKind::Deleted: return QStringLiteral("删");
    case ScanKind::Formatted: return QStringLiteral("格");
    case ScanKind::Repaired: return QStringLiteral("修");
    case ScanKind::Found: return QStringLiteral("寻");
    case ScanKind::None: break;
    }
    return QString();
}

// Compares with the texts scanMarkText gives, so both directions share one spelling; a new
// ScanKind must join this list to be found again.
ScanKind scanKindOfMark(const QString& mark) {
    for (const ScanKind kind : {ScanKind::Deleted, ScanKind::Formatted, ScanKind::Repaired, ScanKind::Found})
        if (mark == scanMarkText(kind)) return kind;
    return ScanKind::None;
}

// A label belongs to the FileColumn value equal to its position, so one inserted in the middle
// shifts the later headers: index 3 is ColCreated, index 10 ColAccessed.
QStringList treeHeaderLabels() {
    return {QStringLiteral("文件名"),     QStringLiteral("文件大小"),  QStringLiteral("状态"),
            QStringLiteral("创建时间"),
            QStringLiteral("文件系统"),   QStringLiteral("分区起始扇区"), QStringLiteral("MFT起始扇区"),
            QStringLiteral("MFT索引号"),  QStringLiteral("簇大小"),    QStringLiteral("读取"),
            QStringLiteral("最后访问时间")};
}

QString rowText(const NodeStore& store, NodeId id, int column) {
    const TreeNode& n = store.node(id);
    // True only for a row with a description of its own; a file row without one leaves the volume
    // columns blank.
    const bool described = n.volume != kNoNode;
    switch (column) {
    case ColName: return n.name;
    case ColSize: return n.has(TreeNode::ShowsSize) ? formatByteSize(n.size) : QString();
    case ColState: {
        // A found file's row says where it lies and whether it checked whole.
        if (n.isCarved()) return store.note(id);
        // A link shows where it leads, content kept elsewhere says where.
        const QString note = n.state == FileState::Link || n.state == FileState::Elsewhere ? store.note(id) : QString();
        // A Link row with the note X shows 链接：X, and 链接 alone without a note.
        return note.isEmpty() ? fileStateText(n.state) : fileStateText(n.state) + QStringLiteral("：") + note;
    }
    case ColCreated: return n.has(TreeNode::ShowsTimes) ? creationDateText(n.created) : QString();
    case ColAccessed: return n.has(TreeNode::ShowsTimes) ? accessTimeText(n.accessed) : QString();
    case ColRecordNumber: return n.record() >= 0 ? QString::number(n.record()) : QString();
    case ColFileSystem: return described ? fileSystemName(store.volumeOf(id).fileSystem) : QString();
    // An absent value gives a blank cell, while a known sector 0 is shown as "0".
    case ColPartitionStart: return described ? optionalNumber(store.volumeOf(id).partitionStart) : QString();
    case ColMftStart: return described ? optionalNumber(store.volumeOf(id).mftOffset) : QString();
    case ColClusterSize: return described ? optionalNumber(store.volumeOf(id).sectorsPerCluster) : QString();
    case ColMark: return described ? scanMarkText(store.volumeOf(id).scanKind) : markText(n.mark);
    default: break;
    }
    return QString();
}
