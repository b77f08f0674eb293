#pragma once
// The recovery tree as text, and loading every folder of it: what the
// command-line companion prints, and what tests compare with a volume's
// known contents.

#include "scan/session.h"
#include "tree/tree_filter.h"

#include <QString>
#include <QStringList>
#include <functional>

// One line per row in tree order, fields separated by tabs: the path (the
// names from the top-level row down, joined with "/"), the record number,
// the size text, the mark, the creation date, the last-access time and a
// deleted file's state (empty for other rows).
QStringList treeLines(const RecoverySession& s);
// The same lines handed to `line` one by one, so that a tree of millions of
// rows is never held as text all at once; with `shown`, only the rows a
// filter shows.
void forEachTreeLine(const RecoverySession& s, const std::function<void(const QString& line)>& line,
                     const VisibleRows* shown = nullptr);

// Loads every folder whose mark is "N" as a double click on it would,
// also the folders that appear while loading, until none is left.
void expandAllFolders(RecoverySession& s);

// The same before a search, which has to look into every folder: once the
// listing takes longer than `quietMs` the scan progress dialog shows, with
// the records read so far under its bar, and its "取消" stops it (the
// folders listed so far stay, and the search looks only there). False when
// stopped.
constexpr qint64 kQuietListingMs = 400;
bool listFoldersForSearch(RecoverySession& s, qint64 quietMs = kQuietListingMs);
