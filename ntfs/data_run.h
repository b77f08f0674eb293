#pragma once
#include <QVector>
#include <cstdint>

// One extent: absolute start sector on the physical drive and a length whose
// unit depends on the list holding it (the volume's records in an MFT map,
// clusters in a file's run list). A sparse run has no sectors on the disk:
// it stands for `count` clusters of zeros.
struct DataRun {
    std::int64_t startSector = 0;
    std::int64_t count = 0;
    bool sparse = false;

    bool operator==(const DataRun& o) const {
        return startSector == o.startSector && count == o.count && sparse == o.sparse;
    }
};

using RunList = QVector<DataRun>;

// The MFT map of one volume row, kept so that work on that row can restore it.
struct VolumeMap {
    std::int64_t partitionStart = 0;
    std::int64_t sectorsPerCluster = 0;
    RunList runs;
    int recordSize = 1024;  // bytes of each record `runs` counts
    // A partition whose boot sector was found but whose MFT map is lost
    // (runs empty): the sectors its records are to be looked for in.
    std::int64_t sectors = 0;
};

// Total of the counts of a list (records for an MFT map).
inline std::int64_t totalCount(const RunList& runs) {
    std::int64_t total = 0;
    for (const auto& r : runs) total += r.count;
    return total;
}
