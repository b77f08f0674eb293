// Drive letters over a table-fed stand-in for the system's mount points: the
// mounted-devices lookup, the size matching and how the refresh combines them.
#include "core/headless_seam.h"
#include "disk/drive_letters.h"
#include "scan/disk_refresh.h"
#include "scan/session.h"
#include "support/test_support.h"

#include <QFile>
#include <gtest/gtest.h>
#include <optional>

namespace {

using platform::MountedDeviceValue;

class FakeMounts : public platform::MountPoints {
public:
    struct Drive {
        std::string root;
        int type;
        std::optional<std::uint64_t> bytes;  // nothing: the size cannot be read
    };
    // nothing: enumerating that value fails
    std::vector<std::optional<MountedDeviceValue>> values;
    bool openable = true;
    std::vector<Drive> drives;
    int opened = 0, closed = 0;

    int mountedDeviceCount() override { return static_cast<int>(values.size()); }
    bool openMountedDevices() override {
        if (openable) ++opened;
        return openable;
    }
    bool mountedDeviceValue(int index, MountedDeviceValue& out) override {
        if (!values.at(static_cast<std::size_t>(index))) return false;
        out = *values[static_cast<std::size_t>(index)];
        return true;
    }
    void closeMountedDevices() override { ++closed; }
    std::vector<std::string> logicalDriveRoots() override {
        std::vector<std::string> roots;
        for (const auto& d : drives) roots.push_back(d.root);
        return roots;
    }
    int driveType(const std::string& root) override {
        for (const auto& d : drives)
            if (d.root == root) return d.type;
        return 0;
    }
    bool totalBytes(const std::string& root, std::uint64_t& bytes) override {
        for (const auto& d : drives)
            if (d.root == root && d.bytes) {
                bytes = *d.bytes;
                return true;
            }
        return false;
    }
};

// A mounted-devices value: disk signature and partition byte offset, then
// whatever else the system keeps there.
MountedDeviceValue registryValue(const std::string& name, std::uint32_t signature, std::uint64_t offset,
                                 std::size_t length = 12) {
    MountedDeviceValue v;
    v.name = name;
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<std::uint8_t>(signature >> (8 * i)));
    for (int i = 0; i < 8; ++i) v.data.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
    v.data.resize(length, 0);
    return v;
}

constexpr std::uint32_t kSignature = 0x5155524f;

// A mounted-devices value of a GPT disk: "DMIO:ID:" and the partition's
// unique GUID.
MountedDeviceValue gptValue(const std::string& name, const PartitionGuid& guid) {
    MountedDeviceValue v;
    v.name = name;
    const std::string prefix = "DMIO:ID:";
    v.data.assign(prefix.begin(), prefix.end());
    v.data.insert(v.data.end(), guid.begin(), guid.end());
    return v;
}

PartitionGuid guidOf(std::uint8_t first) {
    PartitionGuid g{};
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<std::uint8_t>(first + i);
    return g;
}

TEST(LookupMountedLetter, FindsTheValueOfThisDiskAndOffset) {
    FakeMounts m;
    m.values = {
        registryValue("\\??\\Volume{c0ffee}", kSignature, 2048 * 512),  // no DosDevices in its name
        std::nullopt,                                                   // unreadable value
        registryValue("\\DosDevices\\C:", kSignature + 1, 2048 * 512),  // another disk
        registryValue("\\DosDevices\\D:", kSignature, 4096 * 512),      // another partition
        registryValue("\\DosDevices\\E:", kSignature, 2048 * 512, 8),   // data too short to tell
        registryValue("\\dosdevices\\F:", kSignature, 2048 * 512),      // the name is compared exactly
        registryValue("\\DosDevices\\G:", kSignature, 2048 * 512, 24),
        registryValue("\\DosDevices\\H:", kSignature, 2048 * 512),
    };
    std::string used = "(X:)";
    EXPECT_EQ(lookupMountedLetter(m, used, kSignature, 2048), "(G:)");
    EXPECT_EQ(used, "(X:)(G:)");
    EXPECT_EQ(lookupMountedLetter(m, used, kSignature, 4096), "(D:)");
    EXPECT_EQ(lookupMountedLetter(m, used, kSignature, 8192), "");
    EXPECT_EQ(used, "(X:)(G:)(D:)");
    EXPECT_EQ(m.opened, 3);
    EXPECT_EQ(m.closed, 3);
}

TEST(LookupMountedLetter, EmptyTableAndUnopenableTable) {
    FakeMounts m;
    std::string used;
    EXPECT_EQ(lookupMountedLetter(m, used, kSignature, 2048), "");
    EXPECT_EQ(m.opened, 0);

    m.values = {registryValue("\\DosDevices\\C:", kSignature, 2048 * 512)};
    m.openable = false;
    EXPECT_EQ(lookupMountedLetter(m, used, kSignature, 2048), "Cannot open regedit!");
    EXPECT_TRUE(used.empty());
}

