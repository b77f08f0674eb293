#include "scan/shadow_branch.h"

#include "ntfs/attribute.h"
#include "ntfs/boot_sector.h"
#include "ntfs/data_attribute.h"
#include "ntfs/data_pieces.h"
#include "ntfs/standard_information.h"
#include "scan/directory_walk.h"
#include "scan/tree_rows.h"
#include "scan/unreadable_note.h"
#include "volume/disk_volume.h"
#include "volume/mft_search.h"

#include <QHash>
#include <algorithm>
#include <limits>
#include <optional>
#include <cstring>
#include <vector>

namespace {

// What the comparison needs of one file.
struct FileFacts {
    QString path;  // from the root, "/" between names (a name holds none)
    std::int64_t record = -1;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    std::uint64_t created = 0;
    std::uint64_t accessed = 0;
    bool timesKnown = false;
    // Where its bytes are: resident in the record (read again when they are
    // compared, so that a volume of small files is not held in memory), or
    // through its runs.
    bool resident = false;
    RunList runs;
    ContentFacts facts;  // a link, content kept elsewhere, encrypted data
    // Its attributes are spread over extension records: told apart by size
    // and time only, and listed when those agree, as it cannot be read here.
    bool spread = false;
};

// A full walk that keeps every file's facts, by path.
class FileFactsWalk : public WalkSink {
public:
    std::vector<FileFacts> files;

    void file(DirectoryWalk& walk, const WalkPlace& at, const MftRecord& record, std::int64_t recordNumber,
              const QString& name, bool /*inPlace*/) override {
        if (recordNumber <= kLastSystemRecord) return;
        const FixedUpView view = FixedUpView::record(record.view());
        FileFacts f = named(at, name, recordNumber);
        f.size = ntfs::recordDataSize(view);
        takeTimes(f, view);
        f.facts = contentFactsOf(view);
        const ntfs::WalkResult data = ntfs::findDataForRunList(view);
        if (data.found() && !ntfs::AttributeAt{view, data.offset}.isResident())
            f.runs = walk.volume.fileRuns(view);
        else
            f.resident = true;  // in the record, or no $DATA: an empty file
        files.push_back(std::move(f));
    }
    void listedFile(DirectoryWalk& walk, const WalkPlace& at, const ListedFile& listed, bool /*inPlace*/) override {
        if (listed.baseRecord <= kLastSystemRecord) return;
        FileFacts f = named(at, listed.name, listed.baseRecord);
        f.spread = true;
        MftRecord base;
        if (walk.volume.readRecord(listed.baseRecord, base)) takeTimes(f, FixedUpView::record(base.view()));
        MftRecord holder;
        if (walk.volume.readRecord(listed.dataRecord, holder) && listed.pieces && !listed.pieces->empty())
            f.size = ntfs::listedDataSize(FixedUpView::record(holder.view()), listed.pieces->front().attributeId);
        files.push_back(std::move(f));
    }
    bool directoryRow(DirectoryWalk& walk, const WalkPlace& at, std::int64_t recordNumber, const QString& name,
                      bool /*inPlace*/, NodeId& row) override {
        row = kNoNode;
        atRoot_ = recordNumber == kRootDirectory;
        if (atRoot_) return true;
        if (walk.isOnPath(recordNumber) || recordNumber <= kLastSystemRecord) return false;
        // The volume's own folders at its root.
        if (at.folder.isEmpty() && (name == QLatin1String("$Extend") || name == QLatin1String("System Volume Information")))
            return false;
        return true;
    }
    QString directoryFolder(DirectoryWalk& /*walk*/, const WalkPlace& at, const QString& name) override {
        if (atRoot_) return at.folder;
        return at.folder.isEmpty() ? name : at.folder + QLatin1Char('/') + name;
    }
    bool walksEntries() const override { return true; }

private:
    static FileFacts named(const WalkPlace& at, const QString& name, std::int64_t record) {
        FileFacts f;
        f.path = at.folder.isEmpty() ? name : at.folder + QLatin1Char('/') + name;
        f.record = record;
        return f;
    }
    static void takeTimes(FileFacts& f, const FixedUpView& view) {
        const std::optional<ntfs::StandardTimes> times = ntfs::readStandardTimes(view);
        if (!times) return;
        f.timesKnown = true;
        f.modified = times->modified;
        f.created = times->created;
        f.accessed = times->accessed;
    }

