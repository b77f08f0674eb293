#include "disk/sector_reader.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::size_t kWindowCount = 8;
constexpr std::size_t kMinReadAhead = 16 * 1024;
constexpr std::size_t kMaxReadAhead = 1024 * 1024;
constexpr std::uint64_t kAlign = 512;
constexpr std::uint64_t kSequentialGap = 4096;
}  // namespace

void SectorReader::setDriveHandle(Source source) {
    source_ = std::move(source);
    dropCache();
}

void SectorReader::dropCache() {
    windows_.clear();
    lastStart_ = lastEnd_ = UINT64_MAX;
    readAhead_ = 0;
}

bool SectorReader::readUncached(std::uint64_t offset, void* buffer, std::size_t count) {
    if (!source_ || count == 0) return false;
    std::vector<std::uint8_t> tmp(count);
    if (!source_->readAt(offset, tmp.data(), count)) return false;
    bytesFetched_ += count;
    std::memcpy(buffer, tmp.data(), count);
    return true;
}

SectorReader::Window* SectorReader::findWindow(std::uint64_t offset, std::size_t count) {
    for (auto& w : windows_)
        if (offset >= w.offset && offset - w.offset <= w.bytes.size() &&
            count <= w.bytes.size() - (offset - w.offset))
            return &w;
    return nullptr;
}

SectorReader::Window& SectorReader::freeWindow() {
    if (windows_.size() < kWindowCount) {
        windows_.emplace_back();
        return windows_.back();
    }
    return *std::min_element(windows_.begin(), windows_.end(),
                             [](const Window& a, const Window& b) { return a.lastUse < b.lastUse; });
}

bool SectorReader::read(std::uint64_t offset, void* buffer, std::size_t count) {
    if (!source_ || count == 0) return false;
    if (offset > UINT64_MAX - count) return false;
    bool ok;
    if (Window* w = findWindow(offset, count)) {
        w->lastUse = ++clock_;
        std::memcpy(buffer, w->bytes.data() + (offset - w->offset), count);
        ok = true;
    } else {
        ok = fetchAndServe(offset, buffer, count);
    }
    lastStart_ = offset;
    lastEnd_ = offset + count;
    return ok;
}

bool SectorReader::fetchAndServe(std::uint64_t offset, void* buffer, std::size_t count) {
    const std::uint64_t end = offset + count;
    // A read that starts where the last one ended (or a little after it) is
    // forward; one that ends where the last one started is backward.
    const bool haveLast = lastStart_ != UINT64_MAX;
    const bool forward = haveLast && offset >= lastStart_ && offset <= lastEnd_ + kSequentialGap;
    const bool backward = haveLast && !forward && end <= lastStart_ && lastStart_ - end <= kSequentialGap;
    // Sequential walks grow the read-ahead; anything else reads just what was asked.
    if (forward || backward)
        readAhead_ = readAhead_ == 0 ? kMinReadAhead : std::min(readAhead_ * 2, kMaxReadAhead);
    else
        readAhead_ = 0;

    std::uint64_t from = offset;
    std::uint64_t to = end;
    if (readAhead_ > count) {
        if (backward) {
            from = end > readAhead_ ? end - readAhead_ : 0;
            from -= from % kAlign;
        } else {
            to = offset + readAhead_;
        }
        const std::uint64_t size = source_->sizeBytes();
        if (size >= end) to = std::min(to, size);
    }

    Window& w = freeWindow();
    w.offset = from;
    w.bytes.resize(static_cast<std::size_t>(to - from));
    w.lastUse = ++clock_;
    if (source_->readAt(from, w.bytes.data(), w.bytes.size())) {
        bytesFetched_ += w.bytes.size();
        std::memcpy(buffer, w.bytes.data() + (offset - from), count);
        return true;
    }
    // The read-ahead may have run past the end of the drive: try just the request.
    w.bytes.clear();
    readAhead_ = 0;
    if (from == offset && to == end) return false;
    return readUncached(offset, buffer, count);
}

std::int64_t physicalDiskSectors(int driveNumber) {
    auto source = platform::openDrive(driveNumber);
    if (!source) return 0;
    const auto g = platform::geometryOf(*source);
    return g.cylinders * static_cast<std::int64_t>(g.tracksPerCylinder) * g.sectorsPerTrack;
}
