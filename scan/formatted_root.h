#pragma once
// The root directory of a volume's former file system, after it was
// formatted again.
//
// Formatting writes a new, small MFT over the start of the old one, but the
// records of the former MFT behind it usually survive. The MFT search has
// put that area into the volume's MFT map; every record there that lay
// directly in the root directory becomes a row under the volume row.

#include "scan/session.h"

// Lists every record of every extent of the volume's map whose $FILE_NAME names the
// root (record 5) as its parent: files with their sizes, directories in use
// with the mark "N" (loaded on double-click). Records that are not FILE
// records, have no $FILE_NAME or another parent are passed over.
// With `current` (the map of the MFT the volume has now), records that lie
// in it are passed over: they belong to the files written since.
void listFormattedRoot(RecoverySession& s, const Volume& volume, NodeId volumeRow, const RunList* current = nullptr);
