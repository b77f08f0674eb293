#pragma once
// The recovery tree as data: one compact node per row.
//
// A row holds numbers (record, size, times), a name, its check state and its
// place in the tree; the texts the view shows are made from them when a row
// is drawn (tree/row_text.h). Top-level rows (volumes, and the two branches
// of the deleted-file pass) carry a typed description of their volume: where
// it lies, its cluster size, how it was scanned and its MFT map.
//
// Rows are only ever appended, apart from the last top-level row (a found
// partition whose tree stayed empty) and the whole tree at once, so a node's
// number stays valid for as long as the tree is not cleared.

#include "core/file_system.h"
#include "ntfs/data_run.h"
#include "volume/volume.h"

#include <QString>
#include <Qt>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

using NodeId = std::uint32_t;
constexpr NodeId kNoNode = 0xFFFFFFFFu;
// The invisible root: the top-level rows are its children.
constexpr NodeId kTreeRoot = 0;

enum class NodeKind : std::uint8_t { Root, Volume, Branch, Directory, File };

// Which top-level branch a row of kind Branch is. Branch rows are known by
// this, not by their names: a volume may carry any label.
enum class Branch : std::uint8_t {
    None,          // a row of any other kind
    DeletedFiles,  // "删除过的文件": deleted files at their former paths
    LostPaths,     // "丢失路径的目录": deleted files whose path is lost
    FormerFiles,   // "格式化前的文件": the former root of a volume formatted again
    Carved,        // "按内容找到的文件": files the deep scan found by their bytes, by type
    ShadowCopies,  // "卷影副本中的文件": files only the volume's shadow copies hold, by snapshot
};

// The two branches of the deleted-file pass. Their folders are paths made
// again from the records, not folders of the volume: copies and sizes walk
// their rows.
inline bool isDeletedFileBranch(Branch branch) {
    return branch == Branch::DeletedFiles || branch == Branch::LostPaths;
}
// Every branch whose folders are paths made again: the copies and sizes walk
// their rows, not the folders' records.
inline bool isMadePathBranch(Branch branch) { return isDeletedFileBranch(branch) || branch == Branch::ShadowCopies; }

// The names the branch rows show.
inline QString deletedFilesBranchName() { return QStringLiteral("删除过的文件"); }
inline QString lostPathBranchName() { return QStringLiteral("丢失路径的目录"); }
inline QString formerFilesBranchName() { return QStringLiteral("格式化前的文件"); }
inline QString carvedFilesBranchName() { return QStringLiteral("按内容找到的文件"); }
inline QString shadowCopiesBranchName() { return QStringLiteral("卷影副本中的文件"); }
QString branchName(Branch branch);

// The "读取" column of a folder row: "N" while its children are not listed
// yet (a double click lists them), "Y" once they are or when they were all
// placed at once.
enum class ListMark : std::uint8_t { None, Unlisted, Listed };

// Whether a deleted file's data is still where its record says: every
// cluster still free ("完好"), some taken by files written since
// ("部分覆盖"), all of them taken ("已覆盖"). Unknown: the volume's bitmap or
// some of the file's runs could not be read. Live files and folders: None.
// The last three say why a file, live or deleted, has no content a copy can
// write: a symbolic link or junction (its target is the row's note), content
// kept elsewhere (a cloud placeholder, a deduplicated file; the note says
// which), or data stored encrypted.
enum class FileState : std::uint8_t {
    None, Intact, PartlyOverwritten, Overwritten, Unknown, Link, Elsewhere, Encrypted
};

// How the tree of a volume row was made, which is also how a scan record
// rebuilds it. The row shows it as its mark (tree/columns.h).
enum class ScanKind : std::uint8_t {
    None,       // no mark: the scan read no MFT, or a record named none of these
    Deleted,    // "删" a sound MFT: the live tree, then the deleted files
    Formatted,  // "格" formatted again: the former root, beside the live tree when files were written since
    Repaired,   // "修" boot sector or record 0 damaged: the MFT found by searching, then its tree
    Found,      // "寻" a partition the lost-partition search found
};

// Which source a volume's sectors come from: the drive the scan has open,
// the volume at its partition's start; one of the shadow copies of the
// volume the scan has open (`shadowCopy` says which), the drive as that
// snapshot kept it; or (BitLocker) the decrypted volume of a BitLocker row,
// which the scan opened with the person's secret and reads as a drive of
// that one volume, the volume at its sector 0. A layer over the drive is a
// kind of its own, which the session resolves to that layer's reader.
enum class VolumeSourceKind : std::uint8_t { Drive, ShadowCopy, BitLocker };