    bool atRoot_ = false;
};

std::vector<FileFacts> filesOf(RecoverySession& s, const Volume& volume) {
    // A scan state of its own: what the walk learns of this volume (a parent
    // map for an index it cannot read whole) is not taken for another's.
    ScanState scan;
    FileFactsWalk sink;
    DirectoryWalk walk(WalkContext{volume, s.task, scan, s.tree}, sink);
    walk.walk(WalkPlace{kNoNode, QString()}, kRootDirectory);
    return std::move(sink.files);
}

constexpr std::size_t kCompareChunk = 1u << 20;

// Bytes [offset, offset + count) of a file's data through its runs (absolute
// sectors, counts in clusters); sparse runs and bytes past the runs read as
// zeros. False when a run cannot be located or a read fails.
bool readThroughRuns(SectorReader& reader, const RunList& runs, std::int64_t sectorsPerCluster, std::uint64_t offset,
                     std::uint8_t* out, std::size_t count) {
    std::memset(out, 0, count);
    const std::uint64_t clusterBytes = static_cast<std::uint64_t>(sectorsPerCluster) * 512;
    if (clusterBytes == 0) return false;
    std::uint64_t runStart = 0;
    const std::uint64_t end = offset + count;
    for (const DataRun& run : runs) {
        if (run.count < 0) return false;
        std::uint64_t runBytes = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(run.count), clusterBytes, &runBytes)) return false;
        const std::uint64_t runEnd = runStart + runBytes;
        if (runEnd < runStart) return false;
        const std::uint64_t from = std::max(runStart, offset);
        const std::uint64_t to = std::min(runEnd, end);
        if (from < to && !run.sparse) {
            if (run.startSector == kUnlocatedSector || run.startSector < 0) return false;
            std::uint64_t at = 0;
            if (__builtin_mul_overflow(static_cast<std::uint64_t>(run.startSector), std::uint64_t(512), &at) ||
                __builtin_add_overflow(at, from - runStart, &at))
                return false;
            if (!reader.readUncached(at, out + (from - offset), static_cast<std::size_t>(to - from))) return false;
        }
        runStart = runEnd;
        if (runStart >= end) break;
    }
    return true;
}

// The blocks where a snapshot may differ from the live volume
// (shadowChangedBlocks); without them every file is compared byte by byte.
struct ChangedBlocks {
    bool known = false;
    const std::vector<std::vector<std::uint64_t>>* stores = nullptr;
    std::size_t from = 0;  // the snapshot's store: it and the later ones count
    std::int64_t partitionStart = 0;

    bool anyHolds(std::uint64_t first, std::uint64_t last) const {
        for (std::size_t i = from; i < stores->size(); ++i) {
            const std::vector<std::uint64_t>& blocks = (*stores)[i];
            const auto at = std::lower_bound(blocks.begin(), blocks.end(), first);
            if (at != blocks.end() && *at <= last) return true;
        }
        return false;
    }

    // True when some cluster of `runs` lies in a changed block, or that
    // cannot be told.
    bool touch(const RunList& runs, std::int64_t sectorsPerCluster) const {
        if (!known || !stores) return true;
        for (const DataRun& run : runs) {
            if (run.sparse) continue;
            std::int64_t sectors = 0, from = 0;
            if (run.startSector < partitionStart || run.count < 0 ||
                __builtin_mul_overflow(run.count, sectorsPerCluster, &sectors) ||
                __builtin_sub_overflow(run.startSector, partitionStart, &from) ||
                from > std::numeric_limits<std::int64_t>::max() / 512 - sectors)
                return true;
            if (sectors == 0) continue;
            const std::uint64_t first = static_cast<std::uint64_t>(from) * 512 / kShadowBlockBytes;
            const std::uint64_t last = (static_cast<std::uint64_t>(from + sectors) * 512 - 1) / kShadowBlockBytes;
            if (anyHolds(first, last)) return true;
        }
        return false;
    }
};

