#pragma once
// Whether a folder lies on the physical drive being read, the Windows way:
// the volume that holds the folder against the volumes of the source drive.
// (On Linux the guard compares block devices through sysfs instead, in
// recovery/destination_guard_linux.cpp.) Free of Qt.

#include <string>

namespace platform {

// True when `folder` (UTF-8; it need not exist yet, its nearest existing
// parent counts) lies on a volume with an extent on the physical drive
// `sourcePath` (\\.\PhysicalDriveN, "@SIZE" allowed). A source that is an
// image file is no drive: files written beside it do not touch it.
bool folderOnSourceDrive(const std::string& folder, const std::string& sourcePath);

}  // namespace platform
