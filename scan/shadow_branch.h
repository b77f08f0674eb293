#pragma once
// "卷影副本中的文件": what only the shadow copies of a volume still hold.
//
// After the scan of a volume whose catalog names shadow copies, each
// snapshot's tree is walked and set against the live volume's: a file the
// live volume no longer has at that path, or has with other content, gets a
// row at its path under a folder named for its snapshot. Content is told by
// size and modification time first; when those agree, by the bytes
// themselves. The folder of each snapshot describes that snapshot's volume
// (VolumeSourceKind::ShadowCopy), so its rows are copied, previewed and
// measured from the snapshot like the rows of any volume.
//
// The volume's own files ($MFT and the others), $Extend and System Volume
// Information (the stores themselves) are left out: they change with every
// snapshot and are not what a person looks for.

#include "disk/disk_row.h"
#include "scan/session.h"

// Appends the branch for the volume of disk-list row `row`, scanned into the
// first top-level row of the tree; nothing when the volume has no shadow
// copies, or none holds a file the live volume lacks.
void addShadowCopyBranch(RecoverySession& s, const DiskRow& row);
