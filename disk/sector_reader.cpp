#include "disk/sector_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {
constexpr std::size_t kWindowCount = 8;
constexpr std::size_t kMinReadAhead = 16 * 1024;
constexpr std::size_t kMaxReadAhead = 1024 * 1024;
constexpr std::uint64_t kSector = SectorReader::kSectorBytes;
constexpr std::uint64_t kSequentialGap = 4096;
// Consecutive failures that make a bad area. One bad 4 KiB physical sector
// of an ordinary drive already fails eight 512-byte sectors in a row, and
// those are read one by one.
constexpr unsigned kAreaRun = 16;
// Largest step over a bad area: 32 MiB of 512-byte sectors.
constexpr std::uint64_t kMaxSkipSectors = 1u << 16;
// How far one read explores a bad area before it leaves the rest to the
// next read: 256 MiB.
constexpr std::uint64_t kMaxExploredSectors = 1u << 19;
constexpr int kMaxRetries = 16;

int retriesFromEnvironment() {
    const char* text = std::getenv("QUORVANE_READ_RETRIES");
    if (!text || !*text) return 1;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end != '\0' || n < 0) return 1;
    return static_cast<int>(std::min<long>(n, kMaxRetries));
}

std::atomic<int>& retrySetting() {
    static std::atomic<int> setting{retriesFromEnvironment()};
    return setting;
}

// One map per drive path for the whole run, so that a rescan or a copy
// after the scan never reads a known bad sector again. A source without a
// path (in memory) gets a map of its own.
std::shared_ptr<DriveHealth> healthFor(const std::string& path) {
    if (path.empty()) return std::make_shared<DriveHealth>();
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<DriveHealth>> maps;
    std::lock_guard<std::mutex> guard(lock);
    auto& health = maps[path];
    if (!health) health = std::make_shared<DriveHealth>();
    return health;
}

const DriveHealth& emptyHealth() {
    static const DriveHealth none;
    return none;
}

std::uint64_t sectorsUpTo(std::uint64_t end) { return end / kSector + (end % kSector != 0 ? 1 : 0); }

}  // namespace

int SectorReader::retries() { return retrySetting().load(); }

void SectorReader::setRetries(int retries) { retrySetting().store(std::clamp(retries, 0, kMaxRetries)); }

const DriveHealth& SectorReader::health() const { return health_ ? *health_ : emptyHealth(); }

void SectorReader::setDriveHandle(Source source) {
    source_ = std::move(source);
    health_ = source_ ? healthFor(source_->sectorMapKey()) : nullptr;
    seen_.clear();
    run_ = 0;
    runEnd_ = UINT64_MAX;
    lastSkip_ = {};
    dropCache();
}

void SectorReader::dropCache() {
    windows_.clear();
    lastStart_ = lastEnd_ = UINT64_MAX;
    readAhead_ = 0;
}

bool SectorReader::insideDrive(std::uint64_t offset, std::size_t count) const {
    if (!source_ || count == 0 || offset > UINT64_MAX - count) return false;
    const std::uint64_t size = source_->sizeBytes();
    return size == 0 || (offset <= size && count <= size - offset);
}

// ---- The policy ----------------------------------------------------------

bool SectorReader::sourceRead(std::uint64_t first, std::uint64_t end, std::uint8_t* out) {
    ++readsIssued_;
    std::size_t bytes = static_cast<std::size_t>((end - first) * kSector);
    // The last sector of an image whose size is not a whole number of
    // sectors: its missing tail reads as zeros.
    const std::uint64_t size = source_->sizeBytes();
    if (size > first * kSector && end * kSector > size) {
        const std::size_t tail = static_cast<std::size_t>(end * kSector - size);
        std::memset(out + bytes - tail, 0, tail);
        bytes -= tail;
    }
    if (source_->readAt(first * kSector, out, bytes)) {
        bytesFetched_ += bytes;
        return true;
    }
    ++health_->failedReads;
    return false;
}

void SectorReader::countFailure(std::uint64_t first, std::uint64_t end) {
    for (std::uint64_t s = first; s < end; ++s) {
        std::uint8_t& n = health_->failures[s];
        if (n < UINT8_MAX) ++n;
    }
}

