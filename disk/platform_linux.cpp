// Linux backend: block devices and image files, opened O_RDONLY, read with pread.
#include "disk/platform.h"

#include "disk/platform_backend.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// Owns fd_ until destruction. Size and sector sizes are those found at opening and are not asked
// for again.
class FileSource : public SectorSource {
public:
    FileSource(int fd, std::string path, std::uint64_t size, std::uint32_t reported, std::uint32_t chosen)
        : fd_(fd), path_(std::move(path)), size_(size), reported_(reported), chosen_(chosen) {}
    ~FileSource() override { ::close(fd_); }

    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        auto* out = static_cast<char*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            // off_t is signed: an offset past INT64_MAX would turn negative in the cast below, so
            // the read fails first.
            if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) return false;
            ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
            // A signal came before any byte was read, so the same call is simply repeated.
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

// Matches by prefix, so "sr0" and "dm-3" are left out while "sda" and "nvme0n1" stay. The dot test
// drops the "." and ".." that readdir returns.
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
    // A name's place in this list becomes its drive number, and readdir promises no order. The
    // order is that of plain text: "sdaa" comes before "sdb".
    std::sort(names.begin(), names.end());
    for (auto& n : names) n = "/dev/" + n;
    return names;
}

// Built anew on each call, so the numbers follow drives that come and go. A variable that is set
// but empty gives no drives at all, not the system's.
std::vector<std::string> configuredDisks() {
    const char* list = std::getenv("QUORVANE_DISKS");
    if (!list) return systemDisks();
    return backend::splitDiskList(list, ':');
}

}  // namespace

namespace backend {

std::string driveEntry(int driveNumber) { return entryAt(configuredDisks(), driveNumber); }

int configuredDriveCount() { return static_cast<int>(configuredDisks().size()); }

// A device node stands for its device, a file for its inode.
std::optional<FileIdentity> identityOf(const std::string& path) {
    // stat follows symbolic links, so a link and the node or file it leads to give the same
    // identity.
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISBLK(st.st_mode)) return FileIdentity{static_cast<std::uint64_t>(st.st_rdev), 0};
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::unique_ptr<SectorSource> openFile(const std::string& path, std::uint32_t chosen, OpenError* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = (errno == EACCES || errno == EPERM) ? OpenError::PermissionDenied
                     : errno == ENOENT                  ? OpenError::NotFound
                                                        : OpenError::Other;
        return nullptr;
    }
    struct stat st {};
    std::uint64_t size = 0;
    std::uint32_t reported = 0;
    if (::fstat(fd, &st) == 0) {
        // st_size does not give a block device's length, so the driver is asked. An ioctl that
        // fails leaves its value at 0.
        if (S_ISBLK(st.st_mode)) {
            unsigned long long bytes = 0;
            if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = bytes;
            int logical = 0;
            if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical > 0) reported = static_cast<std::uint32_t>(logical);
        } else if (S_ISREG(st.st_mode)) {
            size = static_cast<std::uint64_t>(st.st_size);
        } else {
            ::close(fd);
            // A folder or character device can be opened for reading too, and is turned away here.
            // No FileSource owns fd yet, hence the close by hand.
            if (error) *error = OpenError::Other;
            return nullptr;
        }
    }
    return std::make_unique<FileSource>(fd, path, size, reported, chosen);
}

}  // namespace backend

// Block devices get the computed geometry as well: 1,000,000,000 bytes over 8,225,280 per cylinder
// give 121 cylinders, and the rest is not counted.
DriveGeometry geometryOf(const SectorSource& source) { return backend::wholeCylinders(source); }

}  // namespace platform