// What a top-level row knows of its volume. Fields a scan did not get to
// stay empty and show no text.
struct VolumeDescription {
    VolumeSourceKind source = VolumeSourceKind::Drive;
    int shadowCopy = -1;  // ShadowCopy: the snapshot's place in the catalog
    FileSystem fileSystem = FileSystem::Unknown;
    ScanKind scanKind = ScanKind::None;
    std::optional<std::int64_t> partitionStart;  // absolute sector
    std::optional<std::int64_t> mftOffset;       // sectors from the partition start
    std::optional<std::int64_t> sectorsPerCluster;
    RunList mftMap;                            // counts in records of recordSize bytes
    int recordSize = 1024;                     // bytes of each MFT record
    // Source BitLocker: where the encrypted volume starts on the drive (the
    // partition start above counts in the decrypted volume).
    std::optional<std::int64_t> encryptedStart;

    // Where the volume lies in its source, as far as the scan got.
    VolumeLayout layout() const {
        return {partitionStart.value_or(0), static_cast<int>(sectorsPerCluster.value_or(0)), mftMap, recordSize};
    }
};

// What a row's content is and where it is read from: a typed reference,
// which the copy, the preview and the size measurement hand to the one
// reader of its kind (recovery/row_content.h). A new kind of row is a new
// kind here and its reader.
enum class ContentKind : std::uint8_t {
    None,    // nothing to read: a volume or branch row, a folder of a path made again
    Record,  // a file or folder: MFT record `id` of the row's volume
    Stream,  // one named $DATA of MFT record `id`, the attribute with id `attribute`
    Carved,  // a file the deep scan found: `id` is its index in ScanState::carvedFiles
    // A file or folder of a FAT or exFAT volume: `id` is the volume byte of
    // the directory entry holding its first cluster and size (the short
    // entry; exFAT's stream entry).
    FatEntry,
};

struct ContentRef {
    ContentKind kind = ContentKind::None;
    std::int64_t id = -1;
    std::uint16_t attribute = 0;
    bool operator==(const ContentRef& o) const { return kind == o.kind && id == o.id && attribute == o.attribute; }
};

struct TreeNode {
    QString name;
    std::uint64_t size = 0;
    std::uint64_t created = 0;   // NTFS times
    std::uint64_t accessed = 0;
    NodeId parent = kNoNode;
    std::uint32_t row = 0;             // index among the parent's children
    std::uint32_t children = kNoNode;  // index of the child list, or kNoNode
    std::uint32_t volume = kNoNode;    // index of the volume description (top-level rows)
    NodeKind kind = NodeKind::File;
    Branch branch = Branch::None;  // kind Branch: which one
    ListMark mark = ListMark::None;
    std::uint8_t flags = 0;
    FileState state = FileState::None;

    enum Flag : std::uint8_t {
        Checkable = 1,
        Tristate = 2,   // a folder: its box may show the middle state
        ShowsSize = 4,
        ShowsTimes = 8,
        Deleted = 16,   // the record of a deleted file (in-use bit clear)
    };
    bool has(Flag f) const { return (flags & f) != 0; }
    void set(Flag f, bool on = true) { flags = on ? (flags | f) : (flags & ~f); }
    Qt::CheckState check() const { return static_cast<Qt::CheckState>(check_); }
    void setCheck(Qt::CheckState state) { check_ = static_cast<std::uint8_t>(state); }

    ContentRef content() const { return {static_cast<ContentKind>(content_), id_, attribute_}; }
    void setContent(const ContentRef& ref) {
        content_ = static_cast<std::uint8_t>(ref.kind);
        id_ = ref.kind == ContentKind::None ? -1 : ref.id;
        attribute_ = ref.kind == ContentKind::Stream ? ref.attribute : 0;
    }
    // The MFT record the row stands for, shown in its column: a file's or
    // folder's, or the file's of a stream row; -1 for none.
    std::int64_t record() const {
        const auto kind = static_cast<ContentKind>(content_);
        return kind == ContentKind::Record || kind == ContentKind::Stream ? id_ : -1;
    }
    bool isStream() const { return static_cast<ContentKind>(content_) == ContentKind::Stream; }
    bool isCarved() const { return static_cast<ContentKind>(content_) == ContentKind::Carved; }
    bool isFatEntry() const { return static_cast<ContentKind>(content_) == ContentKind::FatEntry; }

private:
    // Qt::CheckState takes four bytes; two bits are enough, and the store
    // holds a million nodes; the content's kind shares the byte. The
    // reference's numbers follow, in the space the fields above leave.
    std::uint8_t check_ : 2;
    std::uint8_t content_ : 3;
    std::uint16_t attribute_ = 0;
    std::int64_t id_ = -1;

public:
    TreeNode() : check_(Qt::Unchecked), content_(static_cast<std::uint8_t>(ContentKind::None)) {}
};
static_assert(sizeof(void*) != 8 || sizeof(TreeNode) <= 64, "a million nodes: keep each within 64 bytes");

// Told of every change, so that a model over the store can tell its views.
class TreeListener {
public:
    virtual ~TreeListener() = default;
    virtual void beginAppend(NodeId parent, int row) = 0;
    virtual void endAppend() = 0;
    virtual void beginRemove(NodeId parent, int row) = 0;
    virtual void endRemove() = 0;
    virtual void beginClear() = 0;
    virtual void endClear() = 0;
    virtual void changed(NodeId node) = 0;
};

