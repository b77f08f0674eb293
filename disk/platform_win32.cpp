// Windows backend: physical drives (\\.\PhysicalDriveN) and image files,
// opened with CreateFileW read-only, sharing read and write with everyone
// else, and read with ReadFile at offsets.
//
// Raw reads of a physical drive go past the system's cache and must start
// at a sector boundary, cover whole sectors and land in a buffer aligned to
// the sector size. A request that is not so aligned is widened to whole
// sectors, read into an aligned buffer of our own and cut back to what was
// asked for. Image files take the same path in 512-byte units (any buffer
// will do for them), so one code serves both and a check on images
// exercises it.
#include "disk/platform.h"

#include "disk/platform_backend.h"
#include "disk/win32_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <windows.h>
#include <winioctl.h>

namespace platform {
namespace {

// Largest span one ReadFile asks for, and the bounce buffer of a widened read.
constexpr std::uint64_t kLargestRead = 1u << 30;
constexpr std::size_t kBounceBytes = 1u << 20;

class AlignedBuffer {
public:
    AlignedBuffer(std::size_t size, std::size_t alignment)
        : data_(static_cast<char*>(::_aligned_malloc(size, alignment))) {}
    ~AlignedBuffer() { ::_aligned_free(data_); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    char* data() const { return data_; }

private:
    char* data_;
};

class FileSource : public SectorSource {
public:
    FileSource(HANDLE handle, std::string path, std::uint64_t size, bool drive, std::uint32_t unit,
               std::uint32_t reported, std::uint32_t chosen, const DriveGeometry& geometry)
        : handle_(handle), path_(std::move(path)), size_(size), drive_(drive), unit_(unit), reported_(reported),
          chosen_(chosen), geometry_(geometry) {}
    ~FileSource() override { ::CloseHandle(handle_); }

    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (count == 0) return true;
        const auto largest = static_cast<std::uint64_t>(INT64_MAX);
        if (offset > largest || count > largest - offset) return false;
        auto* out = static_cast<char*>(buffer);
        const std::uint64_t end = offset + count;
        const bool bufferFits = !drive_ || reinterpret_cast<std::uintptr_t>(out) % unit_ == 0;
        if (offset % unit_ == 0 && end % unit_ == 0 && bufferFits) return readAligned(offset, out, count) == count;
        return readWidened(offset, out, count);
    }
    std::uint64_t sizeBytes() const override { return size_; }
    std::string path() const override { return path_; }
    std::uint32_t reportedSectorSize() const override { return reported_; }
    std::uint32_t chosenSectorSize() const override { return chosen_; }
    // The geometry the drive reports; cylinders 0 for an image.
    const DriveGeometry& geometry() const { return geometry_; }
    HANDLE handle() const { return handle_; }

private:
    // Reads [offset, offset+count), all aligned, into `out`; the bytes read
    // before the first short or failed ReadFile. A drive stops a read short
    // at a sector it cannot read: reading on from there would try that
    // sector again, past its count of tries.
    std::uint64_t readAligned(std::uint64_t offset, char* out, std::uint64_t count) {
        std::uint64_t done = 0;
        const std::uint64_t largest = kLargestRead - kLargestRead % unit_;
        while (done < count) {
            const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(count - done, largest));
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
            at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
            DWORD got = 0;
            if (!::ReadFile(handle_, out + done, want, &got, &at)) return done;
            done += got;
            if (got < want) return done;
        }
        return done;
    }

    // Whole units around the request, a bounce buffer at a time. The end of
    // an image that is no whole number of units reads short: that is fine
    // as long as what was asked for lies before it.
    bool readWidened(std::uint64_t offset, char* out, std::size_t count) {
        std::uint64_t position = offset - offset % unit_;
        const std::uint64_t whole = offset + count - position + (unit_ - (offset + count) % unit_) % unit_;
        const std::size_t bounceBytes = static_cast<std::size_t>(
            std::min<std::uint64_t>(whole, std::max<std::size_t>(kBounceBytes - kBounceBytes % unit_, unit_)));
        AlignedBuffer bounce(bounceBytes, std::max<std::size_t>(unit_, 16));
        if (!bounce.data()) return false;
        std::size_t done = 0;
        while (done < count) {
            const std::uint64_t wanted = offset + done + (count - done);  // end of the request
            std::uint64_t span = std::min<std::uint64_t>(bounceBytes, wanted - position);
            span += (unit_ - span % unit_) % unit_;
            const std::uint64_t got = readAligned(position, bounce.data(), span);
            const std::uint64_t skip = offset + done - position;
            if (got <= skip) return false;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(got - skip, count - done));
            std::memcpy(out + done, bounce.data() + skip, take);
            done += take;
            if (done < count && got < span) return false;
            position += span;
        }
        return true;
    }

