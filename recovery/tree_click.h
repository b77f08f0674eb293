#pragma once
// A double click in the recovery tree: a folder row loads its children.
//
// The tree is built one level at a time. A folder row made by a listing
// carries the mark "N" until its children are loaded; the first double click
// loads them (ticked when the folder is ticked) and sets "Y", later ones
// change nothing. A volume row does nothing; a file row only becomes
// checkable again.

#include "scan/session.h"

void treeDoubleClicked(RecoverySession& s, NodeId row);

// A single click: a picture or text file row has its data written to the
// scratch file of its kind (at most a bounded amount) and the preview panel
// shows it; any other row closes the panel. Folder and volume rows have
// nothing to preview. The name and lower-case extension of the row are
// kept in the session for the panel (s.preview).
void treeClicked(RecoverySession& s, NodeId row);
