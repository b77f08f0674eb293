// Fuzz target: the input as a container file (damaged headers and tables of
// the E01, VHD, VHDX, VMDK and qcow2 seeds run-fuzzers.sh writes), opened
// through the source its signature picks and read at its start, its end and
// a few places between. It opens or is refused; what it reads stays inside
// the disk's size; nothing hangs, crashes or allocates without bound.
#include "container/container_sources.h"
#include "disk/container_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView all(data, size);
    const ByteView head = all.sub(0, std::min<std::size_t>(size, 512));
    const ByteView tail = size >= 512 ? all.sub(static_cast<std::int64_t>(size) - 512, 512) : ByteView();
    const platform::ContainerFormat format = platform::containerFormatOf(head, tail);
    if (format == platform::ContainerFormat::None) return 0;
    // The libraries open files by name: the input is one, alone in a folder
    // of this process, under the name its format goes by.
    static const std::string folder = "/tmp/quorvane-fuzz-containers-" + std::to_string(::getpid());
    static const int made = ::mkdir(folder.c_str(), 0700);
    (void)made;
    const std::string path = folder + "/disk." + (format == platform::ContainerFormat::Ewf ? "E01" : "img");
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    platform::ContainerOpening opened = container::openContainer(format, path);
    std::remove(path.c_str());  // the library holds it open, if it opened it
    if (!opened.disk) {
        if (opened.error == platform::OpenError::None) __builtin_trap();
        return 0;
    }
    const std::uint64_t disk = opened.disk->sizeBytes();
    if (disk == 0 || disk > container::kLargestDiskBytes) __builtin_trap();
    std::vector<char> buffer(64 * 1024);
    const std::uint64_t span = std::min<std::uint64_t>(disk, buffer.size());
    for (std::uint64_t at : {std::uint64_t(0), disk / 3, disk / 2, disk - span}) {
        const std::uint64_t start = std::min(at, disk - span);
        opened.disk->readAt(start, buffer.data(), static_cast<std::size_t>(span));
    }
    if (opened.disk->readAt(disk, buffer.data(), 1)) __builtin_trap();
    return 0;
}
