// The part of platform.h that every backend shares: drive entries with their
// suffixes, rescue maps, in-memory sources.
#include "disk/platform.h"

#include "disk/mapped_image.h"
#include "disk/platform_backend.h"

#include <algorithm>
#include <cstring>
#include <map>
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

// The disk a container holds, read by the installed container reader, under
// the path and chosen sector size of the file it was opened from.
class ContainerDisk : public SectorSource {
public:
    ContainerDisk(std::unique_ptr<SectorSource> disk, std::string path, std::uint32_t chosen)
        : disk_(std::move(disk)), path_(std::move(path)), chosen_(chosen) {}
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        return disk_->readAt(offset, buffer, count);
    }
    std::uint64_t sizeBytes() const override { return disk_->sizeBytes(); }
    std::string path() const override { return path_; }
    std::uint32_t chosenSectorSize() const override { return chosen_; }

private:
    std::unique_ptr<SectorSource> disk_;
    std::string path_;
    std::uint32_t chosen_;
};

// A split raw image: its parts one after the other, each as long as its file.
class SplitImage : public SectorSource {
public:
    explicit SplitImage(std::vector<std::unique_ptr<SectorSource>> parts) : parts_(std::move(parts)) {
        for (const auto& part : parts_) {
            starts_.push_back(size_);
            size_ += part->sizeBytes();
        }
    }
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset > size_ || count > size_ - offset) return false;
        auto* out = static_cast<char*>(buffer);
        // The last part that starts at or before the offset.
        std::size_t i = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                                 starts_.begin()) - 1;
        while (count > 0 && i < parts_.size()) {
            const std::uint64_t within = offset - starts_[i];
            const std::uint64_t left = parts_[i]->sizeBytes() - within;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, count));
            if (take > 0 && !parts_[i]->readAt(within, out, take)) return false;
            out += take;
            offset += take;
            count -= take;
            ++i;
        }
        return count == 0;
    }
    std::uint64_t sizeBytes() const override { return size_; }
    std::string path() const override { return parts_.front()->path(); }
    std::uint32_t chosenSectorSize() const override { return parts_.front()->chosenSectorSize(); }

private:
    std::vector<std::unique_ptr<SectorSource>> parts_;
    std::vector<std::uint64_t> starts_;
    std::uint64_t size_ = 0;
};

// The name of the part after `name` of a split image: NAME.001 -> NAME.002,
// NAME.aa -> NAME.ab; empty when `name` is no part of one or the last
// possible one.
std::string nextSplitPart(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    const std::string ext = name.substr(dot + 1);
    std::string next = ext;
    const bool digits = ext.size() == 3 && std::all_of(ext.begin(), ext.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool letters = ext.size() == 2 && std::all_of(ext.begin(), ext.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (!digits && !letters) return std::string();
    const char last = digits ? '9' : 'z';
    const char first = digits ? '0' : 'a';
    int i = static_cast<int>(next.size()) - 1;
    while (i >= 0 && next[static_cast<std::size_t>(i)] == last) next[static_cast<std::size_t>(i--)] = first;
    if (i < 0) return std::string();
    ++next[static_cast<std::size_t>(i)];
    return name.substr(0, dot + 1) + next;
}

// Whether `name` is the first part of a split image (NAME.001 or NAME.aa).
bool isFirstSplitPart(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = name.substr(dot + 1);
    return ext == "001" || ext == "aa";
}

// What the last open of a container found wrong, by its path: the missing
// part's name or why the container is damaged, for describeOpenError.
// Drives are opened by the one piece of work that runs at a time, never by
// the deep scan's threads, which read an open drive only; so no lock (the
// Windows toolchain's thread model has none to give).
std::map<std::string, std::string>& containerProblems() {
    static std::map<std::string, std::string> problems;
    return problems;
}
void noteProblem(const std::string& path, const std::string& problem) {
    if (problem.empty())
        containerProblems().erase(path);
    else
        containerProblems()[path] = problem;
}

ContainerOpener& installedOpener() {
    static ContainerOpener opener = nullptr;
    return opener;
}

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
    std::uint8_t head[kSectorBytes] = {};
    std::uint8_t tail[kVhdFooterBytes] = {};
    // A container cut shorter than a sector is still no raw disk.
    if (size < kSectorBytes) {
        const std::size_t have = static_cast<std::size_t>(size);
        return have > 0 && file.readAt(0, head, have) ? containerFormatOf(ByteView(head, have), ByteView())
                                                      : ContainerFormat::None;
    }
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

// The parts of a split image after its first, opened as they come; a part
// missing between two that are there is the error that names it.
std::unique_ptr<SectorSource> joinSplitParts(std::unique_ptr<SectorSource> first, OpenError* error) {
    const std::string path = first->path();
    std::vector<std::unique_ptr<SectorSource>> parts;
    parts.push_back(std::move(first));
    std::string next = nextSplitPart(path);
    // A split image of more parts than a three-digit name can count is none.
    while (!next.empty() && parts.size() < 1000) {
        OpenError partError = OpenError::None;
        auto part = backend::openFile(next, parts.front()->chosenSectorSize(), &partError);
        if (!part) {
            const std::string after = nextSplitPart(next);
            if (partError != OpenError::NotFound || (!after.empty() && backend::identityOf(after))) {
                const std::size_t slash = next.find_last_of("/\\");
                noteProblem(path, slash == std::string::npos ? next : next.substr(slash + 1));
                if (error) *error = OpenError::MissingPart;
                return nullptr;
            }
            break;
        }
        parts.push_back(std::move(part));
        next = nextSplitPart(next);
    }
    if (parts.size() == 1) return std::move(parts.front());
    return std::make_unique<SplitImage>(std::move(parts));
}

std::unique_ptr<SectorSource> openEntry(const DriveEntry& drive, OpenError* error,
                                        ContainerFormat* container = nullptr) {
    auto file = openEntryFile(drive, error);
    if (!file) return nullptr;
    const std::string path = file->path();
    const std::uint32_t chosen = file->chosenSectorSize();
    const bool device = file->reportedSectorSize() != 0;
    auto checked = std::make_unique<CheckedImage>(std::move(file));
    // Before the map: a rescue map counts the bytes of the file as it is.
    const ContainerFormat format = containerOf(*checked);
    std::unique_ptr<SectorSource> image = std::move(checked);
    if (container) *container = format;
    noteProblem(path, std::string());
    const ContainerOpener opener = installedOpener();
    if (format != ContainerFormat::None && opener) {
        image.reset();
        ContainerOpening opened = opener(format, path);
        if (!opened.disk) {
            noteProblem(path, opened.problem);
            if (error) *error = opened.error == OpenError::None ? OpenError::Container : opened.error;
            return nullptr;
        }
        image = std::make_unique<ContainerDisk>(std::move(opened.disk), path, chosen);
    } else if (format == ContainerFormat::VhdFixed) {
        image = std::make_unique<WithoutFooter>(std::move(image));
    } else if (format != ContainerFormat::None) {
        if (error) *error = OpenError::Container;
        return nullptr;
    } else if (!device && isFirstSplitPart(path)) {
        image = joinSplitParts(std::move(image), error);
        if (!image) return nullptr;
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

std::string driveContainerProblem(int driveNumber) {
    const std::string path = drivePath(driveNumber);
    const auto found = containerProblems().find(path);
    return found == containerProblems().end() ? std::string() : found->second;
}

void setContainerOpener(ContainerOpener opener) { installedOpener() = opener; }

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
        const auto found = containerProblems().find(path);
        if (found != containerProblems().end()) result.problem = found->second;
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
