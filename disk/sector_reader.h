#pragma once
// Reads from the drive the scan works on, under one read policy for every
// operation.
//
// Caching. The scans read sector by sector (millions of 512-byte reads in
// the lost-partition search, every MFT record in turn in the deleted-file
// pass), so the reader keeps a small read cache. It reads ahead only while
// the reads are sequential (forward or backward); an isolated read fetches
// just what was asked, so sampling one sector every few MiB costs no more
// than it says. The cache holds only bytes that were read: a window whose
// read failed is never kept.
//
// Failing drives. A read of a dying drive's bad sector fails after seconds,
// and every extra read of a weak area can be its last. So:
//   - a read that fails is narrowed to single sectors to find the bad ones
//     in it; a sector that fails is tried again at most `retries` times in
//     all (the failed larger read counts as one try), then goes into the
//     drive's bad-sector map and is never read again in this run;
//   - a sector that once failed inside a larger read is only ever read
//     alone afterwards, so read-ahead never multiplies reads of a bad area;
//   - a long run of consecutive bad sectors (a bad area) is stepped over in
//     growing strides; the skipped sectors are marked "not tried". When a
//     sector past a stride reads, the stride is read backwards from there
//     until a sector fails again, so good sectors at the area's end are kept.
// Callers get zeros for bytes that could not be read, and the read says
// which bytes they are. The map belongs to the drive (its path), not to
// the reader, so every operation of a run shares it.

#include "disk/platform.h"
#include "disk/sector_ranges.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// What a run of the program knows about one drive's sectors.
struct DriveHealth {
    SectorRanges bad;       // failed every try allowed: never read again
    SectorRanges notTried;  // skipped over inside a bad area
    // Failed reads so far of sectors not yet settled (read or found bad).
    std::map<std::uint64_t, std::uint8_t> failures;
    std::uint64_t failedReads = 0;  // reads the drive refused, of any size

    bool unreadable(std::uint64_t sector) const { return bad.contains(sector) || notTried.contains(sector); }
    std::uint64_t unreadableCount() const { return bad.count() + notTried.count(); }
};

// Byte ranges of one read, from its offset, that could not be read.
struct ByteRange {
    std::uint64_t from = 0;
    std::uint64_t to = 0;  // one past the last byte
    bool operator==(const ByteRange& o) const { return from == o.from && to == o.to; }
};
using ByteRanges = std::vector<ByteRange>;

class SectorReader {
public:
    using Source = std::shared_ptr<platform::SectorSource>;
    static constexpr std::uint64_t kSectorBytes = platform::kSectorBytes;

    SectorReader() = default;

    // The open drive (`driveHandle`); null when none is open.
    const Source& driveHandle() const { return source_; }
    void setDriveHandle(Source source);
    void closeDrive() { setDriveHandle(nullptr); }
    bool isOpen() const { return static_cast<bool>(source_); }

    // Each reads its fixed count at a byte offset. True when every byte was
    // read. A read that reaches past the drive's end (or with no drive)
    // leaves `buffer` as it was and returns false; one that meets
    // unreadable sectors returns false with zeros for their bytes and the
    // rest read, and names their bytes in `unreadable` when given.
    bool read512(std::uint64_t offset, void* buffer) { return read(offset, buffer, 512); }
    bool read1024(std::uint64_t offset, void* buffer) { return read(offset, buffer, 1024); }
    bool read4096(std::uint64_t offset, void* buffer) { return read(offset, buffer, 4096); }
    bool read16K(std::uint64_t offset, void* buffer) { return read(offset, buffer, 16384); }
    bool read(std::uint64_t offset, void* buffer, std::size_t count, ByteRanges* unreadable = nullptr);

    // The same without the cache and without read-ahead (single probes whose
    // neighbours will not be wanted, and large reads of file data).
    bool readUncached(std::uint64_t offset, void* buffer, std::size_t count, ByteRanges* unreadable = nullptr);

    // One try at whole sectors [offset, offset + count), no narrowing: for
    // imaging's first pass, which comes back to failed blocks later. Known
    // unreadable sectors are not read (false). A failed try counts against
    // every sector in it.
    bool probe(std::uint64_t offset, void* buffer, std::size_t count);

