// The part of platform.h that every backend shares: drive entries with their
// suffixes, rescue maps, in-memory sources.
#include "disk/platform.h"

#include "disk/mapped_image.h"
#include "disk/platform_backend.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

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

// A fixed VHD: the disk's bytes, then the 512-byte footer, which is no
// part of the disk.
class WithoutFooter : public SectorSource {
public:
    explicit WithoutFooter(std::unique_ptr<SectorSource> file)
        : file_(std::move(file)), size_(file_->sizeBytes() - kVhdFooterBytes) {}
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset > size_ || count > size_ - offset) return false;
        return file_->readAt(offset, buffer, count);
    }
    std::uint64_t sizeBytes() const override { return size_; }
    std::string path() const override { return file_->path(); }
    std::uint32_t reportedSectorSize() const override { return file_->reportedSectorSize(); }
    std::uint32_t chosenSectorSize() const override { return file_->chosenSectorSize(); }

private:
    std::unique_ptr<SectorSource> file_;
    std::uint64_t size_;
};

// A read of the container test that failed stands for the drive's next read
// of the same sector: the test is the first try of it, and the sector reader
// then reads it alone within the tries it allows, as if it had met the
// failure itself. A failing image is not read more often for being looked at.
class CheckedImage : public SectorSource {
public:
    explicit CheckedImage(std::unique_ptr<SectorSource> file) : file_(std::move(file)) {}
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        for (auto it = failed_.begin(); it != failed_.end(); ++it) {
            if (*it < offset + count && offset < *it + kSectorBytes) {
                failed_.erase(it);
                return false;
            }
        }
        return file_->readAt(offset, buffer, count);
    }
    std::uint64_t sizeBytes() const override { return file_->sizeBytes(); }
    std::string path() const override { return file_->path(); }
    std::uint32_t reportedSectorSize() const override { return file_->reportedSectorSize(); }
    std::uint32_t chosenSectorSize() const override { return file_->chosenSectorSize(); }

    // One sector at `offset` for the test, read once a run: a sector that
    // failed is left to the drive's read policy from then on.
    bool readForTest(std::uint64_t offset, std::uint8_t* out) {
        auto& failedBefore = failedTestReads();
        const auto key = std::make_pair(file_->path(), offset);
        if (std::find(failedBefore.begin(), failedBefore.end(), key) != failedBefore.end()) return false;
        if (file_->readAt(offset, out, kSectorBytes)) return true;
        failedBefore.push_back(key);
        failed_.push_back(offset);
        return false;
    }

private:
    static std::vector<std::pair<std::string, std::uint64_t>>& failedTestReads() {
        static std::vector<std::pair<std::string, std::uint64_t>> reads;
        return reads;
    }
    std::unique_ptr<SectorSource> file_;
    std::vector<std::uint64_t> failed_;
};

// The container an opened file is: its first sector and its last. Only
// image files are looked at: a device is a disk, and on a failing one a read
// of its last sector only to rule a footer out could be a read too many.
ContainerFormat containerOf(CheckedImage& file) {
    if (file.reportedSectorSize() != 0) return ContainerFormat::None;
    const std::uint64_t size = file.sizeBytes();
    if (size < kSectorBytes) return ContainerFormat::None;
    std::uint8_t head[kSectorBytes] = {};
    std::uint8_t tail[kVhdFooterBytes] = {};
    const bool haveHead = file.readForTest(0, head);
    const bool haveTail = file.readForTest(size - kVhdFooterBytes, tail);
    return containerFormatOf(ByteView(head, haveHead ? sizeof head : 0), ByteView(tail, haveTail ? sizeof tail : 0));
}

// The rescue map an entry asks for: none (`wanted` false), or the map, or
// the reason it cannot be used.
struct MapLookup {
    bool wanted = false;
    std::optional<rescue::RescueMap> map;
    std::string problem;
};

MapLookup loadMap(const std::string& file, bool named) {
    MapLookup result;
    result.wanted = named || !file.empty();
    if (!result.wanted) return result;
    if (file.empty())
        result.problem = "\"?map=\" names no file";
    else
        result.map = rescue::RescueMap::load(file, &result.problem);
    return result;
}

// Images the person opened while the program runs, each under the drive
// number it was given. Their paths are taken as they are: a file whose name
// ends in "@4096" or holds "?map=" is still that file.
struct AddedImage {
    int number = -1;
    std::string path;
};
std::vector<AddedImage>& addedImages() {
    static std::vector<AddedImage> images;
    return images;
}

// Drive n as listed: an entry of the configured list (with its suffixes),
// or an added image's literal path.
struct DriveEntry {
    std::string entry;
    bool literal = false;
    bool empty() const { return entry.empty(); }
};

