// Fuzz target: the session's record operations over a tiny disk made of the
// input bytes: lookups through the MFT map, names, run
// decoding in both modes, directory lookups through index blocks, companion
// names and the MFT search.
#include "core/headless_seam.h"
#include "scan/mft_ops.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int sectorsPerCluster = 1 << (data[0] % 5);
    const std::int64_t records = static_cast<std::int64_t>(size / 1024) + 1;
    HeadlessSeam seam;
    RecoverySession s(seam);
    s.reader.setDriveHandle(platform::memorySource(std::string(reinterpret_cast<const char*>(data), size)));
    s.mftMap = {{0, records, false}};

    for (std::int64_t r = 0; r < records; ++r) {
        recordFileName(s, r);
        s.fullPathMode = (r & 1) != 0;
        recycledFormerName(s, r, QStringLiteral("$IABC.txt"));
        findIndexEntry(s, QStringLiteral("a"), r, 0, sectorsPerCluster);
        s.clickMode = true;
        decodeDataRuns(s, 0, 2 * r, sectorsPerCluster);
        s.clickMode = false;
        firstRunCluster(s, 2 * r);
    }
    // Records decoded into the map replace the fixed one.
    s.mftMap.clear();
    decodeDataRuns(s, 0, 0, sectorsPerCluster);
    for (std::int64_t r = 0; r < 8; ++r) {
        MftRecord rec;
        readRecord(s, r, rec);
    }
    if (data[1] & 1) {
        // Started far below the disk, so that only the search's last few
        // hundred probes land on the input's sectors; the rest fail at once.
        s.mftMap.clear();
        recoverMftMap(s, -99LL * 64400, static_cast<std::int64_t>(data[1]));
    }
    return 0;
}
