#include "scan/fat_scan.h"

#include "scan/deleted_files.h"
#include "scan/directory_walk.h"
#include "scan/tree_rows.h"

#include <unordered_map>

namespace {

using fat::DirEntry;
using fat::Directory;
using fat::FatVolume;

TreeNode entryRow(const DirEntry& e, std::uint64_t offset) {
    TreeNode row;
    row.kind = e.directory ? NodeKind::Directory : NodeKind::File;
    row.name = e.name;
    row.setContent({ContentKind::FatEntry, static_cast<std::int64_t>(offset), 0});
    if (!e.directory) setRowSize(row, e.size);
    if (e.created != 0 || e.accessed != 0) {
        row.set(TreeNode::ShowsTimes);
        row.created = e.created;
        row.accessed = e.accessed;
    }
    row.set(TreeNode::Deleted, e.deleted);
    return row;
}

// The entry of a FAT folder row, as its directory names it.
bool folderEntry(const FatVolume& volume, const TreeNode& row, DirEntry& entry) {
    if (!row.isFatEntry() || row.kind != NodeKind::Directory) return false;
    if (!volume.entryAt(static_cast<std::uint64_t>(row.content().id), entry)) return false;
    entry.directory = true;
    return true;
}

// Every directory of the volume, once, for its deleted entries.
class DeletedPass {
public:
    DeletedPass(RecoverySession& s, FatVolume& volume, NodeId branch)
        : s_(s), volume_(volume), branch_(branch) {}

    void run() {
        Frame root;
        root.row = branch_;
        walk(volume_.root(), root, 0);
        // Where each deleted file's bytes are, settled among them all.
        volume_.resolveDeleted(files_, folderClusters_);
        for (const auto& [row, file] : fileRows_) {
            s_.tree.edit(row).state = fatFileState(files_[file].place);
            s_.tree.notifyChanged(row);
        }
    }
    int placed() const { return placed_; }

private:
    // A directory on the way down: the branch row its deleted entries go
    // under, made when the first one is met.
    struct Frame {
        Frame* parent = nullptr;
        QString name;
        NodeId row = kNoNode;
        bool deleted = false;  // inside a deleted folder: every entry is placed
        std::uint32_t cluster = 0;  // its first cluster (0: the root)
    };

    // A folder is not entered again from inside itself, and no folder more
    // than twice in all (a deleted folder's cluster reused by another shows
    // the same entries under both), so a damaged directory pointing back up
    // or many times at one folder cannot make the walk grow without end.
    bool mayEnter(const Frame& frame, std::uint32_t cluster) {
        if (!volume_.layout().validCluster(cluster)) return false;
        for (const Frame* f = &frame; f; f = f->parent)
            if (f->cluster == cluster) return false;
        return ++walked_[cluster] <= 2;
    }

    NodeId rowOf(Frame& f) {
        if (f.row != kNoNode) return f.row;
        const NodeId parent = rowOf(*f.parent);
        TreeNode folder = folderRow(f.name, -1, ListMark::None);
        f.row = appendBranchRow(s_.tree, parent, std::move(folder), true);
        return f.row;
    }

    void walk(const Directory& dir, Frame& frame, int depth) {
        const std::vector<DirEntry> entries = fat::parseDirectory(volume_.layout(), dir.view(), true);
        for (const DirEntry& e : entries) {
            if (s_.stopRequested()) return;
            if (++seen_ % 256 == 0) s_.ui.processEvents();
            const bool place = e.deleted || frame.deleted;
            const bool enter = e.directory && depth + 1 < kMaxWalkDepth && mayEnter(frame, e.firstCluster);
            if (place) {
                const std::uint64_t offset = volume_.offsetOf(dir, e.position);
                TreeNode row = entryRow(e, offset);
                row.set(TreeNode::Deleted);
                if (e.directory) row.mark = ListMark::Listed;
                const NodeId made = appendBranchRow(s_.tree, rowOf(frame), std::move(row), e.directory);
                ++placed_;
                if (!e.directory) {
                    // One entry met on two paths is one file.
                    const auto known = fileAt_.emplace(offset, files_.size());
                    if (known.second) {
                        fat::DeletedFile file;
                        file.entry = e;
                        file.entry.deleted = true;
                        file.offset = offset;
                        files_.push_back(std::move(file));
                    }
                    fileRows_.push_back({made, known.first->second});
                }
                if (enter) {
                    Frame child;
                    child.parent = &frame;
                    child.row = made;
                    child.deleted = true;
                    child.cluster = e.firstCluster;
                    DirEntry folder = e;
                    folder.deleted = true;
                    const Directory held = volume_.directory(folder);
                    folderClusters_.insert(folderClusters_.end(), held.runs.begin(), held.runs.end());
                    walk(held, child, depth + 1);
                }
            } else if (enter) {
                Frame child;
                child.parent = &frame;
                child.name = e.name;
                child.cluster = e.firstCluster;
                walk(volume_.directory(e), child, depth + 1);
            }
        }
    }

