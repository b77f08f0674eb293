#pragma once
// An in-memory drive whose sectors in chosen ranges fail to read, counting
// every read of every sector (a failed read of several sectors counts for
// each). Each sector holds a pattern naming it, so a byte from the wrong
// place shows at once.

#include "disk/platform.h"
#include "disk/sector_ranges.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class FailingSource : public platform::SectorSource {
public:
    FailingSource(std::uint64_t sectors, std::vector<SectorRange> bad, std::string path = std::string())
        : bad_(std::move(bad)), path_(std::move(path)) {
        bytes.resize(sectors * 512);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i / 512) * 13 + i % 241 + 1);
    }
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset > bytes.size() || count > bytes.size() - offset) return false;
        const std::uint64_t first = offset / 512, end = (offset + count + 511) / 512;
        for (std::uint64_t s = first; s < end; ++s) ++reads[s];
        if (std::any_of(bad_.begin(), bad_.end(), [&](const SectorRange& r) { return r.first < end && first < r.end; })) {
            ++failedRequests;
            return false;
        }
        std::memcpy(buffer, bytes.data() + offset, count);
        return true;
    }
    std::uint64_t sizeBytes() const override { return bytes.size(); }
    std::string path() const override { return path_; }

    bool isBad(std::uint64_t sector) const {
        return std::any_of(bad_.begin(), bad_.end(),
                           [&](const SectorRange& r) { return sector >= r.first && sector < r.end; });
    }
    int maxReadsOfBad() const {
        int most = 0;
        for (const auto& [s, n] : reads)
            if (isBad(s)) most = std::max(most, n);
        return most;
    }

    std::string bytes;
    std::map<std::uint64_t, int> reads;
    int failedRequests = 0;

private:
    std::vector<SectorRange> bad_;
    std::string path_;
};

}  // namespace testsupport
