// Linux backend: block devices and image files, opened O_RDONLY, read with pread.
#include "disk/platform.h"

#include "disk/mapped_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

class FileSource : public SectorSource {
public:
    FileSource(int fd, std::string path, std::uint64_t size, std::uint32_t reported, std::uint32_t chosen)
        : fd_(fd), path_(std::move(path)), size_(size), reported_(reported), chosen_(chosen) {}
    ~FileSource() override { ::close(fd_); }

    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        auto* out = static_cast<char*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) return false;
            ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            // A drive stops a read short at a sector it cannot read: reading on
            // from there would try that sector again, past its count of tries.
            if (n <= 0 || static_cast<std::size_t>(n) < count - done) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    std::uint64_t sizeBytes() const override { return size_; }
    std::string path() const override { return path_; }
    std::uint32_t reportedSectorSize() const override { return reported_; }
    std::uint32_t chosenSectorSize() const override { return chosen_; }

private:
    int fd_;
    std::string path_;
    std::uint64_t size_;
    std::uint32_t reported_;
    std::uint32_t chosen_;
};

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

bool isWholeDiskName(const std::string& name) {
    static const char* const skipped[] = {"loop", "ram", "zram", "sr", "fd", "dm-", "md", "nbd"};
    for (const char* prefix : skipped)
        if (name.rfind(prefix, 0) == 0) return false;
    return !name.empty() && name[0] != '.';
}

std::vector<std::string> systemDisks() {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/sys/block")) {
        while (dirent* e = ::readdir(dir))
            if (isWholeDiskName(e->d_name)) names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (auto& n : names) n = "/dev/" + n;
    return names;
}

std::vector<std::string> configuredDisks() {
    const char* list = std::getenv("QUORVANE_DISKS");
    if (!list) return systemDisks();
    std::vector<std::string> paths;
    std::string current;
    for (const char* p = list;; ++p) {
        if (*p == ':' || *p == '\0') {
            if (!current.empty()) paths.push_back(current);
            current.clear();
            if (*p == '\0') break;
        } else {
            current += *p;
        }
    }
    return paths;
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
    const auto paths = configuredDisks();
    const std::size_t index = static_cast<std::size_t>(driveNumber - taken);
    if (index >= paths.size()) return {};
    return {paths[index], false};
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

MapLookup lookUpMap(const DriveEntry& drive) {
    if (drive.literal) {
        const std::string beside = drive.entry + ".map";
        struct stat st {};
        return loadMap(::stat(beside.c_str(), &st) == 0 ? beside : std::string(), false);
    }
    const MapEntry parts = splitMapEntry(drive.entry);
    return loadMap(mapFileOf(parts), parts.mapNamed);
}

OpenError openErrorOf(int err) {
    return (err == EACCES || err == EPERM) ? OpenError::PermissionDenied
           : err == ENOENT                 ? OpenError::NotFound
                                           : OpenError::Other;
}

std::unique_ptr<SectorSource> openFile(const std::string& path, std::uint32_t chosen, OpenError* error) {
    if (path.empty()) {
        if (error) *error = OpenError::NotFound;
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = openErrorOf(errno);
        return nullptr;
    }
    struct stat st {};
    std::uint64_t size = 0;
    std::uint32_t reported = 0;
    if (::fstat(fd, &st) == 0) {
        if (S_ISBLK(st.st_mode)) {
            unsigned long long bytes = 0;
            if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = bytes;
            int logical = 0;
            if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical > 0) reported = static_cast<std::uint32_t>(logical);
        } else if (S_ISREG(st.st_mode)) {
            size = static_cast<std::uint64_t>(st.st_size);
        } else {
            ::close(fd);
            if (error) *error = OpenError::Other;
            return nullptr;
        }
    }
    return std::make_unique<FileSource>(fd, path, size, reported, chosen);
}

std::unique_ptr<SectorSource> openEntry(const DriveEntry& drive, OpenError* error) {
    if (error) *error = OpenError::None;
    std::string path = drive.literal ? drive.entry : splitMapEntry(drive.entry).image;
    const std::uint32_t chosen = drive.literal ? 0 : takeSectorSizeSuffix(path);
    auto image = openFile(path, chosen, error);
    if (!image) return nullptr;
    MapLookup lookup = lookUpMap(drive);
    if (!lookup.wanted) return image;
    if (!lookup.map) {
        if (error) *error = OpenError::BadMap;
        return nullptr;
    }
    return std::make_unique<MappedImage>(std::move(image), std::move(*lookup.map));
}

// The file a path names, to tell whether two paths are one drive: the
// device a device node stands for, the inode of a file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};

std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISBLK(st.st_mode)) return FileIdentity{st.st_rdev, 0};
    return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace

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

std::string driveMapProblem(int driveNumber) {
    const DriveEntry drive = driveEntry(driveNumber);
    return drive.empty() ? std::string() : lookUpMap(drive).problem;
}

int driveCount() {
    const int configured = static_cast<int>(configuredDisks().size());
    int count = configured + static_cast<int>(addedImages().size());
    for (const AddedImage& image : addedImages()) count = std::max(count, image.number + 1);
    return count;
}

AddedDrive addImageDrive(const std::string& path) {
    AddedDrive result;
    // Opened once first: what cannot be read is not listed.
    OpenError error = OpenError::None;
    const auto source = openEntry({path, true}, &error);
    if (!source) {
        result.error = error;
        return result;
    }
    if (source->sizeBytes() < kSmallestImageBytes) {
        result.error = OpenError::Other;
        result.tooSmall = true;
        return result;
    }
    const auto identity = identityOf(path);
    const int count = driveCount();
    for (int n = 0; identity && n < count; ++n) {
        if (identityOf(drivePath(n)) == identity) {
            result.number = n;
            result.alreadyListed = true;
            return result;
        }
    }
    int number = static_cast<int>(configuredDisks().size());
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

DriveGeometry geometryOf(const SectorSource& source) {
    DriveGeometry g;
    g.tracksPerCylinder = 255;
    g.sectorsPerTrack = 63;
    g.bytesPerSector = 512;
    g.cylinders = static_cast<std::int64_t>(source.sizeBytes() / (255ULL * 63ULL * 512ULL));
    return g;
}

std::unique_ptr<SectorSource> memorySource(std::string bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

}  // namespace platform