TEST(LookupMountedLetter, GptValuesNameThePartitionByItsGuid) {
    FakeMounts m;
    MountedDeviceValue longer = gptValue("\\DosDevices\\K:", guidOf(1));
    longer.data.push_back(0);
    m.values = {
        longer,                                              // 25 bytes: not a GPT value
        gptValue("\\??\\Volume{c0ffee}", guidOf(1)),         // no DosDevices in its name
        gptValue("\\DosDevices\\L:", guidOf(2)),             // another partition
        gptValue("\\DosDevices\\M:", guidOf(1)),
        registryValue("\\DosDevices\\N:", kSignature, 2048 * 512),
    };
    std::string used;
    EXPECT_EQ(lookupMountedLetter(m, used, 0, 2048, guidOf(1)), "(M:)");
    EXPECT_EQ(lookupMountedLetter(m, used, 0, 4096, guidOf(2)), "(L:)");
    EXPECT_EQ(lookupMountedLetter(m, used, 0, 4096, guidOf(3)), "");
    // An MBR partition (no GUID) matches no GPT value, and its own value still.
    EXPECT_EQ(lookupMountedLetter(m, used, kSignature, 4096), "");
    EXPECT_EQ(lookupMountedLetter(m, used, kSignature, 2048), "(N:)");
    EXPECT_EQ(used, "(M:)(L:)(N:)");
}

TEST(MatchLetterBySize, Cases) {
    constexpr std::uint64_t kSector = 512;
    const std::int64_t size = 1000000;  // sectors of the partition
    const struct {
        const char* what;
        std::vector<FakeMounts::Drive> drives;
        const char* used;
        const char* letter;
    } cases[] = {
        {"no logical drives", {}, "", "    "},
        {"exact size", {{"C:\\", 3, size * kSector}}, "", "(C:)"},
        {"100000 sectors away still matches", {{"C:\\", 3, (size + 100000) * kSector}}, "", "(C:)"},
        {"100001 sectors away does not", {{"C:\\", 3, (size - 100001) * kSector}}, "", "    "},
        {"the nearest wins", {{"C:\\", 3, (size + 50) * kSector}, {"D:\\", 2, (size - 10) * kSector}}, "", "(D:)"},
        {"a tie at the smallest distance gives none",
         {{"C:\\", 3, (size + 10) * kSector}, {"D:\\", 6, (size - 10) * kSector}}, "", "    "},
        {"a nearer drive after a tie clears it",
         {{"C:\\", 3, (size + 10) * kSector}, {"D:\\", 3, (size - 10) * kSector}, {"E:\\", 3, size * kSector}},
         "", "(E:)"},
        {"a tie further away than the best does not count",
         {{"C:\\", 3, size * kSector}, {"D:\\", 3, (size + 10) * kSector}, {"E:\\", 3, (size - 10) * kSector}},
         "", "(C:)"},
        {"letters from the registry are skipped",
         {{"C:\\", 3, size * kSector}, {"D:\\", 3, (size + 70) * kSector}}, "(C:)", "(D:)"},
        {"only removable, fixed and RAM disks count",
         {{"C:\\", 4, size * kSector}, {"D:\\", 5, size * kSector}, {"E:\\", 1, size * kSector}}, "", "    "},
        {"bytes past a whole sector are dropped", {{"C:\\", 3, size * kSector + 511}}, "", "(C:)"},
        {"an unreadable size counts as 0 bytes", {{"C:\\", 3, std::nullopt}}, "", "    "},
        // 2^32 sectors (2 TiB) more than the partition: the same low 32 bits,
        // yet no match.
        {"sizes are compared at full width", {{"C:\\", 3, (size + (1LL << 32)) * kSector}}, "", "    "},
    };
    for (const auto& c : cases) {
        FakeMounts m;
        m.drives = c.drives;
        EXPECT_EQ(matchLetterBySize(m, c.used, size), c.letter) << c.what;
    }
}

TEST(MatchLetterBySize, SmallUnmatchedPartition) {
    FakeMounts m;
    m.drives = {{"C:\\", 3, 100001ULL * 512}};
    EXPECT_EQ(matchLetterBySize(m, "", 0), "    ");
    EXPECT_EQ(matchLetterBySize(m, "", 1), "(C:)");
}

