#include "scan/fat_scan.h"

#include "ntfs/recycle_companion.h"
#include "scan/deleted_files.h"
#include "scan/lost_partitions.h"
#include "scan/directory_walk.h"
#include "scan/tree_rows.h"
#include "volume/volume_kind.h"

#include <array>
#include <climits>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace {

using fat::DirEntry;
using fat::Directory;
using fat::FatVolume;

// ---- The recycle bin's names
//
// Windows keeps a FAT volume's recycle bin as it keeps NTFS's: the folder
// ($RECYCLE.BIN, RECYCLER, Recycled) shows as "回收站", and each recycled
// file ($R…) under the name its companion ($I… beside it) says it had.

constexpr std::uint64_t kMaxCompanionBytes = 64 * 1024;

bool isRecycleBinEntry(const DirEntry& e) { return e.directory && ntfs::namesRecycleBin(e.name); }

// The name the companion of recycled file `e` gives, empty when there is none.
QString recycledName(const FatVolume& volume, const std::vector<DirEntry>& siblings, const DirEntry& e) {
    if (e.name.size() < 3 || e.name.left(2).compare(QLatin1String("$R"), Qt::CaseInsensitive) != 0) return QString();
    const QString companion = QStringLiteral("$I") + e.name.mid(2);
    for (const DirEntry& s : siblings) {
        if (s.directory || s.deleted != e.deleted || s.name.compare(companion, Qt::CaseInsensitive) != 0) continue;
        const std::uint64_t size = std::min(s.size, kMaxCompanionBytes);
        const std::vector<std::uint8_t> bytes = volume.readRuns(volume.place(s).runs, size);
        // A plain file: no sector of it carries an update sequence, so its
        // array is placed where no byte is.
        const FixedUpView view(ByteView(bytes.data(), bytes.size()), std::int64_t(1) << 40);
        const QString path = ntfs::companionFormerPath(view, 0, static_cast<std::int64_t>(bytes.size()));
        const QString name = ntfs::lastPathComponent(path);
        if (name.isEmpty() || name.contains(QChar(0))) return QString();
        return name;
    }
    return QString();
}

// The name a row of entry `e` among `siblings` shows, in a recycle bin or not.
QString shownName(const FatVolume& volume, const std::vector<DirEntry>& siblings, const DirEntry& e, bool inBin) {
    if (isRecycleBinEntry(e)) return recycleBinName();
    if (inBin && !e.directory) {
        const QString former = recycledName(volume, siblings, e);
        if (!former.isEmpty()) return former;
    }
    return e.name;
}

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
    // The folders this pass went into, by first cluster.
    bool walked(std::uint32_t cluster) const { return walked_.count(cluster) != 0; }