// Added images keep their numbers; the configured drives take the numbers
// that are left, in their order, so that a drive plugged in later cannot
// take an image's number.
DriveEntry driveEntry(int driveNumber) {
    if (driveNumber < 0) return {};
    int taken = 0;
    for (const AddedImage& image : addedImages()) {
        if (image.number == driveNumber) return {image.path, true};
        if (image.number < driveNumber) ++taken;
    }
    return {backend::driveEntry(driveNumber - taken), false};
}

MapLookup lookUpMap(const DriveEntry& drive) {
    if (drive.literal) {
        const std::string beside = drive.entry + ".map";
        return loadMap(backend::identityOf(beside) ? beside : std::string(), false);
    }
    const MapEntry parts = splitMapEntry(drive.entry);
    return loadMap(mapFileOf(parts), parts.mapNamed);
}

// The file of a drive entry, opened as it is, before any map or container
// is looked at.
std::unique_ptr<SectorSource> openEntryFile(const DriveEntry& drive, OpenError* error) {
    if (error) *error = OpenError::None;
    std::string file = drive.literal ? drive.entry : splitMapEntry(drive.entry).image;
    const std::uint32_t chosen = drive.literal ? 0 : takeSectorSizeSuffix(file);
    if (file.empty()) {
        if (error) *error = OpenError::NotFound;
        return nullptr;
    }
    return backend::openFile(file, chosen, error);
}

std::unique_ptr<SectorSource> openEntry(const DriveEntry& drive, OpenError* error,
                                        ContainerFormat* container = nullptr) {
    auto file = openEntryFile(drive, error);
    if (!file) return nullptr;
    auto checked = std::make_unique<CheckedImage>(std::move(file));
    // Before the map: a rescue map counts the bytes of the file as it is.
    const ContainerFormat format = containerOf(*checked);
    std::unique_ptr<SectorSource> image = std::move(checked);
    if (container) *container = format;
    if (format == ContainerFormat::VhdFixed) {
        image = std::make_unique<WithoutFooter>(std::move(image));
    } else if (format != ContainerFormat::None) {
        if (error) *error = OpenError::Container;
        return nullptr;
    }
    MapLookup lookup = lookUpMap(drive);
    if (!lookup.wanted) return image;
    if (!lookup.map) {
        if (error) *error = OpenError::BadMap;
        return nullptr;
    }
    return std::make_unique<MappedImage>(std::move(image), std::move(*lookup.map));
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
    const DriveEntry drive = driveEntry(driveNumber);
    if (drive.literal) return drive.entry;
    std::string path = splitMapEntry(drive.entry).image;
    takeSectorSizeSuffix(path);
    return path;
}

std::unique_ptr<SectorSource> openPath(const std::string& path, OpenError* error) {
    return openEntry({path, false}, error);
}

std::unique_ptr<SectorSource> openDrive(int driveNumber, OpenError* error) {
    return openEntry(driveEntry(driveNumber), error);
}

ContainerFormat driveContainerFormat(int driveNumber) {
    const DriveEntry drive = driveEntry(driveNumber);
    if (drive.empty()) return ContainerFormat::None;
    auto file = openEntryFile(drive, nullptr);
    if (!file) return ContainerFormat::None;
    CheckedImage checked(std::move(file));
    return containerOf(checked);
}

std::string driveMapProblem(int driveNumber) {
    const DriveEntry drive = driveEntry(driveNumber);
    return drive.empty() ? std::string() : lookUpMap(drive).problem;
}

int driveCount() {
    int count = backend::configuredDriveCount() + static_cast<int>(addedImages().size());
    for (const AddedImage& image : addedImages()) count = std::max(count, image.number + 1);
    return count;
}

AddedDrive addImageDrive(const std::string& path) {
    AddedDrive result;
    // Opened once first: what cannot be read is not listed.
    OpenError error = OpenError::None;
    const auto source = openEntry({path, true}, &error, &result.container);
    if (!source) {
        result.error = error;
        return result;
    }
    if (source->sizeBytes() < kSmallestImageBytes) {
        result.error = OpenError::Other;
        result.tooSmall = true;
        return result;
    }
    const auto identity = backend::identityOf(path);
    const int count = driveCount();
    for (int n = 0; identity && n < count; ++n) {
        if (backend::identityOf(drivePath(n)) == identity) {
            result.number = n;
            result.alreadyListed = true;
            return result;
        }
    }
    int number = backend::configuredDriveCount();
    for (const AddedImage& image : addedImages()) number = std::max(number, image.number + 1);
    if (number > kHighestDriveNumber) {
        result.error = OpenError::Other;
        result.noNumberLeft = true;
        return result;
    }
    addedImages().push_back({number, path});
    result.number = number;
    return result;
}

std::vector<int> addedDriveNumbers() {
    std::vector<int> numbers;
    for (const AddedImage& image : addedImages()) numbers.push_back(image.number);
    return numbers;
}

void forgetAddedDrives() { addedImages().clear(); }

std::unique_ptr<SectorSource> memorySource(std::string bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

}  // namespace platform
