// Fuzz target: the record operations over a tiny disk made of the input
// bytes: lookups through the MFT map, names, file runs, directory lookups
// through index blocks, companion names, the MFT map from record 0 and the
// MFT search.
#include "core/headless_seam.h"
#include "volume/mft_search.h"
#include "volume/volume.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int sectorsPerCluster = 1 << (data[0] % 5);
    const std::int64_t records = static_cast<std::int64_t>(size / 1024) + 1;
    HeadlessSeam seam;
    SectorReader reader;
    reader.setDriveHandle(platform::memorySource(std::string(reinterpret_cast<const char*>(data), size)));
    const Volume volume(reader, {0, sectorsPerCluster, {{0, records, false}}});

    for (std::int64_t r = 0; r < records; ++r) {
        volume.recordFileName(r);
        volume.recycledFormerPath(r, QStringLiteral("$IABC.txt"));
        volume.findIndexEntry(QStringLiteral("a"), r);
        MftRecord record;
        if (volume.readRecordAtSector(2 * r, record)) volume.fileRuns(FixedUpView::record(record.view()));
        firstRunCluster(reader, 2 * r);
    }
    // Records decoded into a map of their own replace the fixed one.
    RunList map;
    decodeMftMap(reader, 0, 0, sectorsPerCluster, map);
    const Volume decoded(reader, {0, sectorsPerCluster, map});
    for (std::int64_t r = 0; r < 8; ++r) {
        MftRecord rec;
        decoded.readRecord(r, rec);
    }
    if (data[1] & 1) {
        // Started far below the disk, so that only the search's last few
        // hundred probes land on the input's sectors; the rest fail at once.
        RunList found;
        int recordSize = MftRecord::kSize;
        recoverMftMap(reader, seam, -99LL * 64400, static_cast<std::int64_t>(data[1]), found, recordSize);
    }
    return 0;
}
