#pragma once
// The deep scan: files found by their content when no record is left.
//
// One sequential sweep over a stretch of the drive; a candidate may start
// at every step (a cluster of the volume, or a sector of a whole drive),
// and is taken only when its format's own check holds (formats/). Where a
// file's structure breaks at a cluster boundary, the clusters that follow
// are tried for the one its data goes on in.

#include "core/task_context.h"
#include "disk/sector_reader.h"
#include "carve/carved_file.h"

#include <QSet>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>

// Where to look.
struct DeepScanArea {
    std::int64_t firstSector = 0;  // absolute, inclusive
    std::int64_t endSector = 0;    // absolute, exclusive
    // Candidates start every `stepSectors` sectors from `firstSector`: a
    // volume's cluster, or 1 for a whole drive.
    std::int64_t stepSectors = 1;
    // Clusters already claimed (files the tree lists, clusters in use when
    // only free ones are searched): true for a sector no candidate may start
    // in or take. Empty: none.
    std::function<bool(std::int64_t sector)> claimed;
};

struct DeepScanOptions {
    QSet<QString> types;       // format types or extensions to take; empty: all
    bool keepPartial = false;  // also files whose check failed, marked partial
};

struct DeepScanOutcome {
    int found = 0;
    int fragmented = 0;  // of them, put together from more than one piece
    // Files whose fragment search ran out of its share of work before they
    // were put together (kept as partial files when those were asked for).
    int unfinished = 0;
    bool stopped = false;
    std::uint64_t unreadableSectors = 0;
};

// Sweeps the area and appends every file found to `found`, in drive order.
// Stopped, it keeps what it found so far.
DeepScanOutcome deepScan(SectorReader& reader, TaskContext& task, const DeepScanArea& area,
                         const DeepScanOptions& options, QVector<CarvedFile>& found);