class NodeStore {
public:
    NodeStore();

    void setListener(TreeListener* listener) { listener_ = listener; }

    // ---- Reading
    const TreeNode& node(NodeId id) const { return nodes_[id]; }
    bool valid(NodeId id) const { return id < nodes_.size() && id != kNoNode; }
    NodeId parent(NodeId id) const { return nodes_[id].parent; }
    int row(NodeId id) const { return static_cast<int>(nodes_[id].row); }
    int childCount(NodeId id) const;
    NodeId child(NodeId id, int row) const;
    bool isTopLevel(NodeId id) const { return id != kTreeRoot && nodes_[id].parent == kTreeRoot; }
    // The top-level row above `id` (itself when it is one); kNoNode for the root.
    NodeId topLevel(NodeId id) const;
    // Its volume description; the root and rows without one get an empty one.
    const VolumeDescription& volumeOf(NodeId id) const;
    // The row whose volume `id` belongs to: the nearest row at or above it
    // that describes a volume (its top-level row, or a row inside a branch
    // that stands for a volume of its own); kNoNode for the root.
    NodeId volumeRowOf(NodeId id) const;
    std::size_t nodeCount() const { return nodes_.size(); }

    // ---- Changing
    // Appends `node` below `parent` and returns its number.
    NodeId append(NodeId parent, TreeNode node);
    // A top-level row with its volume description.
    NodeId appendTopLevel(TreeNode node, VolumeDescription volume);
    // A row below `parent` whose rows belong to a volume of their own.
    NodeId appendWithVolume(NodeId parent, TreeNode node, VolumeDescription volume);
    // Removes the last top-level row, which must have no children.
    void removeLastTopLevel();
    void clear();

    // Changes through these reach the views.
    TreeNode& edit(NodeId id) { return nodes_[id]; }
    VolumeDescription& editVolume(NodeId id);
    void notifyChanged(NodeId id) {
        if (listener_) listener_->changed(id);
    }
    void setCheck(NodeId id, Qt::CheckState state);
    // Puts the children of `parent` in the order `children` gives (the same
    // rows, another order); the model tells its views itself.
    void reorderChildren(NodeId parent, const std::vector<NodeId>& children);
    const std::vector<NodeId>& children(NodeId parent) const;
    void setMark(NodeId id, ListMark mark);

    // A text few rows have (a link's target, why a file's content is not
    // here), kept beside the nodes so that the others stay small.
    void setNote(NodeId id, const QString& note);
    QString note(NodeId id) const;

private:
    NodeId append(NodeId parent, TreeNode node, std::uint32_t volume);

    std::vector<TreeNode> nodes_;
    std::vector<std::vector<NodeId>> childLists_;
    std::vector<VolumeDescription> volumes_;
    std::unordered_map<NodeId, QString> notes_;
    TreeListener* listener_ = nullptr;
};

// ---- Rows as the listings make them

// A top-level row standing for a volume (kind Volume): checkable, tri-state.
inline TreeNode topLevelRow(const QString& name, NodeKind kind) {
    TreeNode row;
    row.kind = kind;
    row.name = name;
    row.set(TreeNode::Checkable);
    row.set(TreeNode::Tristate);
    return row;
}

// The top-level row of a branch, named for it.
inline TreeNode branchRow(Branch branch) {
    TreeNode row = topLevelRow(branchName(branch), NodeKind::Branch);
    row.branch = branch;
    return row;
}

// The content of MFT record `recordNumber`; none for -1.
inline ContentRef recordContent(std::int64_t recordNumber) {
    return recordNumber >= 0 ? ContentRef{ContentKind::Record, recordNumber, 0} : ContentRef{};
}

// A file row and a folder row of a listing, not yet checkable.
inline TreeNode fileRow(const QString& name, std::int64_t recordNumber) {
    TreeNode row;
    row.kind = NodeKind::File;
    row.name = name;
    row.setContent(recordContent(recordNumber));
    return row;
}

// The row of a named stream of a file: a file row named "FILE:STREAM",
// standing for the $DATA attribute `attributeId` of the file's record.
inline TreeNode streamRow(const QString& fileName, const QString& streamName, std::int64_t recordNumber,
                          std::uint16_t attributeId) {
    TreeNode row;
    row.kind = NodeKind::File;
    row.name = fileName + QLatin1Char(':') + streamName;
    row.setContent({ContentKind::Stream, recordNumber, attributeId});
    return row;
}

inline TreeNode folderRow(const QString& name, std::int64_t recordNumber, ListMark mark) {
    TreeNode row;
    row.kind = NodeKind::Directory;
    row.name = name;
    row.setContent(recordContent(recordNumber));
    row.mark = mark;
    return row;
}
