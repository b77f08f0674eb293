// Windows backend of the mount-point interface: the mounted-devices table
// is HKLM\SYSTEM\MountedDevices, read with RegOpenKeyExW, RegQueryInfoKeyW
// and RegEnumValueW; the logical drives come from GetLogicalDrives,
// GetDriveTypeW and GetDiskFreeSpaceExW.
#include "disk/mount_points.h"

#include "disk/win32_text.h"

#include <algorithm>
#include <vector>
#include <windows.h>

namespace platform {
namespace {

// Answers questions about mounted volumes from the registry and the Windows drive calls. Reading
// the table takes an order of calls: openMountedDevices, then mountedDeviceValue for each index,
// then closeMountedDevices. These three share one registry key handle, while the count and the
// logical drive queries work without it.
const wchar_t kMountedDevices[] = L"SYSTEM\\MountedDevices";

class RegistryMountPoints : public MountPoints {
public:
    ~RegistryMountPoints() override { closeMountedDevices(); }

    // Uses a key handle of its own, so it neither needs nor disturbs an open enumeration. A
    // failure counts as an empty table.
    int mountedDeviceCount() override {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMountedDevices, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return 0;
        DWORD values = 0;
        const LONG status = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                               nullptr, nullptr, nullptr, nullptr);
        ::RegCloseKey(key);
        return status == ERROR_SUCCESS ? static_cast<int>(values) : 0;
    }

    bool openMountedDevices() override {
        // Drops a handle left from an earlier open, which would otherwise leak when key_ is
        // overwritten.
        closeMountedDevices();
        return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMountedDevices, 0, KEY_READ, &key_) == ERROR_SUCCESS;
    }

    bool mountedDeviceValue(int index, MountedDeviceValue& out) override {
        if (!key_ || index < 0) return false;
        // Value names are at most 16383 characters; the data are asked for
        // again when a value grew between the two calls.
        std::vector<wchar_t> name(16384);
        std::vector<BYTE> data(256);
        for (int attempt = 0; attempt < 4; ++attempt) {
            // Both lengths go in as buffer sizes and come back as the lengths used, so they are
            // set afresh for each attempt.
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataLength = static_cast<DWORD>(data.size());
            DWORD type = 0;
            const LONG status = ::RegEnumValueW(key_, static_cast<DWORD>(index), name.data(), &nameLength, nullptr,
                                                &type, data.data(), &dataLength);
            if (status == ERROR_MORE_DATA) {
                // At least doubles the buffer, from 256 to 512 bytes, or more if the reported
                // length asks for it. The loop gives up after four attempts.
                data.resize(std::max<std::size_t>(dataLength, data.size() * 2));
                continue;
            }
            if (status != ERROR_SUCCESS) return false;
            out.name = win32::latin1(name.data(), nameLength);
            // Only the bytes the call filled are copied; the rest of the buffer is slack.
            out.data.assign(data.begin(), data.begin() + dataLength);
            return true;
        }
        return false;
    }

    void closeMountedDevices() override {
        if (key_) ::RegCloseKey(key_);
        // Cleared so that a repeated close, as from the destructor, does nothing.
        key_ = nullptr;
    }

    std::vector<std::string> logicalDriveRoots() override {
        std::vector<std::string> roots;
        const DWORD drives = ::GetLogicalDrives();
        for (int letter = 0; letter < 26; ++letter)
            if (drives & (1u << letter)) roots.push_back(std::string(1, static_cast<char>('A' + letter)) + ":\\");
        return roots;
    }

    int driveType(const std::string& root) override {
        // Types outside LogicalDriveType pass through too; the caller sorts them out.
        return static_cast<int>(::GetDriveTypeW(win32::fromLatin1(root).c_str()));
    }

    bool totalBytes(const std::string& root, std::uint64_t& bytes) override {
        ULARGE_INTEGER total{};
        if (!::GetDiskFreeSpaceExW(win32::fromLatin1(root).c_str(), nullptr, &total, nullptr)) return false;
        bytes = total.QuadPart;
        return true;
    }

private:
    HKEY key_ = nullptr;
};

}  // namespace

MountPoints& systemMountPoints() {
    // One instance serves all callers, so only one enumeration can be open at a time.
    static RegistryMountPoints registry;
    return registry;
}

}  // namespace platform
