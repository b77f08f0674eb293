// Fuzz target: the input as a FAT or exFAT volume (its boot sector first):
// the table read, every directory walked from the root (each folder once,
// live and deleted), every file placed, the deleted ones settled against each
// other, and each entry read back by its volume byte. Nothing may crash,
// hang or read outside the volume, and a file never gets more clusters than
// its size needs.
#include "fat/fat_volume.h"

#include <string>
#include <unordered_set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SectorReader reader;
    reader.setDriveHandle(platform::memorySource(std::string(reinterpret_cast<const char*>(data), size)));
    const std::shared_ptr<fat::FatVolume> volume = fat::FatVolume::open(reader, 0);
    if (!volume) return 0;
    const fat::FatLayout& layout = volume->layout();
    std::vector<fat::Directory> todo{volume->root()};
    std::unordered_set<std::uint32_t> seen;
    std::vector<fat::DeletedFile> deleted;
    for (std::size_t i = 0; i < todo.size() && i < 64; ++i) {
        const fat::Directory dir = todo[i];
        for (const fat::DirEntry& e : fat::parseDirectory(layout, dir.view(), true)) {
            const std::uint64_t offset = volume->offsetOf(dir, e.position);
            fat::DirEntry back;
            volume->entryAt(offset, back);
            if (e.directory) {
                if (seen.insert(e.firstCluster).second) todo.push_back(volume->directory(e));
                continue;
            }
            const fat::FilePlace place = volume->place(e);
            if (fat::clustersIn(place.runs) > place.clustersNeeded) __builtin_trap();
            for (const fat::ClusterRun& r : place.runs)
                if (!layout.validCluster(r.first) || !layout.validCluster(std::uint64_t(r.first) + r.count - 1))
                    __builtin_trap();
            if (e.deleted) deleted.push_back({e, offset, {}});
        }
    }
    volume->resolveDeleted(deleted, {});
    for (const fat::DeletedFile& f : deleted)
        if (fat::clustersIn(f.place.runs) > f.place.clustersNeeded) __builtin_trap();
    return 0;
}
