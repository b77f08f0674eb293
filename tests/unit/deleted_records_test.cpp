// The record pass of the deleted-file detection over hand-made FILE records in
// memory: what it files under which number, and the damaged records it passes
// over. Whole volumes are tested in deleted_files_test.cpp.

#include "unit/tree_rows.h"
#include "core/headless_seam.h"
#include "disk/platform.h"
#include "ntfs_crafted.h"
#include "scan/deleted_files.h"
#include "scan/session.h"
#include "support/failing_source.h"
#include "volume/mft_pass.h"

using treetest::Row;

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::int64_t kMftSector = 100;
constexpr int kRecords = 64;

std::vector<std::uint8_t> u16le(const QString& s) {
    std::vector<std::uint8_t> v;
    for (QChar c : s) v.push_back(c.unicode() & 0xFF), v.push_back(c.unicode() >> 8);
    return v;
}

// An attribute-list entry: type, length, owning record.
void listEntry(std::vector<std::uint8_t>& list, std::uint32_t type, std::uint32_t record, int length = 0x20) {
    std::vector<std::uint8_t> e(static_cast<std::size_t>(length), 0);
    for (int i = 0; i < 4; ++i) {
        e[i] = (type >> (8 * i)) & 0xFF;
        if (0x10 + i < length) e[0x10 + i] = (record >> (8 * i)) & 0xFF;
    }
    e[4] = static_cast<std::uint8_t>(length);
    list.insert(list.end(), e.begin(), e.end());
}

class RecordPass : public ::testing::Test {
protected:
    HeadlessSeam seam;
    RecoverySession s{seam};
    std::string disk = std::string(400 * 512, '\0');

    void putRecord(int position, const MftRecord& r) {
        disk.replace(static_cast<std::size_t>((kMftSector + 2 * position) * 512), 1024,
                     reinterpret_cast<const char*>(r.bytes.data()), 1024);
    }
    void putBytes(std::int64_t sector, const std::vector<std::uint8_t>& bytes) {
        disk.replace(static_cast<std::size_t>(sector * 512), bytes.size(), reinterpret_cast<const char*>(bytes.data()),
                     bytes.size());
    }
    // A live file: $STANDARD_INFORMATION, $FILE_NAME, resident $DATA.
    static crafted::Record file(std::uint32_t number, std::uint32_t parent, const QString& name, int flags = 1) {
        crafted::Record r(number, static_cast<std::uint16_t>(flags));
        r.resident(0x10, std::vector<std::uint8_t>(0x30, 0));
        r.fileName(parent, name);
        r.resident(0x80, std::vector<std::uint8_t>(10, 'x'));
        r.end();
        return r;
    }
    void run() {
        s.reader.setDriveHandle(platform::memorySource(disk));
        const Volume volume(s.reader, {0, 1, {DataRun{kMftSector, kRecords, false}}});
        s.tree.appendTopLevel(topLevelRow(QStringLiteral("E:"), NodeKind::Volume), VolumeDescription());
        addDeletedBranches(s, volume);
        readAllRecords(s, volume);
    }
    const RecordSummary& at(int n) const { return s.scan.recordTable.at(n); }
    QString name(int n) const { return s.scan.recordTable.name(n); }
};

TEST_F(RecordPass, RecordsAreFiledUnderTheirOwnNumbersAndDamagedOnesPassedOver) {
    putRecord(30, file(40, 5, "moved.txt").finish());  // found at position 30
    putRecord(31, file(kRecords, 5, "past the table.txt").finish());
    MftRecord torn = file(32, 5, "torn.txt").finish();
    torn.bytes[510] ^= 0xFF;  // the first sector's trailer no longer matches
    putRecord(32, torn);
    crafted::Record noStart = file(33, 5, "bad start.txt");
    noStart.put16(0x14, 1021);
    putRecord(33, noStart.finish());
    crafted::Record extension = file(34, 5, "extension.txt");
    extension.put64(0x20, 0x0001000000000021ULL);  // base record 33
    putRecord(34, extension.finish());
    run();

    EXPECT_EQ(s.scan.recordTable.size(), kRecords);
    EXPECT_EQ(name(40), "moved.txt");
    EXPECT_EQ(at(40).parent, 5);
    EXPECT_EQ(at(30).flags(), -1);
    EXPECT_EQ(at(31).flags(), -1);
    EXPECT_EQ(at(32).flags(), -1);
    EXPECT_EQ(at(33).flags(), 1);  // flags are taken before the offset test
    EXPECT_EQ(name(33), "");
    EXPECT_EQ(at(34).flags(), 1);
    EXPECT_EQ(name(34), "");  // its attributes belong to its base record
    EXPECT_EQ(at(34).base, 33u);
}

