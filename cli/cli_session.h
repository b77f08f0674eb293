#pragma once
// Steps the commands that work on a scanned tree share: the scan of a
// disk-list row as a double click on it would do, and ticking rows by path.

#include "cli/command.h"
#include "scan/disk_refresh.h"
#include "tree/tree_filter.h"

#include <QString>
#include <QStringList>

// Refreshes the disk list and names on standard error every drive that
// could not be opened, with its path and the reason. Returns the number of
// those drives named in QUORVANE_DISKS: asked for by name, their absence
// is an error (it also moves the rows of the drives after them). `outcome`,
// when given, gets the refresh's outcome.
int refreshDiskListForCli(CliContext& context, RefreshOutcome* outcome = nullptr);

// Refreshes the disk list and checks `rowArgument` against it: `row` gets
// the row. Returns 0, or the exit status after printing the reason (not a
// number: kCliUsage; a drive of QUORVANE_DISKS that cannot be opened, no
// such row: kCliError). "R:N" names the N-th row (from 1) that the search
// of physical-drive row R adds to the list (a BitLocker volume it found):
// the search runs first, as the scan of R would run it.
int diskRowForCli(CliContext& context, const QString& rowArgument, int& row);

// Refreshes the disk list and scans `rowArgument`. Returns 0, or the exit
// status after printing the reason (bad row, unopenable drive). A scan that
// shows nothing puts why in `problem` (when given) and fails with it
// (kCliNothingFound) when not. A scan stopped by a signal returns
// kCliCancelled, unless `stopped` is given: it is then set and the tree
// found so far is the caller's.
int scanRowForCli(CliContext& context, const QString& rowArgument, QString* problem = nullptr,
                  bool* stopped = nullptr);

// Ticks the rows at `paths` ("top-level row/folder/.../name", as `scan`
// prints them; every row of that path when names repeat) with everything
// below them, loading folders on the way as a double click would. Without
// paths every top-level row is ticked. With `shown` (a filter's rows) only
// the matching files at or below those rows are ticked. Returns the first
// path that names no row, or an empty text.
QString tickPaths(CliContext& context, const QStringList& paths, const VisibleRows* shown = nullptr);

// Makes the destination folder `given` (and the folders above it) and
// returns its absolute path in `folder`; 0, or the exit status of the
// failure, named on standard error.
int destinationFolderForCli(const QString& given, QString& folder);

// Copies the ticked rows into `destination` as the copy action would and
// prints one line per file written (its path in DEST, its bytes); files that
// did not come out whole go to standard error. Returns the exit status: 0,
// 2 when some files are not whole, 3 when nothing was written, 4 stopped.
int copyTickedForCli(CliContext& context, const QString& destination);
