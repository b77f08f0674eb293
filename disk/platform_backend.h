#pragma once
// What each backend of platform.h (platform_linux.cpp, platform_win32.cpp)
// gives the part both share (platform_common.cpp): the drive entries of the
// system and opening one path. Internal to the platform layer.

#include "disk/platform.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace backend {

// Drive n's entry as listed, with its "@SIZE" and "?map=" suffixes if any;
// empty when there is none.
std::string driveEntry(int driveNumber);

// How many drive numbers the system's own drives (or QUORVANE_DISKS) take
// from 0 on; images opened while the program runs are numbered after them.
int configuredDriveCount();

// What a path names, to tell whether two paths are one drive (a device, or
// a file by its volume and file number); nothing when it cannot be told.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity& o) const { return volume == o.volume && file == o.file; }
};
std::optional<FileIdentity> identityOf(const std::string& path);

// Opens a device or image path (not empty, its "@SIZE" taken off into
// `chosenSectorSize`) read-only.
std::unique_ptr<SectorSource> openFile(const std::string& path, std::uint32_t chosenSectorSize, OpenError* error);

// Shared by the backends:
// the non-empty entries of a QUORVANE_DISKS list cut at `separator`
// (':' on Linux, ';' on Windows, where paths hold ':');
std::vector<std::string> splitDiskList(const std::string& list, char separator);
// entry n of a list, empty past its end;
std::string entryAt(const std::vector<std::string>& entries, int n);
// whole cylinders of 255 heads and 63 sectors of 512 bytes over the
// source's size: the geometry of an image.
DriveGeometry wholeCylinders(const SectorSource& source);

}  // namespace backend
}  // namespace platform
