#pragma once
// The size of the ticked items: how many bytes a copy of them would write.
//
// The ticked items are met by the walk the copy goes by
// (recovery/ticked_walk.h): a fully ticked folder is measured from the MFT,
// recursively through its index, not from the rows shown under it (many of
// which may not be loaded yet); inside the two branches "删除过的文件" and
// "丢失路径的目录", which hold re-created paths rather than folders of the
// volume, the rows are walked. Every record met counts once, a directory's
// content once however often the directory is met. The walk runs the event
// loop as it goes and stops when StopFileSize has asked the work slot to
// stop the size; the total reached so far is then shown.

#include "scan/session.h"

#include <cstdint>

// The slot: measures the ticked items into `selectedBytes` and
// `selectedCount` and shows the result in the status text. Returns at once
// when the current ticks have been measured already (`selectedBytes` not 0).
// Asked for by a click it comes through the work door (scan/work_door.h);
// the copy measures inside its own run.
struct SizeOutcome {
    bool measured = false;  // false: nothing new to measure
    bool stopped = false;   // stopped before the end: the totals so far
    std::uint64_t bytes = 0;
    int count = 0;          // records measured
    QString status;         // the result text shown
};
SizeOutcome SelectedFileSize(RecoverySession& s);

// The slot of "终止计算文件大小".
void StopFileSize(RecoverySession& s);
