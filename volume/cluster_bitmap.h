#pragma once
// Which clusters of a volume are in use: the volume's $Bitmap (record 6's
// $DATA), one bit per cluster, bit set = in use.
//
// The bitmap of a large volume is large (128 MiB for 4 TB in 4 KiB clusters),
// so it is never read whole: pieces are read through the volume's reader as
// questions reach them and a bounded number of pieces is kept.

#include "volume/volume.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class ClusterBitmap {
public:
    // Reads record 6 of `volume` and where its $DATA lies. An unreadable
    // record or a resident or missing $DATA leaves the bitmap unusable
    // (usable() false): every question then has no answer.
    explicit ClusterBitmap(const Volume& volume);

    bool usable() const { return usable_; }
    // Clusters the bitmap has a bit for.
    std::uint64_t clusters() const { return bitmapBytes_ * 8; }

    // How many clusters of [lcn, lcn + count) are in use; clusters past the
    // bitmap's end count as in use (no file of this volume can lie there).
    // Nothing when the bitmap is unusable or a piece of it cannot be read.
    std::optional<std::uint64_t> inUse(std::uint64_t lcn, std::uint64_t count);

    // Bitmap bytes per piece read and kept, and how many pieces are kept.
    static constexpr std::uint64_t kPieceBytes = 64 * 1024;
    static constexpr std::size_t kKeptPieces = 64;

private:
    const std::vector<std::uint8_t>* piece(std::uint64_t index);
    bool readBytes(std::uint64_t offset, std::uint8_t* out, std::uint64_t count);

    SectorReader* reader_;
    std::int64_t sectorsPerCluster_ = 0;
    RunList runs_;  // of $Bitmap, counts in clusters
    std::uint64_t bitmapBytes_ = 0;
    bool usable_ = false;
    std::map<std::uint64_t, std::vector<std::uint8_t>> pieces_;
    std::vector<std::uint64_t> unreadablePieces_;
};
