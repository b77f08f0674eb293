#include "recovery/destination_guard.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::string canonical(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::string();
    return buffer;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The sysfs folder of a block device: <sys>/dev/block/MAJ:MIN resolved.
std::string deviceFolder(dev_t dev, const std::string& sysRoot) {
    return canonical(sysRoot + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
}

// A partition's folder sits inside its disk's folder and has a "partition" file.
std::string diskFolder(const std::string& folder) {
    if (folder.empty() || !exists(folder + "/partition")) return folder;
    const auto slash = folder.find_last_of('/');
    return slash == std::string::npos ? folder : folder.substr(0, slash);
}

bool isInside(const std::string& folder, const std::string& disk) {
    return folder == disk || folder.compare(0, disk.size() + 1, disk + "/") == 0;
}

// Collects the device folder and, through "slaves", every device it is built
// on. Sysfs has no cycles, but the walk stops at a folder seen before anyway.
void collectStack(const std::string& folder, std::set<std::string>& seen) {
    if (folder.empty() || !seen.insert(folder).second || seen.size() > 256) return;
    const std::string slaves = folder + "/slaves";
    if (DIR* dir = ::opendir(slaves.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            collectStack(canonical(slaves + "/" + e->d_name), seen);
        }
        ::closedir(dir);
    }
    // A partition is built on its disk.
    const std::string disk = diskFolder(folder);
    if (disk != folder) collectStack(disk, seen);
}

// The device a mount with an anonymous device number (btrfs and the like)
// was mounted from, through the mount table.
dev_t mountSourceDevice(dev_t anonymous) {
    std::ifstream table("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(anonymous)) + ":" + std::to_string(minor(anonymous));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, majmin;
        fields >> id >> parent >> majmin;
        if (majmin != wanted) continue;
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source;
        tail >> type >> source;
        struct stat st;
        if (source.rfind("/dev/", 0) == 0 && ::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            return st.st_rdev;
    }
    return 0;
}

}  // namespace

bool deviceOnDrive(dev_t device, dev_t drive, const std::string& sysRoot) {
    if (device == drive) return true;
    const std::string driveDisk = diskFolder(deviceFolder(drive, sysRoot));
    if (driveDisk.empty()) return false;
    std::set<std::string> stack;
    collectStack(deviceFolder(device, sysRoot), stack);
    for (const auto& folder : stack)
        if (isInside(folder, driveDisk)) return true;
    return false;
}

bool destinationOnSourceDrive(const QString& destination, const std::string& sourcePath) {
    if (sourcePath.empty()) return false;
    struct stat source;
    if (::stat(sourcePath.c_str(), &source) != 0 || !S_ISBLK(source.st_mode)) return false;
    // The destination may not exist yet: its nearest existing folder holds it.
    QString probe = QDir::cleanPath(destination);
    struct stat dest;
    while (::stat(QFile::encodeName(probe).constData(), &dest) != 0) {
        const QString up = QFileInfo(probe).path();
        if (up == probe) return false;
        probe = up;
    }
    dev_t device = dest.st_dev;
    if (major(device) == 0) {
        device = mountSourceDevice(device);
        if (device == 0) return false;
    }
    return deviceOnDrive(device, source.st_rdev);
}
