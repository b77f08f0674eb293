// The part of platform.h that every backend shares: drive entries with their
// suffixes, rescue maps, in-memory sources.
#include "disk/platform.h"

#include "disk/mapped_image.h"
#include "disk/platform_backend.h"

#include <cstring>
#include <optional>

namespace platform {
namespace {

class MemorySource : public SectorSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
        std::memcpy(buffer, bytes_.data() + offset, count);
        return true;
    }
    std::uint64_t sizeBytes() const override { return bytes_.size(); }
    std::string path() const override { return std::string(); }

private:
    std::string bytes_;
};

// The rescue map an entry asks for: none (`wanted` false), or the map, or
// the reason it cannot be used.
struct MapLookup {
    bool wanted = false;
    std::optional<rescue::RescueMap> map;
    std::string problem;
};

MapLookup lookUpMap(const std::string& entry) {
    MapLookup result;
    const MapEntry parts = splitMapEntry(entry);
    const std::string file = mapFileOf(parts);
    result.wanted = parts.mapNamed || !file.empty();
    if (!result.wanted) return result;
    if (file.empty())
        result.problem = "\"?map=\" names no file";
    else
        result.map = rescue::RescueMap::load(file, &result.problem);
    return result;
}

}  // namespace

namespace backend {

std::vector<std::string> splitDiskList(const std::string& list, char separator) {
    std::vector<std::string> paths;
    std::string current;
    for (std::size_t i = 0;; ++i) {
        if (i == list.size() || list[i] == separator) {
            if (!current.empty()) paths.push_back(current);
            current.clear();
            if (i == list.size()) break;
        } else {
            current += list[i];
        }
    }
    return paths;
}

std::string entryAt(const std::vector<std::string>& entries, int n) {
    if (n < 0 || static_cast<std::size_t>(n) >= entries.size()) return std::string();
    return entries[static_cast<std::size_t>(n)];
}

DriveGeometry wholeCylinders(const SectorSource& source) {
    DriveGeometry g;
    g.tracksPerCylinder = 255;
    g.sectorsPerTrack = 63;
    g.bytesPerSector = 512;
    g.cylinders = static_cast<std::int64_t>(source.sizeBytes() / (255ULL * 63ULL * 512ULL));
    return g;
}

}  // namespace backend

std::uint32_t takeSectorSizeSuffix(std::string& path) {
    for (std::uint32_t size : {512u, 1024u, 2048u, 4096u}) {
        const std::string suffix = "@" + std::to_string(size);
        if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            path.resize(path.size() - suffix.size());
            return size;
        }
    }
    return 0;
}

std::string drivePath(int driveNumber) {
    std::string path = splitMapEntry(backend::driveEntry(driveNumber)).image;
    takeSectorSizeSuffix(path);
    return path;
}

std::unique_ptr<SectorSource> openPath(const std::string& path, OpenError* error) {
    if (error) *error = OpenError::None;
    std::string file = splitMapEntry(path).image;
    const std::uint32_t chosen = takeSectorSizeSuffix(file);
    if (file.empty()) {
        if (error) *error = OpenError::NotFound;
        return nullptr;
    }
    auto image = backend::openFile(file, chosen, error);
    if (!image) return nullptr;
    MapLookup lookup = lookUpMap(path);
    if (!lookup.wanted) return image;
    if (!lookup.map) {
        if (error) *error = OpenError::BadMap;
        return nullptr;
    }
    return std::make_unique<MappedImage>(std::move(image), std::move(*lookup.map));
}

std::unique_ptr<SectorSource> openDrive(int driveNumber, OpenError* error) {
    return openPath(backend::driveEntry(driveNumber), error);
}

std::string driveMapProblem(int driveNumber) {
    const std::string entry = backend::driveEntry(driveNumber);
    return entry.empty() ? std::string() : lookUpMap(entry).problem;
}

std::unique_ptr<SectorSource> memorySource(std::string bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

}  // namespace platform
