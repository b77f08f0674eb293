#pragma once
// Fixed-size reads from the drive the scan works on.
//
// The scans read sector by sector (millions of 512-byte reads in the
// lost-partition search, every MFT record in turn in the deleted-file pass),
// so the reader keeps a small read cache. It reads ahead only while the reads
// are sequential (forward or backward); an isolated read fetches just what was
// asked, so sampling one sector every few MiB costs no more than it says.
// The bytes returned are always exactly those an uncached read would give.

#include "disk/platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class SectorReader {
public:
    using Source = std::shared_ptr<platform::SectorSource>;

    SectorReader() = default;

    // The open drive (`driveHandle`); null when none is open.
    const Source& driveHandle() const { return source_; }
    void setDriveHandle(Source source);
    void closeDrive() { setDriveHandle(nullptr); }
    bool isOpen() const { return static_cast<bool>(source_); }

    // Each reads its fixed count at a byte offset. A read that fails leaves
    // `buffer` exactly as it was and returns false.
    bool read512(std::uint64_t offset, void* buffer) { return read(offset, buffer, 512); }
    bool read1024(std::uint64_t offset, void* buffer) { return read(offset, buffer, 1024); }
    bool read4096(std::uint64_t offset, void* buffer) { return read(offset, buffer, 4096); }
    bool read16K(std::uint64_t offset, void* buffer) { return read(offset, buffer, 16384); }
    bool read(std::uint64_t offset, void* buffer, std::size_t count);

    // Reads without the cache and without read-ahead (single probes whose
    // neighbours will not be wanted).
    bool readUncached(std::uint64_t offset, void* buffer, std::size_t count);

    // Bytes fetched from the source so far (for benchmarks).
    std::uint64_t bytesFetched() const { return bytesFetched_; }

    void dropCache();

private:
    struct Window {
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
        std::uint64_t lastUse = 0;
        std::size_t readAhead = 0;  // the read-ahead size that fetched it
    };

    bool fetchAndServe(std::uint64_t offset, void* buffer, std::size_t count);
    Window* findWindow(std::uint64_t offset, std::size_t count);
    Window& freeWindow();

    Source source_;
    std::vector<Window> windows_;
    std::uint64_t clock_ = 0;
    std::uint64_t lastStart_ = UINT64_MAX;
    std::uint64_t lastEnd_ = UINT64_MAX;
    std::size_t readAhead_ = 0;
    std::uint64_t bytesFetched_ = 0;
};

// Size in sectors of drive n from its geometry: whole cylinders only.
std::int64_t physicalDiskSectors(int driveNumber);
