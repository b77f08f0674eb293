#pragma once
// The row of a volume whose MFT map was made again from the records found
// where they lie (volume/mft_rebuild.h), for a listed volume and for a
// partition the lost-partition search found alike.

#include "scan/session.h"
#include "volume/mft_rebuild.h"
#include "volume/volume.h"

// Describes `row` as rebuilt (its mark 修, the geometry, the map) and lists
// its root under it (by its children's parent references when record 5 is
// lost). Returns the volume, for the deleted-file pass that follows.
Volume listRebuiltVolume(RecoverySession& s, NodeId row, const VolumeGeometry& geometry, const ScatteredMft& mft);
