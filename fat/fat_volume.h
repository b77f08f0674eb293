#pragma once
// One FAT12/16/32 or exFAT volume on the drive: its layout, its allocation
// table (and exFAT's bitmap), its directories read whole, and where a
// file's bytes lie — live by its chain, deleted by what the volume still
// leaves of it.
//
// Deleting a FAT file frees its chain: only its first cluster and its size
// survive in the entry. Its bytes are then taken from the first cluster on,
// over the clusters nothing owns now (a file written since, or the table,
// owns the others) and that no other deleted file claims, until the size is
// reached: the clusters a file gets are the free ones in order, so a file
// written in pieces around other files comes back whole, where a plain run
// of clusters would take the other files' bytes. The claims are settled for
// all deleted files of the volume at once (resolveDeleted): every first
// cluster is its file's; a file whose plain run holds nobody else's cluster
// takes it; the others then take, in the order of their first clusters, the
// next clusters nobody has. An exFAT file without a chain is its run of
// clusters.
//
// Every walk is bounded: a directory is at most kMaxFatDirectoryBytes
// (FAT's 65536 entries) or kMaxExfatDirectoryBytes long, a chain no longer
// than the volume has clusters and never round a loop.

#include "disk/sector_reader.h"
#include "fat/fat_directory.h"
#include "fat/fat_layout.h"
#include "fat/fat_table.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace fat {

constexpr std::uint64_t kMaxFatDirectoryBytes = 65536ull * 32;
constexpr std::uint64_t kMaxExfatDirectoryBytes = 64ull << 20;
// A deleted FAT folder has no size: its clusters are read while its entries
// go on, at most this many.
constexpr std::uint32_t kMaxDeletedFolderClusters = 64;
// Clusters owned by others a deleted file's search steps over before it
// gives up on the rest.
constexpr std::uint64_t kMaxSkippedClusters = 1u << 20;

// A directory's bytes and where they lie.
struct Directory {
    std::vector<std::uint8_t> bytes;
    std::vector<ClusterRun> runs;    // empty for FAT12/16's fixed root
    std::uint64_t fixedOffset = 0;   // the fixed root's first byte in the volume
    ByteView view() const { return ByteView(bytes.data(), bytes.size()); }
};

// Where a file's bytes are and how much of that is in use by others now.
struct FilePlace {
    std::vector<ClusterRun> runs;
    std::uint64_t clustersNeeded = 0;   // its size in clusters
    // Deleted files: of the clusters right from its first one on (as many
    // as it needs), how many are in use now.
    std::uint64_t takenSince = 0;
    bool firstTaken = false;            // its first cluster is in use now
    bool skippedInUse = false;          // clusters in use now were stepped over
};

// A deleted file met in a directory, with where its bytes were found.
struct DeletedFile {
    DirEntry entry;
    std::uint64_t offset = 0;  // its entry's volume byte
    FilePlace place;
};

class FatVolume {
public:
    // The volume whose boot sector is at `startSector` of the reader's drive:
    // null when the boot sector is none (`problem` says why, in the window's words).
    // `bootSector` (absolute; -1: the volume's first) is the boot sector
    // read: a copy of it (FAT32's 6 sectors in, exFAT's 12) when the first
    // one is gone.
    static std::shared_ptr<FatVolume> open(SectorReader& reader, std::int64_t startSector, QString* problem = nullptr,
                                           std::int64_t bootSector = -1);

    const FatLayout& layout() const { return layout_; }
    const FatTable& table() const { return table_; }
    std::int64_t startSector() const { return start_; }
    std::uint64_t startByte() const { return static_cast<std::uint64_t>(start_) * 512; }

    Directory root() const;
    // The directory an entry names (a folder, live or deleted).
    Directory directory(const DirEntry& folder) const;
    // The volume byte of `position` of `dir`.
    std::uint64_t offsetOf(const Directory& dir, std::uint64_t position) const;

    // Where the bytes of the file `entry` names lie; a deleted one whose
    // entry lies at volume byte `offset` as resolveDeleted() found.
    FilePlace place(const DirEntry& entry, std::uint64_t offset = UINT64_MAX) const;
    // Settles the clusters of every deleted file of the volume (and of the
    // deleted folders, whose clusters `folders` holds) against each other,
    // into each file's place; kept for later reads of the same entries.
    void resolveDeleted(std::vector<DeletedFile>& files, const std::vector<ClusterRun>& folders);
    // The entry holding a file's first cluster and size at volume byte
    // `offset` (DirEntry::position made absolute); false when it is none.
    bool entryAt(std::uint64_t offset, DirEntry& out) const;

    // The bytes of `runs`, at most `limit` of them.
    std::vector<std::uint8_t> readRuns(const std::vector<ClusterRun>& runs, std::uint64_t limit) const;

private:
    FatVolume(SectorReader& reader, std::int64_t start, const FatLayout& layout)
        : reader_(reader), start_(start), layout_(layout) {}
    std::vector<ClusterRun> freeClustersFrom(std::uint32_t first, std::uint64_t count,
                                             const std::vector<bool>* claimed = nullptr,
                                             bool* skippedInUse = nullptr,
                                             const std::vector<bool>* reserved = nullptr) const;
    void judge(const DirEntry& entry, FilePlace& p) const;
    std::vector<ClusterRun> contiguous(std::uint32_t first, std::uint64_t count) const;
    std::uint64_t clustersFor(std::uint64_t bytes) const;

    SectorReader& reader_;
    std::int64_t start_;
    FatLayout layout_;
    FatTable table_;
    std::unordered_map<std::uint64_t, FilePlace> resolved_;
};

}  // namespace fat
