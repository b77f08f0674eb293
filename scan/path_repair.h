#pragma once
// Recycled files back at their former paths, under their former names.
//
// The recycle bin keeps a recycled file as two: a data file named "$R…"
// holding the contents and a companion "$I…" (the same characters after the
// prefix) holding the path the file had. The deleted-file detection collects
// both kinds (recycleDataRecords, recycleInfoRecords); this pairs them and
// adds each data file under "删除过的文件" at its former path, reusing the
// folder rows already there by name.

#include "scan/session.h"

#include <cstdint>

// Runs once, at the end of the deleted-file detection, over its volume.
void repairPathsAndNames(RecoverySession& s, const Volume& volume);
