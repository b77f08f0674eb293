#include "volume/cluster_bitmap.h"

#include "ntfs/data_attribute.h"

#include <algorithm>
#include <bitset>

namespace {

// Record 6 is $Bitmap on every NTFS volume.
constexpr std::int64_t kBitmapRecord = 6;
// A bitmap larger than this belongs to no volume this program can read
// (2^40 clusters); a damaged size is not believed.
constexpr std::uint64_t kMaxBitmapBytes = (std::uint64_t(1) << 40) / 8;

int bitsSet(std::uint8_t byte) { return static_cast<int>(std::bitset<8>(byte).count()); }

}  // namespace

ClusterBitmap::ClusterBitmap(const Volume& volume)
    : reader_(&volume.reader()), sectorsPerCluster_(volume.sectorsPerCluster()) {
    MftRecord record;
    if (sectorsPerCluster_ <= 0 || !volume.readRecord(kBitmapRecord, record)) return;
    const FixedUpView view = FixedUpView::record(record.view());
    const ntfs::WalkResult data = ntfs::findDataForRunList(view);
    if (!data.found()) return;
    const ntfs::AttributeAt attribute{view, data.offset};
    if (attribute.isResident()) return;
    runs_ = volume.fileRuns(view);
    std::uint64_t allocated = 0;
    for (const DataRun& run : runs_)
        allocated += static_cast<std::uint64_t>(std::max<std::int64_t>(run.count, 0)) *
                     static_cast<std::uint64_t>(sectorsPerCluster_) * 512;
    bitmapBytes_ = std::min({attribute.realSize(), allocated, kMaxBitmapBytes});
    usable_ = bitmapBytes_ > 0;
}

// `count` bitmap bytes from byte `offset`, through the runs of $Bitmap.
bool ClusterBitmap::readBytes(std::uint64_t offset, std::uint8_t* out, std::uint64_t count) {
    const std::uint64_t clusterBytes = static_cast<std::uint64_t>(sectorsPerCluster_) * 512;
    std::uint64_t runStart = 0;  // bitmap byte the run starts at
    for (const DataRun& run : runs_) {
        if (count == 0) return true;
        const std::uint64_t runBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(run.count, 0)) * clusterBytes;
        if (offset < runStart + runBytes) {
            const std::uint64_t within = offset - runStart;
            const std::uint64_t take = std::min(count, runBytes - within);
            // A hole in the bitmap has no bits on the disk: nothing is in use there.
            if (run.sparse) {
                std::fill(out, out + take, 0);
            } else if (run.startSector < 0 ||
                       !reader_->read(static_cast<std::uint64_t>(run.startSector) * 512 + within, out,
                                      static_cast<std::size_t>(take))) {
                return false;
            }
            out += take;
            offset += take;
            count -= take;
        }
        runStart += runBytes;
    }
    return count == 0;
}

const std::vector<std::uint8_t>* ClusterBitmap::piece(std::uint64_t index) {
    const auto kept = pieces_.find(index);
    if (kept != pieces_.end()) return &kept->second;
    if (std::find(unreadablePieces_.begin(), unreadablePieces_.end(), index) != unreadablePieces_.end())
        return nullptr;
    const std::uint64_t offset = index * kPieceBytes;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(kPieceBytes, bitmapBytes_ - offset)));
    if (!readBytes(offset, bytes.data(), bytes.size())) {
        unreadablePieces_.push_back(index);
        return nullptr;
    }
    // Questions come in cluster order within a file but jump between files:
    // past the bound, the pieces kept so far go and reading starts afresh.
    if (pieces_.size() >= kKeptPieces) pieces_.clear();
    return &pieces_.emplace(index, std::move(bytes)).first->second;
}

std::optional<std::uint64_t> ClusterBitmap::inUse(std::uint64_t lcn, std::uint64_t count) {
    if (!usable_) return std::nullopt;
    const std::uint64_t total = clusters();
    std::uint64_t used = 0;
    if (lcn >= total) return count;
    if (count > total - lcn) {
        used += count - (total - lcn);
        count = total - lcn;
    }
    const std::uint64_t bitsPerPiece = kPieceBytes * 8;
    while (count > 0) {
        const std::vector<std::uint8_t>* bytes = piece(lcn / bitsPerPiece);
        if (!bytes) return std::nullopt;
        std::uint64_t bit = lcn % bitsPerPiece;
        const std::uint64_t end = std::min<std::uint64_t>(bit + count, bytes->size() * 8);
        const std::uint64_t taken = end - bit;
        // Single bits up to a byte boundary, whole bytes, then single bits.
        while (bit < end && bit % 8 != 0) {
            used += ((*bytes)[bit / 8] >> (bit % 8)) & 1;
            ++bit;
        }
        while (bit + 8 <= end) {
            used += static_cast<std::uint64_t>(bitsSet((*bytes)[bit / 8]));
            bit += 8;
        }
        while (bit < end) {
            used += ((*bytes)[bit / 8] >> (bit % 8)) & 1;
            ++bit;
        }
        lcn += taken;
        count -= taken;
    }
    return used;
}
