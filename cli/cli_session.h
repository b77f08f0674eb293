#pragma once
// Steps the commands that work on a scanned tree share: the scan of a
// disk-list row as a double click on it would do, and ticking rows by path.

#include "cli/command.h"
#include "tree/tree_filter.h"

#include <QString>
#include <QStringList>

// Refreshes the disk list and scans `rowArgument`. Returns 0, or the exit
// status after printing the reason (bad row, unopenable drive). A scan that
// shows nothing puts why in `problem` (when given) and fails with it
// (kCliNothingFound) when not.
int scanRowForCli(CliContext& context, const QString& rowArgument, QString* problem = nullptr);

// Ticks the rows at `paths` ("top-level row/folder/.../name", as `scan`
// prints them; every row of that path when names repeat) with everything
// below them, loading folders on the way as a double click would. Without
// paths every top-level row is ticked. With `shown` (a filter's rows) only
// the matching files at or below those rows are ticked. Returns the first
// path that names no row, or an empty text.
QString tickPaths(CliContext& context, const QStringList& paths, const VisibleRows* shown = nullptr);
