#pragma once
// The deep scan of one disk-list row ("按文件内容深度扫描"): from the person's
// choice of a row to the branch "按内容找到的文件" in the recovery tree.
//
// A volume row whose NTFS boot sector reads is swept cluster by cluster over
// the volume; when its $Bitmap can be read (through the MFT's record 0, or
// the copy of record 0 in $MFTMirr when the MFT's own is damaged) only the
// free clusters are searched, unless every cluster is asked for. A FAT or
// exFAT volume is swept cluster by cluster over its data area, its free
// clusters from its table or bitmap. A volume without a readable boot
// sector, and a physical drive, are swept sector by sector over the whole row.
//
// The branch goes below the row the tree already shows for that volume (a
// scanned volume row), or below a top-level row of its own for the row that
// was deep-scanned (a physical drive, or a volume the tree does not show).
// The tree of another drive, or a branch from an earlier deep scan of the
// same row, is replaced.

#include "disk/platform.h"
#include "scan/session.h"

#include <QSet>
#include <QString>
#include <cstdint>

struct DeepScanRowOptions {
    bool allClusters = false;  // also search the clusters the volume's bitmap says are in use
    bool keepPartial = false;  // also keep finds whose structure did not check whole
    QSet<QString> types;       // format types or extensions to take; empty: all
};

struct DeepScanRowOutcome {
    bool noRowChosen = false;  // only the hint box was shown
    int diskNumber = -1;
    bool driveOpened = false;
    platform::OpenError openError = platform::OpenError::None;
    // How the row was swept: a volume's clusters (their size in sectors),
    // or every sector (1); whether clusters in use were left out.
    bool volumeClusters = false;
    std::int64_t stepSectors = 1;
    bool onlyFreeClusters = false;
    int found = 0;
    int fragmented = 0;          // of them, put together from more than one piece
    int unfinished = 0;          // files in pieces whose search ran out of its share of work
    bool partialKept = false;    // such files (and broken ones) are listed, marked partial
    bool stopped = false;        // "取消" or a signal ended it: the branch holds what was found so far
    std::uint64_t unreadableSectors = 0;
    NodeId holder = kNoNode;     // the row the branch is below
    NodeId branch = kNoNode;     // the branch, kNoNode when nothing was found
    QString problem;             // why nothing is shown, in the window's words
    QString status;              // the status text at the end
};

// Deep-scans disk-list row `row` (-1: no row chosen, which only shows the
// hint box).
DeepScanRowOutcome deepScanDiskRow(RecoverySession& s, int row, const DeepScanRowOptions& options);

// The name of the top-level row a physical drive's finds go below: "物理盘0".
QString physicalDriveRowName(int diskNumber);
