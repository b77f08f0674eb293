// The platform layer's Windows backend against the calls it was written for.
//
// Cross-compiled with mingw-w64 and run under Wine by scripts/windows-check.sh;
// plain C++ with no Qt and no test framework. Run with the argument "values"
// it prints the mounted-devices values to write first, one a line as NAME
// HEXDATA (the script writes them with Wine's `reg add`); run without
// arguments it checks, printing each failure and a closing line
// "N passed, N failed".
#include "disk/drive_letters.h"
#include "disk/mapped_image.h"
#include "disk/mount_points.h"
#include "disk/platform.h"
#include "disk/rescue_map.h"
#include "disk/volume_guard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include "disk/win32_text.h"
#include <windows.h>
#endif

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const char* what, int line, const std::string& detail = std::string()) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAILED line %d: %s%s%s\n", line, what, detail.empty() ? "" : " -- ", detail.c_str());
}
#define CHECK(condition) check((condition), #condition, __LINE__)
// Each side is evaluated once.
#define CHECK_EQ(actual, expected)                                                             \
    do {                                                                                       \
        const auto checkedValue = (actual);                                                    \
        check(checkedValue == (expected), #actual " == " #expected, __LINE__,                  \
              "got \"" + text(checkedValue) + "\"");                                          \
    } while (false)

std::string text(const std::string& s) { return s; }
template <typename T>
std::string text(T value) {
    return std::to_string(value);
}
std::string text(platform::OpenError e) { return platform::openErrorText(e); }