    RecoverySession& s_;
    FatVolume& volume_;
    NodeId branch_;
    std::vector<fat::DeletedFile> files_;
    std::vector<std::pair<NodeId, std::size_t>> fileRows_;
    std::unordered_map<std::uint64_t, std::size_t> fileAt_;
    std::vector<fat::ClusterRun> folderClusters_;
    std::unordered_map<std::uint32_t, int> walked_;
    int placed_ = 0;
    std::uint64_t seen_ = 0;
};

void appendEntries(RecoverySession& s, const FatVolume& volume, const Directory& dir, NodeId under, bool ticked) {
    for (const DirEntry& e : fat::parseDirectory(volume.layout(), dir.view(), false)) {
        TreeNode row = entryRow(e, volume.offsetOf(dir, e.position));
        if (e.directory) row.mark = ListMark::Unlisted;
        appendEntryRow(s.tree, under, std::move(row), ticked);
    }
}

}  // namespace

FileState fatFileState(const fat::FilePlace& place) {
    if (place.clustersNeeded == 0) return FileState::Intact;
    if (place.firstTaken && place.takenSince >= place.clustersNeeded) return FileState::Overwritten;
    if (place.firstTaken || place.skippedInUse || fat::clustersIn(place.runs) < place.clustersNeeded)
        return FileState::PartlyOverwritten;
    return FileState::Intact;
}

std::shared_ptr<fat::FatVolume> fatVolumeOfRow(RecoverySession& s, NodeId row) {
    const VolumeDescription& d = s.tree.volumeOf(s.tree.topLevel(row));
    if (d.fileSystem != FileSystem::Fat && d.fileSystem != FileSystem::ExFat) return nullptr;
    const std::int64_t start = d.partitionStart.value_or(0);
    std::shared_ptr<fat::FatVolume>& kept = s.scan.fatVolumes[start];
    if (!kept) kept = FatVolume::open(s.reader, start);
    return kept;
}

bool listFatFolder(RecoverySession& s, NodeId row, bool ticked) {
    if (!s.tree.valid(row) || s.tree.node(row).mark != ListMark::Unlisted) return false;
    const std::shared_ptr<FatVolume> volume = fatVolumeOfRow(s, row);
    DirEntry entry;
    if (!volume || !folderEntry(*volume, s.tree.node(row), entry)) return false;
    s.tree.setMark(row, ListMark::Listed);
    appendEntries(s, *volume, volume->directory(entry), row, ticked);
    return true;
}

QString listFatVolume(RecoverySession& s, NodeId volumeRow) {
    const std::int64_t start = s.tree.volumeOf(volumeRow).partitionStart.value_or(0);
    QString problem;
    std::shared_ptr<FatVolume> volume = FatVolume::open(s.reader, start, &problem);
    if (!volume) return problem;
    s.scan.fatVolumes[start] = volume;
    const fat::FatLayout& layout = volume->layout();

    VolumeDescription& d = s.tree.editVolume(volumeRow);
    d.fileSystem = layout.exfat() ? FileSystem::ExFat : FileSystem::Fat;
    d.scanKind = ScanKind::Deleted;
    d.sectorsPerCluster = static_cast<std::int64_t>(layout.clusterBytes / 512);
    s.tree.notifyChanged(volumeRow);
    const VolumeDescription described = d;
    s.ui.setStatus(QStringLiteral("是%1分区，执行快速扫描").arg(fileSystemName(described.fileSystem)));

    appendEntries(s, *volume, volume->root(), volumeRow, false);
    if (s.stopRequested()) return QString();

    const NodeId branch = s.tree.appendTopLevel(branchRow(Branch::DeletedFiles), described);
    DeletedPass pass(s, *volume, branch);
    pass.run();
    if (pass.placed() == 0 && !s.stopRequested()) s.tree.removeLastTopLevel();
    return QString();
}

QString scanFatVolume(RecoverySession& s, const QString& name, std::int64_t start) {
    VolumeDescription d;
    d.partitionStart = start;
    return listFatVolume(s, s.tree.appendTopLevel(topLevelRow(name, NodeKind::Volume), d));
}
