#pragma once
// An MFT map made again from the FILE records found where they lie, for a
// volume whose own map is lost: record 0 and its copy in $MFTMirr
// overwritten (a partitioning tool, a dd to the wrong disk, the first
// megabytes a failing drive or ransomware took).
//
// Every record names itself (0x2C), so the records found in one sweep over
// the volume say which number lies where; numbers found nowhere become gaps
// of the map, which read as records that are not there. The map then serves
// the whole scan as any MFT map does: the root listed by its children's
// parent references when record 5 is lost, folders by their indexes,
// attribute lists followed to the extension records that survive.
//
// Without a boot sector the volume's cluster size and start are inferred
// from what the records say lies where: a directory's $INDEX_ALLOCATION
// names the clusters of its INDX blocks, and every INDX block names its
// directory (the parent reference of its entries) and its own place in the
// index; the geometry that puts the most blocks where their directories
// say they are is the volume's.

#include "core/task_context.h"
#include "disk/sector_reader.h"
#include "disk/sector_sweep.h"
#include "ntfs/data_run.h"

#include <cstdint>
#include <optional>
#include <vector>

// An INDX block seen in the sweep: where it lies, which directory its
// entries belong to, and its place in that directory's index.
struct IndexBlockSeen {
    std::int64_t sector = 0;
    std::uint32_t directory = 0;
    std::uint64_t vcn = 0;
};

struct ScatteredMft {
    RunList map;               // counts in records of recordSize bytes; gaps start at kUnlocatedSector
    int recordSize = 1024;     // the size most records found give themselves
    std::int64_t records = 0;  // distinct record numbers found
    std::int64_t damaged = 0;  // of them, kept only in a damaged state (BAAD, or torn)
    std::vector<IndexBlockSeen> indexBlocks;  // up to kMaxIndexBlocksSeen, for the geometry
    SweepEnd end = SweepEnd::Done;

    static constexpr std::size_t kMaxIndexBlocksSeen = 1 << 16;
};

// Sweeps sectors [first, end) (progress on the scan bar) for FILE and BAAD
// records and INDX blocks, keeps for each record number its latest state
// (supersedes() in record_finder.h) and makes the map of where they lie.
ScatteredMft rebuildMftFromScatteredRecords(SectorReader& reader, TaskContext& task, std::int64_t first,
                                            std::int64_t end);

struct VolumeGeometry {
    std::int64_t partitionStart = 0;
    int sectorsPerCluster = 0;
    int votes = 0;  // INDX blocks that lie where this geometry puts them
};

// The cluster size (512 bytes to 64 KiB) and volume start that put the most
// INDX blocks seen where the $INDEX_ALLOCATION of their directory's record
// (read through `mft.map`) says they are; nothing without such evidence.
// Starts below `lowest` are not considered.
std::optional<VolumeGeometry> inferGeometry(SectorReader& reader, const ScatteredMft& mft, std::int64_t lowest);

// Without INDX blocks to go by (a small volume keeps its folders' indexes in
// their records, and the root's record may be the one lost), for a volume
// known to start at `start` and end before `end`: the cluster sizes at which
// every run the records name fits in the volume, and of those the one that
// puts the most files' first clusters on bytes a file format begins with
// (formats/); without such files 4 KiB when it fits (Windows' own choice
// for all but the largest volumes), else the largest that fits.
VolumeGeometry inferClusterSize(SectorReader& reader, TaskContext& task, const ScatteredMft& mft, std::int64_t start,
                                std::int64_t end);