// The values the script writes to HKLM\SYSTEM\MountedDevices.
constexpr std::uint32_t kSignature = 0x5155524f;  // an MBR disk's signature
constexpr std::int64_t kMbrStart = 2048;          // its partition's first sector
const platform::MountedDeviceValue& mbrValue() {
    static const platform::MountedDeviceValue value = [] {
        platform::MountedDeviceValue v;
        v.name = "\\DosDevices\\Q:";
        const std::uint64_t offset = static_cast<std::uint64_t>(kMbrStart) * 512;
        for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<std::uint8_t>(kSignature >> (8 * i)));
        for (int i = 0; i < 8; ++i) v.data.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
        return v;
    }();
    return value;
}
PartitionGuid gptGuid() {
    // 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 in its on-disk byte order.
    return {0x3C, 0x2D, 0x1E, 0x0F, 0x5A, 0x4B, 0x78, 0x69, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
}
std::vector<platform::MountedDeviceValue> registryValues() {
    std::vector<platform::MountedDeviceValue> values;
    values.push_back(mbrValue());
    platform::MountedDeviceValue gpt;
    gpt.name = "\\DosDevices\\R:";
    const std::string prefix = "DMIO:ID:";
    gpt.data.assign(prefix.begin(), prefix.end());
    const PartitionGuid guid = gptGuid();
    gpt.data.insert(gpt.data.end(), guid.begin(), guid.end());
    values.push_back(gpt);
    // The same partition under its volume name: not a drive letter.
    platform::MountedDeviceValue volume = mbrValue();
    volume.name = "\\??\\Volume{5155524f-0000-4000-8000-000000000001}";
    values.push_back(volume);
    return values;
}

std::string hex(const std::vector<std::uint8_t>& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

#ifdef _WIN32

using platform::win32::wide;

// The byte at offset i of the test images: no two neighbouring sectors alike.
std::uint8_t patternAt(std::uint64_t i) { return static_cast<std::uint8_t>(i ^ (i >> 9) ^ (i >> 17) ^ 0x5a); }

bool writeFile(const std::string& path, const std::string& bytes) {
    const HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    ::CloseHandle(h);
    return ok;
}

std::string patternImage(std::uint64_t size) {
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(patternAt(i));
    return bytes;
}

// Reads [offset, offset+count) into a buffer placed `misalign` bytes past
// an aligned start; true when the read succeeded and gave the pattern.
bool readsPattern(platform::SectorSource& source, std::uint64_t offset, std::size_t count, std::size_t misalign) {
    std::vector<std::uint8_t> buffer(count + 4096 + misalign);
    std::uint8_t* start = buffer.data() + (4096 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096) + misalign;
    if (!source.readAt(offset, start, count)) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (start[i] != patternAt(offset + i)) return false;
    return true;
}

void setDisks(const std::string& list) { ::_wputenv_s(L"QUORVANE_DISKS", wide(list).c_str()); }
void unsetDisks() { ::_wputenv_s(L"QUORVANE_DISKS", L""); }

void checkImages(const std::string& folder) {
    // Two whole cylinders of 255 x 63 x 512 bytes and 1000 bytes more: no
    // whole number of sectors.
    const std::uint64_t cylinder = 255ull * 63 * 512;
    const std::uint64_t size = 2 * cylinder + 1000;
    const std::string image = folder + "\\disk.img";
    CHECK(writeFile(image, patternImage(size)));

    platform::OpenError error = platform::OpenError::Other;
    auto source = platform::openPath(image, &error);
    CHECK(source != nullptr);
    CHECK_EQ(error, platform::OpenError::None);
    if (!source) return;
    CHECK_EQ(source->sizeBytes(), size);
    CHECK_EQ(source->path(), image);
    CHECK_EQ(source->reportedSectorSize(), 0u);
    CHECK_EQ(source->chosenSectorSize(), 0u);

    // Aligned and unaligned offsets, lengths and buffers; spans across the
    // widened read's bounce buffer; the image's ragged end.
    const struct {
        std::uint64_t offset;
        std::size_t count;
        std::size_t misalign;
    } reads[] = {
        {0, 512, 0},          {0, 4096, 0},           {1, 1, 0},
        {511, 2, 0},          {100, 5000, 3},         {512, 512, 1},
        {513, (1u << 20) + 3, 0}, {3, 3u << 20, 7},   {cylinder - 1, 2, 0},
        {size - 10, 10, 0},   {size - 1000, 1000, 0}, {size - 1511, 1511, 5},
        {size - 1, 1, 0},     {0, static_cast<std::size_t>(size), 0},
    };
    for (const auto& r : reads)
        check(readsPattern(*source, r.offset, r.count, r.misalign), "read of the image gives its bytes", __LINE__,
              "offset " + std::to_string(r.offset) + " count " + std::to_string(r.count) + " buffer +" +
                  std::to_string(r.misalign));
    std::vector<std::uint8_t> buffer(8192);
    CHECK(!source->readAt(size - 5, buffer.data(), 10));
    CHECK(!source->readAt(size, buffer.data(), 1));
    CHECK(!source->readAt(size + 4096, buffer.data(), 512));
    CHECK(!source->readAt(~0ull - 10, buffer.data(), 512));
    CHECK(source->readAt(size, buffer.data(), 0));

    const platform::DriveGeometry g = platform::geometryOf(*source);
    CHECK_EQ(g.cylinders, 2);
    CHECK_EQ(g.tracksPerCylinder, 255u);
    CHECK_EQ(g.sectorsPerTrack, 63u);
    CHECK_EQ(g.bytesPerSector, 512u);

    // A sector size set for the drive is kept apart from its path.
    auto chosen = platform::openPath(image + "@4096", &error);
    CHECK(chosen != nullptr);
    if (chosen) {
        CHECK_EQ(chosen->chosenSectorSize(), 4096u);
        CHECK_EQ(chosen->path(), image);
        CHECK(readsPattern(*chosen, 4095, 2, 0));
    }

    // A name outside the ANSI code page.
    const std::string unicode = folder + "\\\xE7\xA3\x81\xE7\x9B\x98.img";  // 磁盘.img
    CHECK(writeFile(unicode, patternImage(3000)));
    auto named = platform::openPath(unicode, &error);
    CHECK(named != nullptr);
    if (named) {
        CHECK_EQ(named->sizeBytes(), 3000u);
        CHECK(readsPattern(*named, 1001, 1999, 1));
    }

    // Drive entries are separated by ';': paths hold ':'.
    setDisks(image + ";" + unicode + "@2048;" + folder + "\\missing.img");
    CHECK_EQ(platform::drivePath(0), image);
    CHECK_EQ(platform::drivePath(1), unicode);
    CHECK_EQ(platform::drivePath(2), folder + "\\missing.img");
    CHECK_EQ(platform::drivePath(3), "");
    auto second = platform::openDrive(1, &error);
    CHECK(second != nullptr);
    if (second) CHECK_EQ(second->chosenSectorSize(), 2048u);
    CHECK(platform::openDrive(2, &error) == nullptr);
    CHECK_EQ(error, platform::OpenError::NotFound);
    unsetDisks();
    CHECK_EQ(platform::drivePath(0), "\\\\.\\PhysicalDrive0");
    CHECK_EQ(platform::drivePath(7), "\\\\.\\PhysicalDrive7");
    CHECK_EQ(platform::drivePath(-1), "");
}

void checkOpenErrors(const std::string& folder) {
    platform::OpenError error = platform::OpenError::None;
    CHECK(platform::openPath(folder + "\\no-such.img", &error) == nullptr);
    CHECK_EQ(error, platform::OpenError::NotFound);
    CHECK(platform::openPath(folder + "\\no-such-folder\\disk.img", &error) == nullptr);
    CHECK_EQ(error, platform::OpenError::NotFound);
    CHECK(platform::openPath("", &error) == nullptr);
    CHECK_EQ(error, platform::OpenError::NotFound);
    // A folder is no drive, although Windows refuses it as "access denied".
    CHECK(platform::openPath(folder, &error) == nullptr);
    CHECK_EQ(error, platform::OpenError::Other);
    // A file another program holds without sharing: not a question of rights.
    const std::string held = folder + "\\held.img";
    CHECK(writeFile(held, std::string(1024, 'x')));
    const HANDLE h = ::CreateFileW(wide(held).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(h != INVALID_HANDLE_VALUE);
    CHECK(platform::openPath(held, &error) == nullptr);
    CHECK_EQ(error, platform::OpenError::Other);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    // Once it is let go, the image opens while someone else writes it.
    const HANDLE writer = ::CreateFileW(wide(held).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(writer != INVALID_HANDLE_VALUE);
    CHECK(platform::openPath(held, &error) != nullptr);
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
}

void checkRescueMaps(const std::string& folder) {
    const std::string image = folder + "\\rescued.img";
    CHECK(writeFile(image, patternImage(128 * 1024)));
    // The first 64 KiB rescued, the rest bad; the map lies beside the image.
    rescue::RescueMap map(128 * 1024);
    map.set(0, 64 * 1024, rescue::Status::Finished);
    map.set(64 * 1024, 64 * 1024, rescue::Status::BadSector);
    map.identity = "drive=0x20000 offset=0x0";
    std::string why;
    CHECK(map.save(image + ".map", "platform_check", &why));
    CHECK_EQ(why, "");
    CHECK(map.save(image + ".map", "platform_check again", &why));  // replaces the map
    const auto loaded = rescue::RescueMap::load(image + ".map", &why);
    CHECK(loaded.has_value());
    if (loaded) CHECK_EQ(loaded->blocks().size(), 2u);
    if (loaded) CHECK_EQ(loaded->identity, map.identity);

    platform::OpenError error = platform::OpenError::Other;
    auto source = platform::openPath(image, &error);
    CHECK(source != nullptr);
    CHECK(dynamic_cast<platform::MappedImage*>(source.get()) != nullptr);
    if (source) {
        CHECK(readsPattern(*source, 7, 1000, 1));
        CHECK(!readsPattern(*source, 64 * 1024 - 10, 20, 0));
    }
    CHECK(platform::openPath(image + "?map=" + folder + "\\no-such.map", &error) == nullptr);
    CHECK_EQ(error, platform::OpenError::BadMap);
}

void checkMountedDevices() {
    platform::MountPoints& mounts = platform::systemMountPoints();
    const int count = mounts.mountedDeviceCount();
    CHECK(count >= 3);
    // Every value of the table, with Wine's own for C: and Z: among them.
    std::vector<std::string> names;
    bool foundMbr = false;
    CHECK(mounts.openMountedDevices());
    for (int i = 0; i < count; ++i) {
        platform::MountedDeviceValue value;
        if (!mounts.mountedDeviceValue(i, value)) continue;
        names.push_back(value.name);
        if (value.name == mbrValue().name) foundMbr = value.data == mbrValue().data;
    }
    platform::MountedDeviceValue past;
    CHECK(!mounts.mountedDeviceValue(count, past));
    mounts.closeMountedDevices();
    CHECK_EQ(static_cast<int>(names.size()), count);
    CHECK(foundMbr);
    CHECK(std::find(names.begin(), names.end(), "\\DosDevices\\C:") != names.end());
    CHECK(std::find(names.begin(), names.end(), "\\DosDevices\\Z:") != names.end());

    // The values written with `reg add`, turned into drive letters: the MBR
    // disk's by signature and partition offset, the GPT one by its GUID.
    std::string used = "(X:)";
    CHECK_EQ(lookupMountedLetter(mounts, used, kSignature, kMbrStart), "(Q:)");
    CHECK_EQ(lookupMountedLetter(mounts, used, kSignature + 1, kMbrStart), "");
    CHECK_EQ(lookupMountedLetter(mounts, used, kSignature, kMbrStart + 8), "");
    CHECK_EQ(lookupMountedLetter(mounts, used, 0, 4096, gptGuid()), "(R:)");
    PartitionGuid other = gptGuid();
    other[15] ^= 1;
    CHECK_EQ(lookupMountedLetter(mounts, used, 0, 4096, other), "");
    CHECK_EQ(used, "(X:)(Q:)(R:)");
}

void checkLogicalDrives(const std::string& folder) {
    platform::MountPoints& mounts = platform::systemMountPoints();
    const std::vector<std::string> roots = mounts.logicalDriveRoots();
    CHECK(std::find(roots.begin(), roots.end(), "C:\\") != roots.end());
    CHECK(std::find(roots.begin(), roots.end(), "Z:\\") != roots.end());
    CHECK_EQ(mounts.driveType("C:\\"), static_cast<int>(platform::DriveFixed));
    CHECK_EQ(mounts.driveType("Q:\\"), static_cast<int>(DRIVE_NO_ROOT_DIR));
    std::uint64_t bytes = 0;
    CHECK(mounts.totalBytes("C:\\", bytes));
    CHECK(bytes > 0);
    std::uint64_t none = 0;
    CHECK(!mounts.totalBytes("Q:\\", none));
    // C: matched by its size, once Z: (which may lie on the same host file
    // system, as large) is taken.
    const auto sectors = static_cast<std::int64_t>(bytes / 512);
    CHECK_EQ(matchLetterBySize(mounts, "(Z:)", sectors), "(C:)");
    CHECK_EQ(matchLetterBySize(mounts, "(Z:)", sectors + 100001), "    ");
    CHECK_EQ(matchLetterBySize(mounts, "(C:)(Z:)", sectors), "    ");

    // The guard: files written beside an image do not touch it, and a drive
    // that is not there holds nothing.
    CHECK(!platform::folderOnSourceDrive(folder, folder + "\\disk.img"));
    CHECK(!platform::folderOnSourceDrive(folder + "\\not\\yet", folder + "\\disk.img"));
    CHECK(!platform::folderOnSourceDrive(folder, ""));
    CHECK(!platform::folderOnSourceDrive(folder, "\\\\.\\PhysicalDrive9"));
}

std::string makeFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH, temp);
    std::string folder = platform::win32::utf8(std::wstring(temp, n));
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    folder += "\\quorvane-check-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryW(wide(folder).c_str(), nullptr);
    return folder;
}

void removeFolder(const std::string& folder) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW(wide(folder + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..") ::DeleteFileW((wide(folder + "\\") + name).c_str());
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(wide(folder).c_str());
}

#endif

}  // namespace

// Disk images inside containers are refused by their signatures, whatever
// their names; a fixed VHD is read as its disk, without the footer behind it.
void checkContainers(const std::string& folder) {
    const std::string vhdx = folder + "\\container.img";
    std::string bytes = patternImage(65536);
    bytes.replace(0, 8, "vhdxfile");
    CHECK(writeFile(vhdx, bytes));
    platform::OpenError error = platform::OpenError::None;
    CHECK(platform::openPath(vhdx, &error) == nullptr);
    CHECK_EQ(error, platform::OpenError::Container);
    const platform::AddedDrive added = platform::addImageDrive(vhdx);
    CHECK_EQ(added.number, -1);
    CHECK(added.container == platform::ContainerFormat::Vhdx);
    setDisks(vhdx);
    CHECK(platform::driveContainerFormat(0) == platform::ContainerFormat::Vhdx);
    CHECK_EQ(platform::describeOpenError(0, platform::OpenError::Container),
             std::string("a disk image in a container file (VHDX), not a raw disk image: it cannot be read directly yet"));
    unsetDisks();

    const std::string fixed = folder + "\\fixed.vhd";
    std::string footer(512, '\0');
    footer.replace(0, 8, "conectix");
    footer[0x3F] = 2;  // disk type, big-endian: fixed
    CHECK(writeFile(fixed, patternImage(65536) + footer));
    const auto source = platform::openPath(fixed, &error);
    CHECK(source != nullptr);
    if (source) {
        CHECK_EQ(source->sizeBytes(), std::uint64_t(65536));
        CHECK(readsPattern(*source, 65536 - 512, 512, 0));
        std::uint8_t sector[512];
        CHECK(!source->readAt(65536, sector, sizeof sector));
    }
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "values") == 0) {
        for (const auto& v : registryValues()) std::printf("%s %s\n", v.name.c_str(), hex(v.data).c_str());
        return 0;
    }
#ifdef _WIN32
    const std::string folder = makeFolder();
    checkImages(folder);
    checkOpenErrors(folder);
    checkRescueMaps(folder);
    checkContainers(folder);
    checkMountedDevices();
    checkLogicalDrives(folder);
    removeFolder(folder);
#else
    std::printf("the checks are of the Windows backend: build for Windows\n");
    ++failed;
#endif
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
