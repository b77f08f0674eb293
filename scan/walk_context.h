#pragma once
// What a directory walk uses, and nothing more: the volume it reads, the
// task it runs under (stop, progress, event-loop turns), what the scan
// learnt beside the rows (parent maps, the record table, counts), and the
// tree, which it reads for a folder's path and its row-making sink fills.
// The session gives one (RecoverySession::walkContext); below the scan
// drivers nothing takes the session.

#include "core/task_context.h"
#include "scan/scan_state.h"
#include "tree/node_store.h"
#include "volume/cluster_bitmap.h"
#include "volume/volume.h"

struct WalkContext {
    const Volume& volume;
    TaskContext& task;
    ScanState& scan;
    NodeStore& tree;

    UserSeam& ui() const { return task.ui; }
    bool stopRequested() const { return task.stopRequested(); }
    // The volume's cluster bitmap, read in pieces as asked and kept with the
    // scan until the tree is reset.
    ClusterBitmap& clusterBitmap() const { return scan.clusterBitmap(volume); }
};
