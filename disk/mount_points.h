#pragma once
// Where the operating system says a volume is mounted: the table of mounted
// devices (which drive letter belongs to which disk signature and partition
// offset) and the logical drives with their type and size.
//
// The drive-letter texts of the disk list are computed over this interface, so
// the algorithms run unchanged on any backend and in tests with a fake. Like
// platform.h it is free of Qt.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One value of the mounted-devices table: its name (one byte per character)
// and its raw data.
struct MountedDeviceValue {
    std::string name;
    std::vector<std::uint8_t> data;
};

// Drive types of logical drives that can hold a partition of a physical disk.
enum LogicalDriveType : int {
    DriveRemovable = 2,
    DriveFixed = 3,
    DriveRamDisk = 6,
};

class MountPoints {
public:
    virtual ~MountPoints() = default;

    // Number of values in the mounted-devices table (0 when there is no table).
    virtual int mountedDeviceCount() = 0;
    // Opens the table for enumeration; false when it cannot be opened.
    virtual bool openMountedDevices() = 0;
    // Value `index` of the opened table; false when it cannot be read.
    virtual bool mountedDeviceValue(int index, MountedDeviceValue& out) = 0;
    virtual void closeMountedDevices() = 0;

    // Root paths of the logical drives in system order ("C:\", "D:\", ...).
    virtual std::vector<std::string> logicalDriveRoots() = 0;
    // Numeric drive type of a root path (see LogicalDriveType).
    virtual int driveType(const std::string& root) = 0;
    // Total bytes of the volume at a root path; false when it cannot be read.
    virtual bool totalBytes(const std::string& root, std::uint64_t& bytes) = 0;
};

// The mount points of this system. Linux has neither a mounted-devices table
// nor drive letters, so its backend reports none of either.
MountPoints& systemMountPoints();

}  // namespace platform