// The value of a file's resident $DATA (empty without one); nothing when the
// record cannot be read.
std::optional<std::vector<std::uint8_t>> residentData(const Volume& volume, std::int64_t recordNumber) {
    MftRecord record;
    if (!volume.readRecord(recordNumber, record)) return std::nullopt;
    const FixedUpView view = FixedUpView::record(record.view());
    const ntfs::WalkResult data = ntfs::findDataForRunList(view);
    if (!data.found()) return std::vector<std::uint8_t>();
    if (!ntfs::AttributeAt{view, data.offset}.isResident()) return std::nullopt;
    return ntfs::residentValue(view, data.offset);
}

// True when the two versions of a file hold the same bytes. Anything that
// cannot be read counts as a difference: the snapshot's version is then
// listed rather than taken for the live one.
bool sameContent(const FileFacts& snap, const Volume& snapshot, const FileFacts& live, const Volume& current,
                 const ChangedBlocks& changed) {
    if (snap.spread || live.spread) return false;
    if (snap.resident || live.resident) {
        if (!snap.resident || !live.resident) return false;
        const auto a = residentData(snapshot, snap.record);
        const auto b = residentData(current, live.record);
        return a && b && *a == *b;
    }
    // The same clusters, none of them kept by a store: the snapshot reads
    // the live bytes themselves there.
    if (snap.runs == live.runs && snapshot.sectorsPerCluster() == current.sectorsPerCluster() &&
        !changed.touch(snap.runs, snapshot.sectorsPerCluster()))
        return true;
    std::vector<std::uint8_t> a(kCompareChunk), b(kCompareChunk);
    for (std::uint64_t at = 0; at < snap.size; at += kCompareChunk) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCompareChunk, snap.size - at));
        if (!readThroughRuns(snapshot.reader(), snap.runs, snapshot.sectorsPerCluster(), at, a.data(), n) ||
            !readThroughRuns(current.reader(), live.runs, current.sectorsPerCluster(), at, b.data(), n) ||
            std::memcmp(a.data(), b.data(), n) != 0)
            return false;
    }
    return true;
}

// The snapshot's volume as its own boot sector and MFT say; false when they
// cannot be read.
bool describeSnapshot(SectorReader& reader, VolumeDescription& d) {
    const std::int64_t start = d.partitionStart.value_or(0);
    BootSectorBytes boot{};
    if (!readNtfsBootSector(reader, start, boot)) return false;
    const ByteView view(boot.data(), boot.size());
    const int clusterSectors = static_cast<int>(ntfs::sectorsPerCluster(view));
    int recordSize = ntfs::recordSize(view);
    std::int64_t mftOffset = 0, mftSector = 0;
    if (!ntfs::mftOffsetSectors(view, mftOffset) || __builtin_add_overflow(start, mftOffset, &mftSector)) return false;
    RunList map;
    if (!decodeMftMap(reader, start, mftSector, clusterSectors, map, recordSize) || map.isEmpty()) return false;
    d.sectorsPerCluster = clusterSectors;
    d.mftOffset = mftOffset;
    d.mftMap = map;
    d.recordSize = recordSize;
    // A folder of the branch, not a scanned volume row: it shows no mark.
    return true;
}

// The folder row of `path`'s folders below `top`, made on the way.
NodeId folderOf(NodeStore& tree, NodeId top, const QString& path, QHash<QString, NodeId>& folders) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return top;
    const QString folder = path.left(slash);
    const auto known = folders.constFind(folder);
    if (known != folders.constEnd()) return *known;
    const NodeId parent = folderOf(tree, top, folder, folders);
    TreeNode row = folderRow(folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1), -1, ListMark::Listed);
    row.set(TreeNode::Checkable);
    row.set(TreeNode::Tristate);
    const NodeId id = tree.append(parent, std::move(row));
    folders.insert(folder, id);
    return id;
}

void appendFileRow(NodeStore& tree, NodeId parent, const FileFacts& f) {
    TreeNode row = fileRow(f.path.mid(f.path.lastIndexOf(QLatin1Char('/')) + 1), f.record);
    row.set(TreeNode::Checkable);
    setRowSize(row, f.size);
    if (f.timesKnown) {
        row.set(TreeNode::ShowsTimes);
        row.created = f.created;
        row.accessed = f.accessed;
    }
    describeContent(tree, tree.append(parent, std::move(row)), f.facts);
}

}  // namespace