    // Forgets the "not tried" marks of [offset, offset + count), so that a
    // last pass reads those sectors (within the tries they have left).
    void retryNotTried(std::uint64_t offset, std::size_t count);

    // Whether bad areas are stepped over (the default). Imaging's last pass
    // turns it off: by then every sector left is to be read once alone.
    void setStepOverBadAreas(bool on) { stepOver_ = on; }

    // Tries allowed for a sector that fails (1 + retries in all); from
    // QUORVANE_READ_RETRIES, 1 unless set.
    static int retries();
    static void setRetries(int retries);

    // The bad-sector map of the open drive (empty without one).
    const DriveHealth& health() const;

    // Distinct sectors callers asked for and got as zeros since the last
    // resetTally(): what the status text of an operation reports.
    std::uint64_t unreadableTally() const { return tally_.count(); }
    const SectorRanges& tallyRanges() const { return tally_; }
    void resetTally() { tally_.clear(); }
    // The same since the drive was set, whatever was reset in between.
    std::uint64_t unreadableSeen() const { return seen_.count(); }

    // Bytes fetched from the source so far and reads issued (for benchmarks).
    std::uint64_t bytesFetched() const { return bytesFetched_; }
    std::uint64_t readsIssued() const { return readsIssued_; }

    void dropCache();

private:
    struct Window {
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
        std::uint64_t lastUse = 0;
    };

    Window* findWindow(std::uint64_t offset, std::size_t count);
    Window& freeWindow();
    bool insideDrive(std::uint64_t offset, std::size_t count) const;

    // Whole sectors [first, end) into `out`, under the read policy; the
    // sectors that could not be read are zeros and go into `lost`.
    void fill(std::uint64_t first, std::uint64_t end, std::uint8_t* out, SectorRanges& lost);
    void narrow(std::uint64_t first, std::uint64_t end, std::uint64_t base, std::uint8_t* out, SectorRanges& lost);
    // One sector alone, within its tries; false when it is now bad or
    // has no tries left.
    bool readAlone(std::uint64_t sector, std::uint8_t* out);
    void skipAhead(std::uint64_t bad, std::uint64_t base, std::uint64_t bufferEnd, std::uint8_t* out,
                   SectorRanges& lost, SectorRanges& recovered);
    void trimBack(std::uint64_t base, std::uint64_t bufferEnd, std::uint8_t* out, SectorRanges& lost,
                  SectorRanges* recovered = nullptr);
    bool sourceRead(std::uint64_t first, std::uint64_t end, std::uint8_t* out);
    void countFailure(std::uint64_t first, std::uint64_t end);
    // Serves [offset, offset + count) from sector-aligned bytes read at
    // sector `first`, reporting `lost` in the caller's terms.
    bool serve(std::uint64_t offset, std::size_t count, std::uint64_t first, const std::uint8_t* bytes,
               const SectorRanges& lost, void* buffer, ByteRanges* unreadable);

    Source source_;
    std::shared_ptr<DriveHealth> health_;
    std::vector<Window> windows_;
    std::uint64_t clock_ = 0;
    std::uint64_t lastStart_ = UINT64_MAX;
    std::uint64_t lastEnd_ = UINT64_MAX;
    std::size_t readAhead_ = 0;
    std::uint64_t bytesFetched_ = 0;
    std::uint64_t readsIssued_ = 0;
    SectorRanges tally_;
    SectorRanges seen_;
    // The bad area being walked: consecutive failures so far, the sector
    // after the last failure or skip, and the last skip.
    bool stepOver_ = true;
    unsigned run_ = 0;
    std::uint64_t runEnd_ = UINT64_MAX;
    SectorRange lastSkip_;
};

// The 512 bytes of `sector` into `out`, cleared first, so that a sector that
// cannot be read (or that no offset can name) reads as zeros rather than as
// whatever the buffer held before. True when every byte was read.
bool readSectorOrZeros(SectorReader& reader, std::int64_t sector, std::uint8_t* out);

// Size in sectors of the reader's drive from its geometry: whole cylinders
// only; 0 with no drive open.
std::int64_t wholeCylinderSectors(const SectorReader& reader);