TEST_F(RecordPass, NamesAndSizesFollowTheRulesOfEachAttributeLayout) {
    // The DOS name comes first: the long name after it is taken.
    crafted::Record dos(41, 0);
    dos.resident(0x10, std::vector<std::uint8_t>(0x30, 0));
    dos.fileName(7, "LONGNA~1.TXT", 2);
    dos.fileName(7, "Long name.txt", 1);
    dos.nonResident(0x80, {0x11, 0x04, 0x20, 0x00}, 0x0000123456789AULL);
    dos.end();
    putRecord(41, dos.finish());
    // A run list that does not start right after the header counts as no size.
    crafted::Record oddRuns(42, 0);
    oddRuns.resident(0x10, std::vector<std::uint8_t>(0x30, 0));
    oddRuns.fileName(5, "odd.bin");
    const int data = oddRuns.nonResident(0x80, {0x11, 0x04, 0x20, 0x00}, 5000);
    oddRuns.put16(data + 0x20, 0x30);
    oddRuns.end();
    putRecord(42, oddRuns.finish());
    // A deleted folder: no size step.
    crafted::Record folder(43, 2);
    folder.resident(0x10, std::vector<std::uint8_t>(0x30, 0));
    folder.fileName(5, "Folder");
    folder.resident(0x80, std::vector<std::uint8_t>(10, 'x'));
    folder.end();
    putRecord(43, folder.finish());
    putRecord(44, file(44, 5, "live.txt").finish());
    run();

    EXPECT_EQ(name(41), "Long name.txt");
    EXPECT_EQ(at(41).parent, 7);
    EXPECT_EQ(std::uint64_t{at(41).dataSize}, 0x123456789AULL);  // 48 bits of the real size
    EXPECT_EQ(std::uint64_t{at(42).dataSize}, 0u);
    EXPECT_EQ(at(43).flags(), 2);
    EXPECT_EQ(std::uint64_t{at(43).dataSize}, 0u);
    EXPECT_EQ(std::uint64_t{at(44).dataSize}, 10u);
    // The rest of the summary: the long name's namespace, where the data
    // starts (resident data has no cluster), no attribute list.
    EXPECT_EQ(at(41).nameSpace, 1);
    EXPECT_EQ(std::int64_t{at(41).firstCluster}, 0x20);
    EXPECT_EQ(std::int64_t{at(44).firstCluster}, -1);
    EXPECT_FALSE(at(44).hasAttributeList());
}

