// Linux backend of the mount-point interface: no registry, no drive letters.
#include "disk/mount_points.h"

namespace platform {
namespace {

class NoMountPoints : public MountPoints {
public:
    int mountedDeviceCount() override { return 0; }
    bool openMountedDevices() override { return false; }
    bool mountedDeviceValue(int, MountedDeviceValue&) override { return false; }
    void closeMountedDevices() override {}
    std::vector<std::string> logicalDriveRoots() override { return {}; }
    int driveType(const std::string&) override { return 0; }
    bool totalBytes(const std::string&, std::uint64_t&) override { return false; }
};

}  // namespace

MountPoints& systemMountPoints() {
    static NoMountPoints none;
    return none;
}

}  // namespace platform
