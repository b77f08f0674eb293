// Fuzz target: the input, after a byte that picks the file system, as one
// directory's bytes (parsed with and without its deleted entries) and as an
// allocation table whose chains are walked from the first clusters the
// entries name. Names stay within their 255 characters, chains within their
// limits and the table's clusters.
#include "fat/fat_directory.h"
#include "fat/fat_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const fat::FatType kTypes[] = {fat::FatType::Fat12, fat::FatType::Fat16, fat::FatType::Fat32,
                                          fat::FatType::ExFat};
    fat::FatLayout layout;
    layout.type = kTypes[data[0] % 4];
    layout.clusterBytes = 512;
    layout.clusterCount = static_cast<std::uint32_t>(std::min<std::size_t>(size, 4096));
    const ByteView bytes(data + 1, size - 1);
    for (const bool withDeleted : {false, true}) {
        for (const fat::DirEntry& e : fat::parseDirectory(layout, bytes, withDeleted)) {
            if (e.name.isEmpty() || e.name.size() > 255 || e.position + 32 > bytes.size()) __builtin_trap();
            if (!withDeleted && e.deleted) __builtin_trap();
            const fat::FatTable table(layout, bytes);
            bool whole = false;
            const std::vector<fat::ClusterRun> runs = table.chain(e.firstCluster, 64, &whole);
            if (fat::clustersIn(runs) > 64) __builtin_trap();
            for (const fat::ClusterRun& r : runs)
                if (!layout.validCluster(r.first)) __builtin_trap();
        }
    }
    return 0;
}
