#pragma once
// The deep scan's sweep with the formats it is given: deepScan passes every
// format there is; tests pass formats of their own to pin down the sweep
// and the fragment search without depending on one format's check.
//
// Bounds (each is what makes a bad candidate cost little; changing one
// changes what the scan finds, it is not a tidy-up):

#include "formats/format.h"
#include "carve/deep_scan.h"

#include <cstdint>
#include <vector>

namespace deepscan {

// No header is believed beyond this: a candidate's bytes end here even on a
// larger drive (FAT32's file-size limit; NTFS allows more, but a carved file
// of that size is far more likely a misread header than one file).
constexpr std::uint64_t kMaxFileBytes = std::uint64_t(4) << 30;
// A file is put together from at most this many pieces: beyond that the
// combinations explode and the pieces' order can no longer be taken as the
// drive's order.
constexpr int kMaxPieces = 8;
// A fragment's next piece is looked for this far after the piece ends: a
// file system that has to split a file puts the rest in the next free run
// it finds, which on a volume that was used for a while lies a few MiB on.
constexpr std::uint64_t kGapWindowBytes = std::uint64_t(16) << 20;
// Checks run for one candidate file in all, whatever its pieces: a file
// that cannot be put together costs at most this many checks of its bytes.
constexpr int kMaxChecksPerFile = 4096;
// Places a piece may end at, tried for each break: from the last unit of
// structure that checked to the end of the one that failed.
constexpr int kMaxBoundaries = 64;

DeepScanOutcome deepScanWith(SectorReader& reader, TaskContext& task, const DeepScanArea& area,
                             const DeepScanOptions& options, const std::vector<formats::Format>& formats,
                             QVector<CarvedFile>& found);

}  // namespace deepscan
