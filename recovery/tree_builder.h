#pragma once
// The directory tree of a volume, one level or all of it, as rows of the
// recovery tree.
//
// One recursive worker serves three uses. With no mode flag raised it
// creates rows; with `copyMode` or `clickMode` raised it hands files to the
// data extraction instead (the copy and the preview) and creates no rows.
// Rows are made cheaply: only the cells a row shows get an item, the icons
// come from the seam's per-type cache and the event loop is let run at most
// every few milliseconds.

#include "scan/session.h"

#include <QString>
#include <cstdint>

// Lists the record's children under `item` (the record's own row with
// `inPlace`, the volume row for record 5, otherwise the parent's row, under
// which the record first gets a row of its own). Nested directories are
// listed at once only with `expandAll`. Unreadable records, missing
// attributes and damaged index blocks end the work on that record silently.
// A directory that is already on the path being walked is not entered again;
// `depth` above 200 ends the walk in any case.
void buildRecordTree(RecoverySession& s, NodeId item, std::int64_t partitionStart,
                     std::int64_t mftStart, std::int64_t recordNumber, int sectorsPerCluster,
                     int expandAll, int inPlace, const QString& targetPath, int depth);

// One child row under `item`: a file with its size and times, or a folder
// with its times and the mark "N" (children not loaded yet).
void addEntryRow(RecoverySession& s, NodeId item, std::int64_t partitionStart,
                 std::int64_t mftStart, std::int64_t recordNumber, int sectorsPerCluster,
                 int expandAll, int inPlace, const QString& targetPath);

// ---- Shared by the listings (tree builder, attribute lists, formatted root)

// Appends an entry row (a file, or a folder when its kind is Directory)
// under `parent`, checkable, folders also tri-state, and returns it (kNoNode
// without a parent); with `checkNewRows` raised the new row comes out ticked.
NodeId appendEntryRow(RecoverySession& s, NodeId parent, TreeNode row);

// A listed file: a new file row named `name` under `item`, or, for an
// in-place load of the file's own row, that row made checkable.
void fileRowFor(RecoverySession& s, NodeId item, std::int64_t recordNumber, const QString& name,
                int inPlace);

// The row a directory's children are listed under: `item` itself for the
// root or an in-place load, a new folder row named `name` otherwise, none in
// copy mode (which lists into folders on disk). False when the directory is
// not to be listed: no item to hang a row on, or it is already on the path
// being walked (a damaged index pointing back up).
bool directoryRowFor(RecoverySession& s, NodeId item, std::int64_t recordNumber, const QString& name,
                     int inPlace, NodeId* directoryItem);

// Counts one listed record for the scan progress and lets the event loop run
// when the last run is a few milliseconds ago.
void noteRecordListed(RecoverySession& s);

// The name a recycled file had before it went to the recycle bin, from its
// "$I" companion; empty when there is none. `name` is the "$R" name, `flags`
// the record flags (in-use records look the companion up in `parentRecord`'s
// index, deleted ones among the companions the deleted-file pass found).
QString formerRecycledName(RecoverySession& s, const QString& name, int flags, std::int64_t parentRecord,
                           std::int64_t partitionStart, int sectorsPerCluster);

// Makes a volume or folder row checkable and tri-state (the root of a
// volume listed into its volume row, a folder listed in place).
void makeFolderCheckable(RecoverySession& s, NodeId row);

struct NameFacts;
// The times a row shows, from its $FILE_NAME (none when there was none).
void setRowTimes(TreeNode& row, const NameFacts& facts);
// The size a file row shows: none for an empty file.
void setRowSize(TreeNode& row, std::uint64_t size);