void addShadowCopyBranch(RecoverySession& s, const DiskRow& diskRow) {
    if (s.tree.childCount(kTreeRoot) == 0) return;
    const ShadowCatalog catalog = readShadowCatalog(s.reader.driveHandle(), {diskRow.startSector, diskRow.sectorCount});
    if (!catalog.present || (catalog.damage.isEmpty() && catalog.copies.empty())) return;

    const NodeId volumeRow = s.tree.child(kTreeRoot, 0);
    const VolumeDescription liveDescription = s.tree.volumeOf(volumeRow);
    if (liveDescription.fileSystem != FileSystem::Ntfs || liveDescription.mftMap.isEmpty()) return;
    const QString finished = s.ui.status();
    s.ui.setStatus(QStringLiteral("正在对比卷影副本中的文件"));
    const Volume live = s.openVolume(liveDescription);
    QHash<QString, const FileFacts*> livePaths;
    const std::vector<FileFacts> liveFiles = filesOf(s, live);
    // A live tree walked only part way would make every file beyond it look
    // like one only the snapshots hold.
    if (s.stopRequested()) {
        s.ui.setStatus(finished);
        return;
    }
    for (const FileFacts& f : liveFiles) livePaths.insert(f.path, &f);

    VolumeDescription branchDescription = liveDescription;
    branchDescription.scanKind = ScanKind::None;
    const NodeId branch = s.tree.appendTopLevel(branchRow(Branch::ShadowCopies), branchDescription);
    s.tree.edit(branch).set(TreeNode::Tristate);
    if (!catalog.damage.isEmpty()) {
        TreeNode row = folderRow(catalog.damage, -1, ListMark::Listed);
        s.tree.append(branch, std::move(row));
    }
    std::vector<std::vector<std::uint64_t>> storeBlocks;
    const bool storesKnown =
        shadowStoreBlocks(s.reader.driveHandle(), {diskRow.startSector, diskRow.sectorCount}, storeBlocks);
    for (const ShadowCopyEntry& copy : catalog.copies) {
        if (s.stopRequested()) break;
        const QString name = shadowCopyName(copy.index, copy.created);
        QString problem;
        SectorReader* reader = s.shadowReader(copy.index, &problem);
        VolumeDescription d = liveDescription;
        d.source = VolumeSourceKind::ShadowCopy;
        d.shadowCopy = copy.index;
        d.scanKind = ScanKind::None;
        if (reader && !describeSnapshot(*reader, d)) problem = shadowDamageText(QStringLiteral("快照中的卷读不出MFT"));
        TreeNode top = folderRow(problem.isEmpty() ? name : name + QLatin1Char(' ') + problem, -1, ListMark::Listed);
        top.set(TreeNode::Checkable);
        top.set(TreeNode::Tristate, problem.isEmpty());
        const NodeId folder = s.tree.appendWithVolume(branch, std::move(top), d);
        if (!problem.isEmpty()) continue;

        const Volume snapshot = s.openVolume(d);
        ChangedBlocks changed;
        changed.partitionStart = liveDescription.partitionStart.value_or(0);
        changed.known = storesKnown && static_cast<std::size_t>(copy.index) < storeBlocks.size();
        changed.stores = &storeBlocks;
        changed.from = static_cast<std::size_t>(copy.index);
        QHash<QString, NodeId> folders;
        for (const FileFacts& f : filesOf(s, snapshot)) {
            const auto found = livePaths.constFind(f.path);
            if (found != livePaths.constEnd()) {
                const FileFacts& l = **found;
                const bool sameFacts = l.size == f.size && l.timesKnown == f.timesKnown && l.modified == f.modified;
                if (sameFacts && sameContent(f, snapshot, l, live, changed)) continue;
            }
            appendFileRow(s.tree, folderOf(s.tree, folder, f.path, folders), f);
        }
        // What could not be read of the snapshot (its store's blocks among
        // it) is missing from its folder: the folder says so.
        if (const std::uint64_t lost = reader->unreadableSeen()) {
            s.tree.edit(folder).name += unreadableSectorsNote(lost);
            s.tree.notifyChanged(folder);
        }
    }
    s.tree.notifyChanged(branch);
    s.ui.setStatus(finished);
}
