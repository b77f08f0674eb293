// FILE records found by sweeping a drive whose MFT map is lost: every
// position, whole records only, damaged ones told, one number's latest state.

#include "core/headless_seam.h"
#include "disk/platform.h"
#include "ntfs_crafted.h"
#include "volume/record_finder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Placed {
    std::int64_t sector;
    std::uint32_t number;
    bool damaged;
};

TEST(RecordFinder, FindsWholeRecordsAtAnySectorAndTellsTheDamagedOnes) {
    constexpr std::int64_t kSectors = 64;
    std::string disk(kSectors * 512, '\0');
    const auto put = [&](std::int64_t sector, const MftRecord& r) {
        disk.replace(static_cast<std::size_t>(sector * 512), 1024, reinterpret_cast<const char*>(r.bytes.data()), 1024);
    };
    put(4, crafted::Record(40).finish());    // on a 1 KiB boundary
    put(9, crafted::Record(41).finish());    // between: MFTs of 512-byte clusters lie anywhere
    MftRecord marked = crafted::Record(42).finish();
    std::memcpy(marked.bytes.data(), "BAAD", 4);
    put(20, marked);
    MftRecord torn = crafted::Record(43).finish();
    torn.bytes[1022] ^= 0xFF;                // its second sector written apart
    put(30, torn);
    put(31 + 16, crafted::Record(44).finish());  // across the end of a 16-sector block: sectors 47 and 48
    // The first half of one in the drive's last sector: it runs past the
    // drive and is not whole.
    const MftRecord cut = crafted::Record(45).finish();
    disk.replace(static_cast<std::size_t>((kSectors - 1) * 512), 512, reinterpret_cast<const char*>(cut.bytes.data()), 512);

    SectorReader reader;
    reader.setDriveHandle(platform::memorySource(disk));
    HeadlessSeam seam;
    TaskContext task(seam);
    SweepOptions options;
    options.blockBytes = 16 * 512;
    std::vector<Placed> found;
    findScatteredRecords(reader, task, 0, kSectors,
                         [&](const FoundRecord& r) {
                             EXPECT_EQ(std::memcmp(r.bytes.data(), disk.data() + r.sector * 512, 1024), 0);
                             found.push_back({r.sector, r.number, r.damaged});
                         },
                         options);
    ASSERT_EQ(found.size(), 5u);
    const Placed expected[] = {{4, 40, false}, {9, 41, false}, {20, 42, true}, {30, 43, true}, {47, 44, false}};
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].sector, expected[i].sector) << i;
        EXPECT_EQ(found[i].number, expected[i].number) << i;
        EXPECT_EQ(found[i].damaged, expected[i].damaged) << i;
    }
}

TEST(RecordFinder, TheLatestStateOfAFileWins) {
    const auto state = [](std::uint16_t sequence, std::uint64_t lsn, bool damaged) {
        FoundRecord r;
        r.sequence = sequence;
        r.logSequence = lsn;
        r.damaged = damaged;
        return r;
    };
    const struct {
        FoundRecord candidate, kept;
        bool wins;
    } cases[] = {
        {state(5, 1, false), state(4, 900, false), true},   // a later use of the record
        {state(4, 900, false), state(5, 1, false), false},
        {state(4, 901, false), state(4, 900, false), true},  // the same use, written later
        {state(4, 900, false), state(4, 900, true), true},   // sound over torn
        {state(4, 900, true), state(4, 900, false), false},
        {state(4, 900, false), state(4, 900, false), false},  // a copy of what is kept
    };
    for (const auto& c : cases) EXPECT_EQ(supersedes(c.candidate, c.kept), c.wins);
}

}  // namespace
