// The Windows guard: the disk number of the source drive
// (IOCTL_STORAGE_GET_DEVICE_NUMBER) against the disks that the volume
// holding the folder has extents on (GetVolumePathNameW,
// GetVolumeNameForVolumeMountPointW, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS).
#include "disk/volume_guard.h"

#include "disk/platform.h"
#include "disk/win32_text.h"

#include <vector>
#include <windows.h>
#include <winioctl.h>

namespace platform {
namespace {

// A handle for queries only: no read or write access is asked for.
HANDLE openForQuery(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The disk number of a physical drive; false for anything else.
bool diskNumberOf(const std::string& sourcePath, DWORD& number) {
    std::string path = sourcePath;
    takeSectorSizeSuffix(path);
    if (path.empty()) return false;
    const HANDLE handle = openForQuery(win32::wide(path));
    if (handle == INVALID_HANDLE_VALUE) return false;
    STORAGE_DEVICE_NUMBER device{};
    DWORD returned = 0;
    const bool ok = ::DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &device, sizeof device,
                                      &returned, nullptr) &&
                    device.DeviceType == FILE_DEVICE_DISK;
    ::CloseHandle(handle);
    if (ok) number = device.DeviceNumber;
    return ok;
}

// The nearest existing folder or file at or above `path`.
std::wstring nearestExisting(std::wstring path) {
    while (!path.empty() && ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const std::size_t slash = path.find_last_of(L"\\/");
        if (slash == std::wstring::npos) return std::wstring();
        path.resize(slash);
        // "C:" alone names the current folder of drive C: the root is meant.
        if (path.size() == 2 && path[1] == L':') path += L'\\';
    }
    return path;
}

// The disk numbers of the volume that holds `path`.
std::vector<DWORD> disksOfVolumeAt(const std::wstring& path) {
    std::vector<DWORD> disks;
    wchar_t mountPoint[MAX_PATH + 1] = {};
    wchar_t volume[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(path.c_str(), mountPoint, MAX_PATH)) return disks;
    if (!::GetVolumeNameForVolumeMountPointW(mountPoint, volume, MAX_PATH)) return disks;
    // "\\?\Volume{...}\" opens as the volume without its trailing backslash.
    std::wstring name = volume;
    if (!name.empty() && name.back() == L'\\') name.pop_back();
    const HANDLE handle = openForQuery(name);
    if (handle == INVALID_HANDLE_VALUE) return disks;
    // A volume spanning several disks needs room for more extents.
    std::vector<std::uint8_t> buffer(sizeof(VOLUME_DISK_EXTENTS));
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD returned = 0;
        if (::DeviceIoControl(handle, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
            const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
            for (DWORD i = 0; i < extents->NumberOfDiskExtents; ++i) disks.push_back(extents->Extents[i].DiskNumber);
            break;
        }
        if (::GetLastError() != ERROR_MORE_DATA) break;
        buffer.resize(buffer.size() * 4);
    }
    ::CloseHandle(handle);
    return disks;
}

}  // namespace

bool folderOnSourceDrive(const std::string& folder, const std::string& sourcePath) {
    DWORD source = 0;
    if (!diskNumberOf(sourcePath, source)) return false;
    wchar_t full[32768];
    const std::wstring wanted = win32::wide(folder);
    const DWORD length = ::GetFullPathNameW(wanted.c_str(), 32768, full, nullptr);
    if (length == 0 || length >= 32768) return false;
    const std::wstring probe = nearestExisting(std::wstring(full, length));
    if (probe.empty()) return false;
    for (DWORD disk : disksOfVolumeAt(probe))
        if (disk == source) return true;
    return false;
}

}  // namespace platform
