#pragma once
// What each backend of platform.h (platform_linux.cpp, platform_win32.cpp)
// gives the part both share (platform_common.cpp): the drive entries of the
// system and opening one path. Internal to the platform layer.

#include "disk/platform.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace backend {

// Drive n's entry as listed, with its "@SIZE" and "?map=" suffixes if any;
// empty when there is none.
std::string driveEntry(int driveNumber);

// Opens a device or image path, which may end in "@SIZE", read-only.
std::unique_ptr<SectorSource> openFile(std::string path, OpenError* error);

// The non-empty entries of a QUORVANE_DISKS list cut at `separator`
// (':' on Linux, ';' on Windows, where paths hold ':').
std::vector<std::string> splitDiskList(const std::string& list, char separator);

}  // namespace backend
}  // namespace platform