private:
    // A directory on the way down: the branch row its deleted entries go
    // under, made when the first one is met.
    struct Frame {
        Frame* parent = nullptr;
        QString name;
        NodeId row = kNoNode;
        bool deleted = false;  // inside a deleted folder: every entry is placed
        std::uint32_t cluster = 0;  // its first cluster (0: the root)
        bool inBin = false;         // a recycle bin holds it
    };

    // A folder is not entered again from inside itself, and no folder more
    // than twice in all (a deleted folder's cluster reused by another shows
    // the same entries under both), so a damaged directory pointing back up
    // or many times at one folder cannot make the walk grow without end.
    bool mayEnter(const Frame& frame, std::uint32_t cluster) {
        if (!volume_.layout().validCluster(cluster)) return false;
        // Folders whose chains all run into the same clusters would have
        // them read again for each: the pass reads no more than twice the
        // volume (and at least 256 MiB) in all.
        const fat::FatLayout& l = volume_.layout();
        if (bytesRead_ > std::max<std::uint64_t>(2 * std::uint64_t(l.clusterCount) * l.clusterBytes, 256ull << 20))
            return false;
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
        bytesRead_ += dir.bytes.size();
        const std::vector<DirEntry> entries = fat::parseDirectory(volume_.layout(), dir.view(), true);
        for (const DirEntry& listed : entries) {
            DirEntry e = listed;
            e.name = shownName(volume_, entries, listed, frame.inBin);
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
                    child.inBin = frame.inBin || isRecycleBinEntry(listed);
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
                child.inBin = frame.inBin || isRecycleBinEntry(listed);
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
    std::uint64_t bytesRead_ = 0;
    int placed_ = 0;
    std::uint64_t seen_ = 0;
};

// Whether row `row` is a recycle bin's or lies in one.
bool inRecycleBin(const NodeStore& tree, NodeId row) {
    for (NodeId r = row; tree.valid(r) && !tree.isTopLevel(r); r = tree.parent(r))
        if (tree.node(r).name == recycleBinName() && tree.node(r).kind == NodeKind::Directory) return true;
    return false;
}

void appendEntries(RecoverySession& s, const FatVolume& volume, const Directory& dir, NodeId under, bool ticked) {
    const std::vector<DirEntry> entries = fat::parseDirectory(volume.layout(), dir.view(), false);
    const bool inBin = under != kNoNode && inRecycleBin(s.tree, under);
    for (const DirEntry& e : entries) {
        TreeNode row = entryRow(e, volume.offsetOf(dir, e.position));
        row.name = shownName(volume, entries, e, inBin);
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

bool fatEntryTimes(RecoverySession& s, NodeId row, std::uint64_t& modified, std::uint64_t& accessed) {
    if (!s.tree.valid(row) || !s.tree.node(row).isFatEntry()) return false;
    const std::shared_ptr<FatVolume> volume = fatVolumeOfRow(s, row);
    DirEntry entry;
    if (!volume || !volume->entryAt(static_cast<std::uint64_t>(s.tree.node(row).content().id), entry)) return false;
    modified = entry.modified;
    accessed = entry.accessed;
    return modified != 0 || accessed != 0;
}

bool listFatFolder(RecoverySession& s, NodeId row, bool ticked) {
    if (!s.tree.valid(row) || s.tree.node(row).mark != ListMark::Unlisted) return false;
    const std::shared_ptr<FatVolume> volume = fatVolumeOfRow(s, row);
    DirEntry entry;
    if (!volume || !folderEntry(*volume, s.tree.node(row), entry)) return false;
    s.tree.setMark(row, ListMark::Listed);
    // A damaged entry may name a folder above it: that one is not listed
    // inside itself again, and no folder deeper than the walks go.
    int depth = 0;
    for (NodeId up = s.tree.parent(row); s.tree.valid(up) && !s.tree.isTopLevel(up) && up != kTreeRoot;
         up = s.tree.parent(up)) {
        DirEntry above;
        if (++depth >= kMaxWalkDepth) return true;
        if (folderEntry(*volume, s.tree.node(up), above) && above.firstCluster == entry.firstCluster) return true;
    }
    appendEntries(s, *volume, volume->directory(entry), row, ticked);
    return true;
}

// ---- Folders of a volume formatted again

// A quick format writes new FATs and a new root and leaves the rest: the
// folders written before still start with their "." and ".." entries in
// clusters the new table calls free. Those are looked for when the volume
// holds so little (at most one cluster in kFormerSearchShare in use) that it
// may have been formatted since, rebuilt with their names, sizes and first
// clusters, and listed under "格式化前的文件": folders whose parent was the
// former root (or is not found) at the top, named for their cluster.
constexpr std::uint64_t kFormerSearchShare = 20;

class FormerFolders {
public:
    FormerFolders(RecoverySession& s, const FatVolume& volume, const DeletedPass& deleted)
        : s_(s), volume_(volume), deleted_(deleted) {}

    // The clusters that start a folder, with the cluster its ".." names.
    void find() {
        const fat::FatLayout& l = volume_.layout();
        std::array<std::uint8_t, 64> head{};
        for (std::uint64_t c = 2; c < std::uint64_t(l.clusterCount) + 2; ++c) {
            if (s_.stopRequested()) return;
            if (c % 4096 == 0) s_.ui.processEvents();
            const auto cluster = static_cast<std::uint32_t>(c);
            // A deleted folder of the volume as it is is listed with the deleted files.
            if (volume_.table().inUse(cluster) || deleted_.walked(cluster)) continue;
            if (!s_.reader.read(volume_.startByte() + l.clusterOffset(cluster), head.data(), head.size())) continue;
            const ByteView v(head.data(), head.size());
            if (!fat::startsFatFolder(v)) continue;
            const std::uint32_t self = std::uint32_t(v.u16(0x1A)) | (l.type == fat::FatType::Fat32 ? std::uint32_t(v.u16(0x14)) << 16 : 0);
            if (self != cluster) continue;
            const std::uint32_t parent = std::uint32_t(v.u16(32 + 0x1A)) |
                                         (l.type == fat::FatType::Fat32 ? std::uint32_t(v.u16(32 + 0x14)) << 16 : 0);
            folders_.emplace(cluster, parent);
        }
    }

    // Lists them under `branch`; the number of rows made.
    int list(NodeId branch) {
        // Folders another found folder names are listed inside it.
        for (const auto& [cluster, parent] : folders_) {
            if (folders_.count(parent) && parent != cluster) continue;
            if (listed_.count(cluster)) continue;
            DirEntry folder;
            folder.directory = true;
            folder.deleted = true;
            folder.firstCluster = cluster;
            TreeNode row = folderRow(QStringLiteral("文件夹_簇%1").arg(cluster), -1, ListMark::Listed);
            const NodeId made = appendBranchRow(s_.tree, branch, std::move(row), true);
            ++rows_;
            walk(folder, made, 0);
        }
        return rows_;
    }

private:
    void walk(const DirEntry& folder, NodeId row, int depth) {
        if (!listed_.insert(folder.firstCluster).second || depth >= kMaxWalkDepth) return;
        const Directory dir = volume_.directory(folder);
        for (const DirEntry& e : fat::parseDirectory(volume_.layout(), dir.view(), false)) {
            if (s_.stopRequested()) return;
            TreeNode child = entryRow(e, volume_.offsetOf(dir, e.position));
            // The new table names none of its clusters: it is read as a
            // deleted file is.
            DirEntry lost = e;
            lost.deleted = true;
            if (!e.directory) child.state = fatFileState(volume_.place(lost));
            if (e.directory) child.mark = ListMark::Listed;
            const NodeId made = appendBranchRow(s_.tree, row, std::move(child), e.directory);
            ++rows_;
            if (e.directory && volume_.layout().validCluster(e.firstCluster)) {
                DirEntry sub = e;
                sub.deleted = true;
                walk(sub, made, depth + 1);
            }
        }
    }

    RecoverySession& s_;
    const FatVolume& volume_;
    const DeletedPass& deleted_;
    std::map<std::uint32_t, std::uint32_t> folders_;
    std::unordered_set<std::uint32_t> listed_;
    int rows_ = 0;
};

bool mayBeFormattedAgain(const FatVolume& volume) {
    const fat::FatLayout& l = volume.layout();
    if (l.exfat()) return false;  // exFAT folders carry no "." and ".." to be known by
    std::uint64_t used = 0;
    for (std::uint64_t c = 2; c < std::uint64_t(l.clusterCount) + 2; ++c)
        if (volume.table().inUse(static_cast<std::uint32_t>(c))) ++used;
    return used * kFormerSearchShare <= l.clusterCount;
}

QString listFatVolume(RecoverySession& s, NodeId volumeRow, std::int64_t bootSector, ScanKind kind) {
    const std::int64_t start = s.tree.volumeOf(volumeRow).partitionStart.value_or(0);
    QString problem;
    std::shared_ptr<FatVolume> volume = FatVolume::open(s.reader, start, &problem, bootSector);
    if (!volume) return problem;
    s.scan.fatVolumes[start] = volume;
    const fat::FatLayout& layout = volume->layout();

    VolumeDescription& d = s.tree.editVolume(volumeRow);
    d.fileSystem = layout.exfat() ? FileSystem::ExFat : FileSystem::Fat;
    d.scanKind = kind;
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
    if (s.stopRequested() || !mayBeFormattedAgain(*volume)) return QString();

    s.ui.setStatus(QStringLiteral("正在查找格式化前的文件夹"));
    VolumeDescription former = described;
    former.scanKind = ScanKind::Formatted;
    FormerFolders folders(s, *volume, pass);
    folders.find();
    if (s.stopRequested()) return QString();
    const NodeId formerBranch = s.tree.appendTopLevel(branchRow(Branch::FormerFiles), former);
    if (folders.list(formerBranch) == 0 && !s.stopRequested()) s.tree.removeLastTopLevel();
    return QString();
}

QString scanFatVolume(RecoverySession& s, const QString& name, std::int64_t start) {
    VolumeDescription d;
    d.partitionStart = start;
    return listFatVolume(s, s.tree.appendTopLevel(topLevelRow(name, NodeKind::Volume), d));
}

namespace {

// A FAT or exFAT volume starting at `sector`: its boot sector there, or the
// copy of it; the sector of the one that reads, -1 for none.
std::int64_t fatBootAt(RecoverySession& s, std::int64_t sector, std::uint64_t& volumeBytes) {
    std::array<std::uint8_t, 512> b{};
    const struct {
        std::int64_t offset;
        fat::FatType only;  // the copy of this type alone
    } places[] = {{0, fat::FatType::None}, {6, fat::FatType::Fat32}, {12, fat::FatType::ExFat}};
    for (const auto& p : places) {
        const std::int64_t at = sector + p.offset;
        if (at > INT64_MAX / 512 || !s.reader.read512(static_cast<std::uint64_t>(at) * 512, b.data())) continue;
        const ByteView v(b.data(), b.size());
        // BitLocker To Go keeps a FAT32-shaped boot sector over ciphertext.
        if (v.u8(510) != 0x55 || v.u8(511) != 0xAA || isBitLockerBootSector(v)) continue;
        const std::optional<fat::FatLayout> layout = fat::readFatLayout(v);
        if (!layout || (p.only != fat::FatType::None && layout->type != p.only)) continue;
        volumeBytes = layout->volumeBytes;
        return at;
    }
    return -1;
}

}  // namespace

int searchLostFatVolumes(RecoverySession& s, int diskNumber) {
    const auto& drive = s.reader.driveHandle();
    const std::int64_t driveEnd = drive ? static_cast<std::int64_t>(drive->sizeBytes() / 512) : 0;
    // What is taken: the partitions the table lists and the NTFS ones found.
    std::vector<std::pair<std::int64_t, std::int64_t>> taken;
    for (const DiskRow& row : s.diskRows)
        if (row.isVolume() && row.diskNumber == diskNumber) taken.push_back({row.startSector, row.startSector + row.sectorCount});
    for (const VolumeMap& found : s.scan.foundPartitions)
        taken.push_back({found.partitionStart, found.partitionStart + std::max<std::int64_t>(found.sectors, 1)});
    auto isTaken = [&](std::int64_t sector) {
        for (const auto& [from, to] : taken)
            if (sector >= from && sector < to) return true;
        return false;
    };
    constexpr std::int64_t kMiB = 2048;
    constexpr std::int64_t kCylinderSearch = 64 * kMiB;
    int added = 0;
    std::int64_t next = 0;
    for (std::int64_t sector = 1; sector < driveEnd && !s.stopRequested();) {
        if (sector % (kMiB * 64) == 0) s.ui.processEvents();
        std::uint64_t bytes = 0;
        const std::int64_t boot = sector >= next && !isTaken(sector) ? fatBootAt(s, sector, bytes) : -1;
        if (boot >= 0) {
            VolumeDescription d;
            d.partitionStart = sector;
            int number = 1;
            for (int r = 0; r < s.tree.childCount(kTreeRoot); ++r) {
                const NodeId top = s.tree.child(kTreeRoot, r);
                if (s.tree.node(top).kind == NodeKind::Volume && s.tree.volumeOf(top).scanKind == ScanKind::Found) ++number;
            }
            const NodeId row = s.tree.appendTopLevel(topLevelRow(recoveredPartitionName(number), NodeKind::Volume), d);
            const int rowsBefore = s.tree.childCount(kTreeRoot);
            listFatVolume(s, row, boot, ScanKind::Found);
            if (s.tree.childCount(row) == 0 && s.tree.childCount(kTreeRoot) == rowsBefore) {
                s.tree.removeLastTopLevel();
            } else {
                ++added;
                const std::int64_t sectors = static_cast<std::int64_t>(bytes / 512);
                next = sector + std::max<std::int64_t>(sectors, 1);
                taken.push_back({sector, next});
            }
        }
        // The usual starts: every 63 sectors near the front (old tables),
        // every 1 MiB after.
        const std::int64_t byCylinder = (sector / 63 + 1) * 63;
        const std::int64_t byMiB = (sector / kMiB + 1) * kMiB;
        sector = sector < kCylinderSearch ? std::min(byCylinder, byMiB) : byMiB;
    }
    return added;
}