// The refresh over real images: a letter the table gives to one partition is
// not handed to another by size, while one size-matched letter can serve two.
TEST(RefreshWithMountPoints, RegistryLettersAreKeptAndSizeLettersMayRepeat) {
    const QString mbr = testsupport::fixtureImage("disk-mbr-extended");
    ASSERT_FALSE(mbr.isEmpty());
    const QByteArray saved = qgetenv("QUORVANE_DISKS");
    qputenv("QUORVANE_DISKS", mbr.toUtf8());

    FakeMounts m;
    // The FAT32 volume (81920 sectors) is C: in the table; the two NTFS
    // volumes of 40960 sectors both lie nearest to D:; the exFAT volume
    // (32768) would be nearest to C:, which is taken, so it gets E:.
    m.values = {registryValue("\\DosDevices\\C:", kSignature, 2048 * 512)};
    m.drives = {{"C:\\", 3, 32768ULL * 512}, {"D:\\", 3, 40000ULL * 512}, {"E:\\", 2, 36000ULL * 512}};

    HeadlessSeam seam;
    RecoverySession s(seam);
    refreshDiskList(s, m);
    qputenv("QUORVANE_DISKS", saved);

    // Only the table's letter counts as used.
    ASSERT_EQ(s.diskRows.size(), 6);
    QStringList letters;
    for (const DiskRow& row : s.diskRows) letters << row.letter;
    EXPECT_EQ(letters, QStringList({"C:", "D:", "D:", "E:", "E:", ""}));
    EXPECT_EQ(s.usedDriveLetters, "(C:)");
    const QStringList visible = [&] {
        QStringList v;
        for (const QString& r : seam.diskRows) v.append(r.section(QString(151, ' '), 0, 0));
        return v;
    }();
    EXPECT_EQ(visible, QStringList({"disk0:(C:)MY 40.00MB", "disk0:(D:)资料 20.00MB", "disk0:(D:)本地磁盘 20.00MB",
                                    "disk0:(E:)数据备份盘ABCDEF 16.00MB", "disk0:(E:)本地磁盘 8.00MB",
                                    "物理盘0 125.51MB"}));
    // The letter the scan takes as the source's.
    EXPECT_EQ(s.diskRows[0].driveLetter(), "C:");
}

// A GPT disk's partitions take their letters from "DMIO:ID:" values of the
// GUIDs in its entry array.
TEST(RefreshWithMountPoints, GptPartitionsByTheirGuids) {
    const QString gpt = testsupport::fixtureImage("disk-gpt");
    ASSERT_FALSE(gpt.isEmpty());
    QFile image(gpt);
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    const QByteArray entries = image.read(4 * 512).mid(2 * 512);
    ASSERT_EQ(entries.size(), 2 * 512);
    const auto entryGuid = [&](int entry) {
        PartitionGuid g{};
        for (std::size_t i = 0; i < g.size(); ++i)
            g[i] = static_cast<std::uint8_t>(entries[entry * 128 + 16 + static_cast<int>(i)]);
        return g;
    };
    const QByteArray saved = qgetenv("QUORVANE_DISKS");
    qputenv("QUORVANE_DISKS", gpt.toUtf8());
    FakeMounts m;
    m.values = {gptValue("\\DosDevices\\S:", entryGuid(2)), gptValue("\\DosDevices\\T:", entryGuid(0))};
    HeadlessSeam seam;
    RecoverySession s(seam);
    refreshDiskList(s, m);
    qputenv("QUORVANE_DISKS", saved);
    // The Microsoft reserved partition (entry 1) is left out of the table.
    ASSERT_EQ(s.diskRows.size(), 3);  // and the drive
    EXPECT_EQ(s.diskRows[0].letter, "T:");
    EXPECT_EQ(s.diskRows[1].letter, "S:");
    EXPECT_EQ(s.usedDriveLetters, "(T:)(S:)");
}

TEST(RefreshWithMountPoints, UnopenableTableShowsItsText) {
    const QString mbr = testsupport::fixtureImage("disk-mbr-extended");
    ASSERT_FALSE(mbr.isEmpty());
    const QByteArray saved = qgetenv("QUORVANE_DISKS");
    qputenv("QUORVANE_DISKS", mbr.toUtf8());
    FakeMounts m;
    m.values = {registryValue("\\DosDevices\\C:", kSignature, 2048 * 512)};
    m.openable = false;
    m.drives = {{"C:\\", 3, 81920ULL * 512}};
    HeadlessSeam seam;
    RecoverySession s(seam);
    refreshDiskList(s, m);
    qputenv("QUORVANE_DISKS", saved);
    ASSERT_FALSE(seam.diskRows.isEmpty());
    EXPECT_TRUE(s.diskRows[0].letterTableUnreadable);
    EXPECT_TRUE(seam.diskRows[0].startsWith("disk0:Cannot open regedit!MY 40.00MB")) << seam.diskRows[0].toStdString();
}

}  // namespace