    HANDLE handle_;
    std::string path_;
    std::uint64_t size_;
    bool drive_;  // raw reads: the buffer must be aligned too
    std::uint32_t unit_;
    std::uint32_t reported_;
    std::uint32_t chosen_;
    DriveGeometry geometry_;
};

OpenError openErrorOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
        return OpenError::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return OpenError::PermissionDenied;
    default:
        return OpenError::Other;
    }
}

// The variable read as UTF-16, so that paths outside the ANSI code page
// survive; false when it is not set.
bool diskListVariable(std::string& value) {
    const wchar_t* list = ::_wgetenv(L"QUORVANE_DISKS");
    if (!list) return false;
    value = win32::utf8(list);
    return true;
}

}  // namespace

namespace backend {

std::string driveEntry(int driveNumber) {
    if (driveNumber < 0) return std::string();
    std::string list;
    if (!diskListVariable(list)) return "\\\\.\\PhysicalDrive" + std::to_string(driveNumber);
    return entryAt(splitDiskList(list, ';'), driveNumber);
}

// Without QUORVANE_DISKS the disk list tries \\.\PhysicalDrive0 to 19.
int configuredDriveCount() {
    std::string list;
    if (!diskListVariable(list)) return 20;
    return static_cast<int>(splitDiskList(list, ';').size());
}

// A file by its volume's serial number and its file index; a device (or
// anything that cannot be opened so) is not told apart.
std::optional<FileIdentity> identityOf(const std::string& path) {
    if (path.empty()) return std::nullopt;
    HANDLE handle = ::CreateFileW(win32::wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!known) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::unique_ptr<SectorSource> openFile(const std::string& path, std::uint32_t chosen, OpenError* error) {
    const std::wstring name = win32::wide(path);
    // A folder opens only with backup semantics, and refuses with "access
    // denied" otherwise: it is no drive, whatever the rights.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (error) *error = OpenError::Other;
        return nullptr;
    }
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error) *error = openErrorOf(::GetLastError());
        return nullptr;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        if (error) *error = OpenError::Other;
        return nullptr;
    }

    std::uint64_t size = 0;
    bool drive = false;
    std::uint32_t unit = 512;
    std::uint32_t reported = 0;
    DriveGeometry geometry;
    DWORD returned = 0;
    GET_LENGTH_INFORMATION length{};
    DISK_GEOMETRY_EX disk{};
    if (::DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned,
                          nullptr)) {
        // A drive: its length, and its geometry with the sector size that
        // raw reads must keep to.
        size = static_cast<std::uint64_t>(length.Length.QuadPart);
        drive = true;
        if (::DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &disk, sizeof disk, &returned,
                              nullptr) &&
            disk.Geometry.BytesPerSector > 0) {
            geometry.cylinders = disk.Geometry.Cylinders.QuadPart;
            geometry.tracksPerCylinder = disk.Geometry.TracksPerCylinder;
            geometry.sectorsPerTrack = disk.Geometry.SectorsPerTrack;
            geometry.bytesPerSector = disk.Geometry.BytesPerSector;
            reported = disk.Geometry.BytesPerSector;
            unit = reported;
        }
    } else {
        LARGE_INTEGER bytes{};
        if (!::GetFileSizeEx(handle, &bytes)) {
            ::CloseHandle(handle);
            if (error) *error = OpenError::Other;
            return nullptr;
        }
        size = static_cast<std::uint64_t>(bytes.QuadPart);
    }
    return std::make_unique<FileSource>(handle, path, size, drive, unit, reported, chosen, geometry);
}

}  // namespace backend

DriveGeometry geometryOf(const SectorSource& source) {
    if (const auto* file = dynamic_cast<const FileSource*>(&source))
        if (file->geometry().cylinders > 0 && file->geometry().bytesPerSector > 0) return file->geometry();
    // An image (or a drive whose geometry cannot be read): whole cylinders
    // of 255 heads and 63 sectors of 512 bytes, as the system reports them
    // for a disk of that size.
    return backend::wholeCylinders(source);
}

}  // namespace platform