bool SectorReader::readAlone(std::uint64_t sector, std::uint8_t* out) {
    auto found = health_->failures.find(sector);
    int tries = found == health_->failures.end() ? 0 : found->second;
    // Every sector gets one read alone, even when larger failed reads have
    // used its tries: without it the good sectors of a failed read would be
    // lost with the bad one.
    const int allowed = std::max(retries() + 1, tries + 1);
    while (tries < allowed) {
        if (sourceRead(sector, sector + 1, out)) {
            health_->failures.erase(sector);
            return true;
        }
        health_->failures[sector] = static_cast<std::uint8_t>(++tries);
    }
    health_->failures.erase(sector);
    health_->bad.add(sector, sector + 1);
    std::memset(out, 0, kSector);
    return false;
}

void SectorReader::fill(std::uint64_t first, std::uint64_t end, std::uint8_t* out, SectorRanges& lost) {
    DriveHealth& h = *health_;
    std::uint64_t pos = first;
    while (pos < end) {
        std::uint8_t* at = out + (pos - first) * kSector;
        if (h.unreadable(pos)) {
            std::uint64_t stop = pos;
            while (stop < end && h.unreadable(stop))
                stop = std::max(h.bad.nextOutside(stop), h.notTried.nextOutside(stop));
            stop = std::min(stop, end);
            std::memset(at, 0, (stop - pos) * kSector);
            lost.add(pos, stop);
            pos = stop;
            continue;
        }
        std::uint64_t groupEnd = std::min({end, h.bad.nextIn(pos), h.notTried.nextIn(pos)});
        auto failed = h.failures.lower_bound(pos);
        if (failed != h.failures.end()) groupEnd = std::min(groupEnd, failed->first);
        if (groupEnd == pos || groupEnd == pos + 1) {
            // Once failed, or one sector anyway: read alone.
            narrow(pos, pos + 1, first, out, lost);
            ++pos;
            continue;
        }
        if (sourceRead(pos, groupEnd, at)) {
            if (lastSkip_.count() > 0 && lastSkip_.end == pos) trimBack(first, end, out, lost);
            run_ = 0;
            pos = groupEnd;
            continue;
        }
        countFailure(pos, groupEnd);
        narrow(pos, groupEnd, first, out, lost);
        pos = groupEnd;
    }
}

void SectorReader::narrow(std::uint64_t first, std::uint64_t end, std::uint64_t base, std::uint8_t* out,
                          SectorRanges& lost) {
    DriveHealth& h = *health_;
    SectorRanges recovered;  // sectors of this buffer read while trimming back
    for (std::uint64_t s = first; s < end; ++s) {
        if (recovered.contains(s)) continue;
        std::uint8_t* at = out + (s - base) * kSector;
        if (h.unreadable(s)) {
            std::memset(at, 0, kSector);
            lost.add(s, s + 1);
            continue;
        }
        if (readAlone(s, at)) {
            run_ = 0;
            continue;
        }
        lost.add(s, s + 1);
        run_ = (run_ > 0 && s == runEnd_) ? run_ + 1 : 1;
        runEnd_ = s + 1;
        if (stepOver_ && run_ >= kAreaRun) skipAhead(s, base, end, out, lost, recovered);
    }
}

