#pragma once
// A double click in the recovery tree: a folder row loads its children.
//
// The tree is built one level at a time. A folder row made by a listing
// carries the mark "N" until its children are loaded; the first double click
// loads them (ticked when the folder is ticked) and sets "Y", later ones
// change nothing. A volume row does nothing; a file row only becomes
// checkable again.

#include "scan/session.h"

#include <QModelIndex>

void treeDoubleClicked(RecoverySession& s, const QModelIndex& index);
