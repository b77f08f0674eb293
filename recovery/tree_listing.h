#pragma once
// The recovery tree as text, and loading every folder of it: what the
// command-line companion prints, and what tests compare with a volume's
// known contents.

#include "scan/session.h"

#include <QString>
#include <QStringList>
#include <functional>

// One line per row in tree order, fields separated by tabs: the path (the
// names from the top-level row down, joined with "/"), the record number,
// the size text, the mark, the creation date and the last-access time.
QStringList treeLines(const RecoverySession& s);
// The same lines handed to `line` one by one, so that a tree of millions of
// rows is never held as text all at once.
void forEachTreeLine(const RecoverySession& s, const std::function<void(const QString& line)>& line);

// Loads every folder whose mark is "N" as a double click on it would,
// also the folders that appear while loading, until none is left.
void expandAllFolders(RecoverySession& s);