// Both list kinds put what they find in the extension records into the entry
// of the record the list belongs to: that is the record the tree shows, and
// the one a copy reads through the list again.
TEST_F(RecordPass, AttributeListsFileTheNameAndSizeUnderTheBaseRecord) {
    // Resident list: name in 45, data in 46, both extensions of 47.
    crafted::Record nameHolder(45, 0);
    nameHolder.put64(0x20, 47);
    nameHolder.fileName(8, "listed.txt");
    nameHolder.end();
    putRecord(45, nameHolder.finish());
    crafted::Record dataHolder(46, 0);
    dataHolder.put64(0x20, 47);
    dataHolder.nonResident(0x80, {0x11, 0x04, 0x20, 0x00}, 777777);
    dataHolder.end();
    putRecord(46, dataHolder.finish());
    std::vector<std::uint8_t> list;
    listEntry(list, 0x10, 47);
    listEntry(list, 0x30, 45);
    listEntry(list, 0x80, 46);
    crafted::Record base(47, 0);
    base.resident(0x10, std::vector<std::uint8_t>(0x30, 0));
    base.resident(0x20, list);
    base.end();
    putRecord(47, base.finish());

    // Non-resident list of 600 bytes over two one-sector clusters, the
    // second 128 clusters before the first (offset byte 0x80). The name
    // entry straddles the two: it starts at byte 496, its owner at 512.
    std::vector<std::uint8_t> longList;
    for (int i = 0; i < 15; ++i) listEntry(longList, 0x10, 48);
    listEntry(longList, 0x10, 48, 0x10);
    listEntry(longList, 0x30, 49);
    listEntry(longList, 0x80, 50);
    longList.resize(600, 0);
    putBytes(300, std::vector<std::uint8_t>(longList.begin(), longList.begin() + 512));
    putBytes(172, std::vector<std::uint8_t>(longList.begin() + 512, longList.end()));
    crafted::Record farName(49, 0);
    farName.put64(0x20, 48);
    farName.resident(0x10, std::vector<std::uint8_t>(0x30, 0));
    farName.fileName(9, "far list.bin");
    farName.end();
    putRecord(49, farName.finish());
    crafted::Record farData(50, 0);
    farData.put64(0x20, 48);
    farData.resident(0x80, std::vector<std::uint8_t>(300, 'y'));
    farData.end();
    putRecord(50, farData.finish());
    crafted::Record longBase(48, 0);
    longBase.resident(0x10, std::vector<std::uint8_t>(0x30, 0));
    longBase.nonResident(0x20, {0x21, 0x01, 0x2C, 0x01, 0x11, 0x01, 0x80, 0x00}, 600);
    longBase.end();
    putRecord(48, longBase.finish());
    run();

    EXPECT_TRUE(at(47).hasAttributeList());
    EXPECT_TRUE(at(48).hasAttributeList());
    EXPECT_EQ(name(47), "listed.txt");
    EXPECT_EQ(at(47).parent, 8);
    EXPECT_EQ(std::uint64_t{at(47).dataSize}, 777777u);
    EXPECT_EQ(name(48), "far list.bin");
    EXPECT_EQ(at(48).parent, 9);
    EXPECT_EQ(std::uint64_t{at(48).dataSize}, 300u);
    for (int extension : {45, 46, 49, 50}) EXPECT_EQ(name(extension), "") << extension;
}

TEST_F(RecordPass, AListNamingARecordPastTheTableLeavesTheRecordNameless) {
    std::vector<std::uint8_t> list;
    listEntry(list, 0x10, 51);
    listEntry(list, 0x30, 0x7FFFFFF0);
    listEntry(list, 0x80, 0xFFFFFFFF);
    crafted::Record base(51, 0);
    base.resident(0x10, std::vector<std::uint8_t>(0x30, 0));
    base.resident(0x20, list);
    base.end();
    putRecord(51, base.finish());
    run();
    EXPECT_EQ(at(51).flags(), 0);
    EXPECT_EQ(name(51), "");
    EXPECT_EQ(std::uint64_t{at(51).dataSize}, 0u);
}

// The pass itself, over an MFT of two extents (the second lower on the disk)
// larger than one read: every record that reads whole comes once, under its
// number in the map, with its own bytes; a record with a bad sector and the
// places the skip map owns (across a read's boundary) do not come.
TEST(MftPass, VisitsEveryReadableRecordOnceUnderItsNumberInTheMap) {
    constexpr std::int64_t kFirst = 1500, kSecond = 15;
    auto source = std::make_shared<testsupport::FailingSource>(5000, std::vector<SectorRange>{{1000 + 2 * 1100 + 1, 1000 + 2 * 1100 + 2}});
    SectorReader::setRetries(0);
    SectorReader reader;
    reader.setDriveHandle(source);
    HeadlessSeam seam;
    TaskContext task(seam);
    const Volume volume(reader, {0, 1, {DataRun{1000, kFirst, false}, DataRun{100, kSecond, false}}});
    const auto sectorOf = [&](std::int64_t n) { return n < kFirst ? 1000 + 2 * n : 100 + 2 * (n - kFirst); };
    const RunList skip{DataRun{1000 + 2 * 1020, 11, false}};

    const auto pass = [&](const MftPassOptions& options) {
        std::vector<std::int64_t> seen;
        readMftInOrder(volume, task, [&](std::int64_t n, const MftRecord& record) {
            EXPECT_EQ(std::memcmp(record.bytes.data(), source->bytes.data() + sectorOf(n) * 512, 1024), 0) << n;
            seen.push_back(n);
        }, options);
        return seen;
    };
    MftPassOptions options;
    options.skip = &skip;
    std::vector<std::int64_t> expected;
    for (std::int64_t n = 0; n < kFirst + kSecond; ++n)
        if (n != 1100 && (n < 1020 || n > 1030)) expected.push_back(n);
    EXPECT_EQ(pass(options), expected);

    // A limit reads no further than its count.
    MftPassOptions limited;
    limited.limit = 10;
    EXPECT_EQ(pass(limited), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
