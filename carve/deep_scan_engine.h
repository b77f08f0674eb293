#pragma once
// The deep scan's sweep with the formats it is given: deepScan passes every
// format there is; tests pass formats of their own to pin down the sweep
// and the fragment search without depending on one format's check.
//
// Bounds (each is what makes a bad candidate cost little; changing one
// changes what the scan finds, it is not a tidy-up):

#include "formats/format.h"
#include "carve/deep_scan.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace deepscan {

// No header is believed beyond this: a candidate's bytes end here even on a
// larger drive (FAT32's file-size limit; NTFS allows more, but a carved file
// of that size is far more likely a misread header than one file).
constexpr std::uint64_t kMaxFileBytes = std::uint64_t(4) << 30;
// A file is put together from at most this many pieces by checks from its
// first byte (a format that can be followed from kept places has no such
// limit: the work budget below bounds it).
constexpr int kMaxPieces = 64;
// A followed file's pieces: a camera's 4 MiB picture in single clusters.
// The search goes a level deeper for each piece, so this also bounds what
// it takes of a thread's stack (a few hundred bytes a level).
constexpr std::size_t kMaxFollowedPieces = 1024;
// A fragment's next piece is looked for this far after the piece ends: a
// file system that has to split a file puts the rest in the next free run
// it finds, which on a volume that was used for a while lies a few MiB on.
constexpr std::uint64_t kGapWindowBytes = std::uint64_t(16) << 20;
// Checks run for one candidate file in all, whatever its pieces: a file
// that cannot be put together costs at most this many checks of its bytes.
constexpr int kMaxChecksPerFile = 4096;
// The work of the fragment search, in candidate bytes checked (weighed by
// what a byte of the format's check costs, formats/format.h) or followed: a
// drive may be full of starts of files that cannot be put together, so the
// search as a whole gets a share of what the sweep has gone through, and a
// file no more than a fixed amount; a file whose share ran out is kept as
// partial (when asked) with that said, and counted. Checks from the first
// byte and followed files have a share each: the second kind costs a few
// KiB a place tried, the first the whole file so far.
constexpr std::uint64_t kBaseCheckWork = std::uint64_t(1024) << 20;
constexpr std::uint64_t kSweptBytesPerCheckWork = 2;
constexpr std::uint64_t kBaseFollowWork = std::uint64_t(4) << 20;
constexpr std::uint64_t kSweptBytesPerFollowWork = 8;
constexpr std::uint64_t kMaxWorkPerFile = std::uint64_t(512) << 20;
// Boundaries tried before a break a follower found: a decoder given other
// data notices it within a few KiB.
constexpr int kFollowBoundaries = 8;
// A followed file's next piece is looked for this far on: a place costs a
// look at its first bytes, most fail it, so the window can be wider than
// for checks from the first byte.
constexpr std::uint64_t kFollowGapBytes = std::uint64_t(64) << 20;
// A place is a followed file's next piece only when its data was judged
// and fits at least this well (the measure is the follower's,
// formats/follow.h): data that decodes, and even ends where the file
// should (the file's own pieces in another order), is not proof enough.
constexpr double kTrustedFit = 0.15;
// Places that fit weighed against each other before the best is followed
// on; one that fits this well is taken at once.
constexpr std::size_t kFitsWeighed = 32;
constexpr double kGoodFit = 0.08;
constexpr std::uint64_t kFollowProbeBytes = 4096;
// Places a piece may end at, tried for each break: from the last unit of
// structure that checked to the end of the one that failed.
constexpr int kMaxBoundaries = 64;

DeepScanOutcome deepScanWith(SectorReader& reader, TaskContext& task, const DeepScanArea& area,
                             const DeepScanOptions& options, const std::vector<formats::Format>& formats,
                             QVector<CarvedFile>& found);

}  // namespace deepscan