// Sector `bad` ends a run of kAreaRun or more failures: a bad area. It is
// stepped over in growing stretches, each stretch marked "not tried", until
// a sector past one reads; then that stretch is read backwards from there
// until a sector fails again, which gives back the good sectors at the
// area's end. Sectors of the caller's buffer [base, bufferEnd) read on the
// way go into it (and into `recovered`).
void SectorReader::skipAhead(std::uint64_t bad, std::uint64_t base, std::uint64_t bufferEnd, std::uint8_t* out,
                             SectorRanges& lost, SectorRanges& recovered) {
    DriveHealth& h = *health_;
    const std::uint64_t driveEnd = source_->sizeBytes() / kSector;
    std::uint8_t scratch[kSector];
    std::uint64_t from = bad;
    std::uint64_t explored = 0;
    while (true) {
        const unsigned grown = std::min(run_ - kAreaRun, 30u);
        const std::uint64_t step = std::min<std::uint64_t>(std::uint64_t(1) << grown, kMaxSkipSectors);
        std::uint64_t next = from + 1 + step;
        if (driveEnd > 0) next = std::min(next, driveEnd);
        if (next <= from + 1) return;
        h.notTried.add(from + 1, next);
        explored += next - from;
        runEnd_ = next;
        lastSkip_ = {from + 1, next};
        // At the drive's end, or far enough for one read: a later read
        // goes on from here.
        if ((driveEnd > 0 && next >= driveEnd) || explored > kMaxExploredSectors) return;
        const bool inBuffer = next >= base && next < bufferEnd;
        std::uint8_t* at = inBuffer ? out + (next - base) * kSector : scratch;
        if (h.unreadable(next)) return;
        if (readAlone(next, at)) {
            if (inBuffer) recovered.add(next, next + 1);
            trimBack(base, bufferEnd, out, lost, &recovered);
            run_ = 0;
            runEnd_ = UINT64_MAX;
            return;
        }
        if (inBuffer) lost.add(next, next + 1);
        ++run_;
        from = next;
        runEnd_ = next + 1;
    }
}

// A read just past the last skip succeeded: the skipped sectors are read
// backwards from there until one fails.
void SectorReader::trimBack(std::uint64_t base, std::uint64_t bufferEnd, std::uint8_t* out, SectorRanges& lost,
                            SectorRanges* recovered) {
    const SectorRange skip = lastSkip_;
    lastSkip_ = {};
    std::uint8_t scratch[kSector];
    for (std::uint64_t t = skip.end; t-- > skip.first;) {
        if (!health_->notTried.contains(t)) continue;
        const bool inBuffer = t >= base && t < bufferEnd;
        std::uint8_t* at = inBuffer ? out + (t - base) * kSector : scratch;
        health_->notTried.remove(t, t + 1);
        if (!readAlone(t, at)) break;
        if (inBuffer) {
            lost.remove(t, t + 1);
            if (recovered) recovered->add(t, t + 1);
        }
    }
}

// ---- Serving reads -------------------------------------------------------

