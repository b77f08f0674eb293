#pragma once
// Deleted files and folders, and files whose folder is gone.
//
// The directory indexes no longer list a deleted file, but its MFT record
// usually survives with the in-use bit cleared. The detection reads every
// record of the MFT once into the session's RecordTable, then places each
// deleted record at its former path under "删除过的文件", re-creating the
// folders on the way, or under "丢失路径的目录" when the path cannot be
// followed up to the root. The scan driver runs the steps one after the
// other and then the recycle-bin repair (scan/path_repair.h).

#include "scan/session.h"

#include <QString>
#include <cstdint>

// Empties the table and the recycle lists, sizes the table for the
// volume's MFT map, and appends the two branch rows (describing `volume`),
// which become the rows of records 5 and 0.
void addDeletedBranches(RecoverySession& s, const Volume& volume);

// Pass 1: every record of every extent of the volume's MFT map, filed under
// its own number (once a scan: a walk that needed the parent map may have
// read them already). Both passes end early when the person stops the scan.
void readAllRecords(RecoverySession& s, const Volume& volume);

// Pass 2: places the deleted records and collects the recycle-bin files.
void placeDeletedRecords(RecoverySession& s);

// Appends a row of the two branches under `parent`: checkable, tri-state
// when it holds other rows, and, when it stands for a record, with the mark
// "Y" (its children are all there already, so a double click does not list
// it from the index).
NodeId appendBranchRow(NodeStore& tree, NodeId parent, TreeNode row, bool triState);
