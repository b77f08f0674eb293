#pragma once
// The rows of the files a deep scan found: a branch "按内容找到的文件" below
// the row that was scanned, a folder per type ("JPEG", "PNG", ...) and a file
// row per find, named CarvedFile::name() and showing its size. A file row
// carries the flag Carved and holds the find's index in
// ScanState::carvedFiles as its record, so that the walks of the ticked
// items, the preview and the search reach its bytes through the find.

#include "carve/carved_file.h"
#include "scan/scan_state.h"
#include "tree/node_store.h"

#include <QString>
#include <QVector>

// Appends the branch with the finds `files[first..]` below `holder` and
// returns the branch row (kNoNode when there are none). Below a ticked row
// they come out ticked.
NodeId appendCarvedBranch(NodeStore& tree, NodeId holder, const QVector<CarvedFile>& files, int first);

// The find a row stands for; nullptr for any other row (or an index the
// list does not hold).
const CarvedFile* carvedFileOfRow(const NodeStore& tree, const ScanState& scan, NodeId row);

// What the state column shows for a find: where it starts, in how many
// pieces, and whether its structure checked whole.
QString carvedRowNote(const CarvedFile& file);

// "偏移 1048576，2段：1048576+8192、1073741824+4000": its pieces, for the report.
QString carvedPiecesText(const CarvedFile& file);