bool SectorReader::serve(std::uint64_t offset, std::size_t count, std::uint64_t first, const std::uint8_t* bytes,
                         const SectorRanges& lost, void* buffer, ByteRanges* unreadable) {
    std::memcpy(buffer, bytes + (offset - first * kSector), count);
    if (unreadable) unreadable->clear();
    const std::uint64_t end = offset + count;
    bool whole = true;
    for (const SectorRange& r : lost.within(offset / kSector, sectorsUpTo(end))) {
        whole = false;
        tally_.add(r.first, r.end);
        seen_.add(r.first, r.end);
        if (unreadable)
            unreadable->push_back({std::max(r.first * kSector, offset) - offset, std::min(r.end * kSector, end) - offset});
    }
    return whole;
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

bool SectorReader::readUncached(std::uint64_t offset, void* buffer, std::size_t count, ByteRanges* unreadable) {
    if (!insideDrive(offset, count)) return false;
    const std::uint64_t first = offset / kSector;
    const std::uint64_t end = sectorsUpTo(offset + count);
    SectorRanges lost;
    if (offset % kSector == 0 && count % kSector == 0) {
        // Whole sectors go straight into the caller's buffer.
        fill(first, end, static_cast<std::uint8_t*>(buffer), lost);
        return serve(offset, count, first, static_cast<std::uint8_t*>(buffer), lost, buffer, unreadable);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>((end - first) * kSector));
    fill(first, end, bytes.data(), lost);
    return serve(offset, count, first, bytes.data(), lost, buffer, unreadable);
}

bool SectorReader::read(std::uint64_t offset, void* buffer, std::size_t count, ByteRanges* unreadable) {
    if (!insideDrive(offset, count)) return false;
    const std::uint64_t end = offset + count;
    if (Window* w = findWindow(offset, count)) {
        w->lastUse = ++clock_;
        std::memcpy(buffer, w->bytes.data() + (offset - w->offset), count);
        if (unreadable) unreadable->clear();
        lastStart_ = offset;
        lastEnd_ = end;
        return true;
    }

    // A read that starts where the last one ended (or a little after it) is
    // forward; one that ends where the last one started is backward.
    const bool haveLast = lastStart_ != UINT64_MAX;
    const bool forward = haveLast && offset >= lastStart_ && offset <= lastEnd_ + kSequentialGap;
    const bool backward = haveLast && !forward && end <= lastStart_ && lastStart_ - end <= kSequentialGap;
    lastStart_ = offset;
    lastEnd_ = end;
    // Sequential walks grow the read-ahead; anything else reads just what was asked.
    if (forward || backward)
        readAhead_ = readAhead_ == 0 ? kMinReadAhead : std::min(readAhead_ * 2, kMaxReadAhead);
    else
        readAhead_ = 0;

    const std::uint64_t first = offset / kSector;
    const std::uint64_t last = sectorsUpTo(end);
    std::uint64_t from = first, to = last;
    if (readAhead_ > count) {
        const std::uint64_t ahead = readAhead_ / kSector;
        if (backward) from = last > ahead ? last - ahead : 0;
        else to = first + ahead;
        const std::uint64_t size = source_->sizeBytes();
        if (size > 0) to = std::min(to, size / kSector);
        to = std::max(to, last);
        from = std::min(from, first);
    }

    // A read-ahead window is read in one piece only where nothing is known
    // to be wrong; a failed window counts against its sectors and only the
    // request itself is then narrowed.
    const DriveHealth& h = *health_;
    const auto failed = h.failures.lower_bound(from);
    const bool clean = !h.bad.intersects(from, to) && !h.notTried.intersects(from, to) &&
                       (failed == h.failures.end() || failed->first >= to);
    if ((from < first || to > last) && clean) {
        Window& w = freeWindow();
        w.offset = from * kSector;
        w.bytes.resize(static_cast<std::size_t>((to - from) * kSector));
        w.lastUse = ++clock_;
        if (sourceRead(from, to, w.bytes.data())) {
            if (lastSkip_.count() > 0 && lastSkip_.end == from) {
                SectorRanges none;
                trimBack(from, to, w.bytes.data(), none);
            }
            run_ = 0;
            std::memcpy(buffer, w.bytes.data() + (offset - w.offset), count);
            if (unreadable) unreadable->clear();
            return true;
        }
        w.bytes.clear();
        w.offset = 0;
        countFailure(from, to);
        readAhead_ = 0;
    }

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>((last - first) * kSector));
    SectorRanges lost;
    fill(first, last, bytes.data(), lost);
    if (lost.empty()) {
        Window& w = freeWindow();
        w.offset = first * kSector;
        w.bytes = bytes;
        w.lastUse = ++clock_;
    }
    return serve(offset, count, first, bytes.data(), lost, buffer, unreadable);
}

void SectorReader::retryNotTried(std::uint64_t offset, std::size_t count) {
    if (!health_ || count == 0) return;
    health_->notTried.remove(offset / kSector, sectorsUpTo(offset + count));
}

bool SectorReader::probe(std::uint64_t offset, void* buffer, std::size_t count) {
    if (!insideDrive(offset, count) || offset % kSector != 0 || count % kSector != 0) return false;
    const std::uint64_t first = offset / kSector;
    const std::uint64_t end = first + count / kSector;
    const DriveHealth& h = *health_;
    const auto failed = h.failures.lower_bound(first);
    if (h.bad.intersects(first, end) || h.notTried.intersects(first, end) ||
        (failed != h.failures.end() && failed->first < end))
        return false;
    if (sourceRead(first, end, static_cast<std::uint8_t*>(buffer))) return true;
    countFailure(first, end);
    return false;
}

std::int64_t wholeCylinderSectors(const SectorReader& reader) {
    if (!reader.isOpen()) return 0;
    const auto g = platform::geometryOf(*reader.driveHandle());
    return g.cylinders * static_cast<std::int64_t>(g.tracksPerCylinder) * g.sectorsPerTrack;
}

bool readSectorOrZeros(SectorReader& reader, std::int64_t sector, std::uint8_t* out) {
    std::memset(out, 0, 512);
    if (sector < 0 || sector > INT64_MAX / 512) return false;
    return reader.read512(static_cast<std::uint64_t>(sector) * 512u, out);
}
