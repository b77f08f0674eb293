#pragma once
// The deleted-file pass of a scan, for every way a volume's tree is made.

#include "scan/session.h"
#include "volume/volume.h"

// The deleted-file pass over a volume whose tree is listed: the two branch
// rows, every record read, the deleted ones placed at their former paths,
// then the recycle-bin files restored under their former names. Stopped
// (RecoverySession::stopRequested), it keeps the rows placed so far.
void detectDeletedFiles(RecoverySession& s, const Volume& volume);
