#pragma once
// One walk over the ticked items of the recovery tree, for everything done
// with a selection: the copy writes what it meets, the size measurement
// counts it. The walk decides what stands for what; its sink says what is
// done with each.
//
// The walk goes from the ticked volume rows down. A partly ticked folder is
// gone through row by row. A fully ticked folder is taken whole from the
// volume, with what it holds that has no row yet, through DirectoryWalk and
// the sink's WalkSink; so is a ticked file row. Inside the two branches
// "删除过的文件" and "丢失路径的目录", whose folders are re-created paths,
// folders are gone through row by row, except a folder without rows that
// stands for a directory record (a recycled folder under its former path),
// which is taken from that record, or its content would be lost. A folder
// whose record cannot be read is gone through row by row as well. The
// branch "按内容找到的文件" and its type folders are gone through row by row,
// and so are the folders of FAT and exFAT volumes (one not opened yet is
// listed first, its rows ticked as it is).
// A ticked file row goes to the sink with the reader of its content
// (recovery/row_content.h), whatever kind of row it is.

#include "recovery/row_content.h"
#include "scan/session.h"

#include <QString>
#include <cstdint>

// What is done with the ticked items. A place is the folder a copy writes
// into; the size measurement has none.
class TickedSink {
public:
    virtual ~TickedSink() = default;
    // False once the work is to end (stopped by the person).
    virtual bool goesOn() const = 0;
    // A ticked volume row: the place its items go into. `whole`: the volume
    // is ticked whole (its NTFS root stands for all of it).
    virtual QString volumePlace(NodeId row, const Volume& volume, bool whole) = 0;
    // A folder gone through row by row: the place its rows go into.
    virtual QString folderPlace(NodeId row, const QString& parent) = 0;
    // ... and once its rows are done.
    virtual void folderDone(const Volume& /*volume*/, NodeId /*row*/, const QString& /*place*/) {}
    // A folder ticked whole: the walk of its record `record` into `place`,
    // each file with its named streams.
    virtual void wholeRecord(const Volume& volume, std::int64_t record, const QString& place) = 0;
    // A ticked file row of `volume` and the reader of its content; null when
    // no reader reaches it (no record, or a volume that is not NTFS).
    virtual void fileRow(const Volume& volume, NodeId row, const RowContent* content, const QString& place) = 0;
};

// Walks the ticked items of every volume row, in the tree's order.
void walkTickedItems(RecoverySession& s, TickedSink& sink);

// Ticked, or a folder with something ticked below it.
inline bool anythingTicked(Qt::CheckState state) { return state == Qt::PartiallyChecked || state == Qt::Checked; }
