// Volume labels on the edge cases a real formatter does not produce: chains
// that loop, label entries that are not the first, an NTFS label reaching the
// sector's fixup bytes, broken volume records. The labels of real FAT32, exFAT
// and NTFS volumes are checked on the fixture disks (disk_list_test).
#include "disk/partition_table.h"
#include "ntfs/boot_sector.h"
#include "volume/volume_label.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {

// A small drive image in memory, written sector by sector.
class Image {
public:
    explicit Image(int sectors) : bytes_(static_cast<std::size_t>(sectors) * 512, '\0') {}
    void put(std::size_t offset, const void* data, std::size_t n) { std::memcpy(&bytes_[offset], data, n); }
    void put8(std::size_t offset, std::uint8_t v) { bytes_[offset] = static_cast<char>(v); }
    void put16(std::size_t offset, std::uint16_t v) { putLe(offset, v, 2); }
    void put32(std::size_t offset, std::uint32_t v) { putLe(offset, v, 4); }
    void putLe(std::size_t offset, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) put8(offset + i, static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void putUtf16(std::size_t offset, const char16_t* text) {
        for (std::size_t i = 0; text[i]; ++i) put16(offset + 2 * i, text[i]);
    }
    QString label(std::int64_t start = 0) const {
        SectorReader reader;
        reader.setDriveHandle(platform::memorySource(bytes_));
        return readVolumeLabel(reader, start);
    }
    PartitionTable table() const {
        SectorReader reader;
        reader.setDriveHandle(platform::memorySource(bytes_));
        return readPartitionTable(reader);
    }

private:
    std::string bytes_;
};

// FAT32 with one sector per cluster: FAT at sector 4, data (cluster 2) at 5.
Image fat32(std::uint32_t rootCluster) {
    Image img(16);
    img.put(0, "\xEB\x58\x90", 3);
    img.put8(13, 1);
    img.put16(14, 4);
    img.put8(16, 1);
    img.put32(36, 1);
    img.put32(44, rootCluster);
    return img;
}
std::size_t fatCluster(std::uint32_t c) { return (5 + c - 2) * 512; }
void fatLink(Image& img, std::uint32_t from, std::uint32_t to) { img.put32(4 * 512 + from * 4, to); }
void fatEntry(Image& img, std::size_t at, const char* name, std::uint8_t attribute, std::uint8_t first = 0) {
    img.put(at, name, 11);
    if (first) img.put8(at, first);
    img.put8(at + 11, attribute);
}

TEST(FatLabel, FollowsTheRootChainToTheLabelEntry) {
    Image img = fat32(3);
    fatLink(img, 3, 4);
    fatLink(img, 4, 0x0FFFFFFF);
    fatEntry(img, fatCluster(3), "FILE    TXT", 0x20);
    fatEntry(img, fatCluster(4), "OLD LABEL  ", 0x08, 0xE5);  // deleted
    fatEntry(img, fatCluster(4) + 32, "Aa\x00\x00\x00\x00\x00\x00\x00\x00\x00", 0x0F);  // long-name part
    fatEntry(img, fatCluster(4) + 64, "MY DISK    ", 0x08);
    EXPECT_EQ(img.label(), "MY");
}

TEST(FatLabel, LoopingChainEndsWithoutLabel) {
    Image img = fat32(3);
    fatLink(img, 3, 4);
    fatLink(img, 4, 3);
    EXPECT_EQ(img.label(), "");
}

TEST(FatLabel, RootClusterBeforeTheDataAreaGivesNone) {
    Image img = fat32(0);
    fatEntry(img, 4 * 512, "BOGUS      ", 0x08);  // would sit at "cluster 1"
    EXPECT_EQ(img.label(), "");
}

// exFAT with one sector per cluster: FAT at sector 4, cluster heap at 5.
Image exfat(std::uint32_t rootCluster) {
    Image img(24);
    img.put(0, "\xEB\x76\x90" "EXFAT   ", 11);
    img.put32(80, 4);
    img.put32(84, 1);
    img.put32(88, 5);
    img.put32(96, rootCluster);
    img.put8(109, 0);
    return img;
}
std::size_t heapCluster(std::uint32_t c) { return (5 + c - 2) * 512; }

TEST(ExfatLabel, LastLabelEntryWinsAndIsCutAtElevenCharacters) {
    Image img = exfat(5);
    img.put32(4 * 512 + 5 * 4, 6);
    img.put32(4 * 512 + 6 * 4, 5);  // loops back
    img.put8(heapCluster(5), 0x83);
    img.putUtf16(heapCluster(5) + 2, u"FIRST");
    img.put8(heapCluster(6) + 64, 0x83);
    // Twelve characters with no NUL after them: only eleven are the label.
    img.putUtf16(heapCluster(6) + 64 + 2, u"数据备份盘ABCDEFG");
    EXPECT_EQ(img.label(), QString::fromUtf8("数据备份盘ABCDEF"));
}

TEST(ExfatLabel, NoLabelEntryShowsLocalDisk) {
    Image img = exfat(5);
    img.put32(4 * 512 + 5 * 4, 0xFFFFFFFF);
    EXPECT_EQ(img.label(), QString::fromUtf8("本地磁盘"));
}

// NTFS with 8 sectors per cluster and the MFT at cluster 4: record 3 at sector 38.
Image ntfsWithLabelAttribute(std::size_t attributeAt, const char16_t* label) {
    Image img(48);
    img.put(0, "\xEB\x52\x90NTFS    ", 11);
    img.put8(13, 8);
    img.put32(48, 4);
    const std::size_t r = 38 * 512;
    img.put(r, "FILE", 4);
    img.put16(r + 4, 48);  // update sequence array
    img.put16(r + 6, 3);
    img.put16(r + 48, 0x0101);
    img.put16(r + 20, 56);
    img.put16(r + 44, 3);
    img.put32(r + 56, 0x10);
    img.put16(r + 56 + 4, static_cast<std::uint16_t>(attributeAt - 56));
    img.put32(r + attributeAt, 0x60);
    std::size_t length = 0;
    while (label[length]) ++length;
    img.put16(r + attributeAt + 4, static_cast<std::uint16_t>((24 + 2 * length + 7) & ~7u));
    img.put32(r + attributeAt + 16, static_cast<std::uint32_t>(2 * length));
    img.put16(r + attributeAt + 20, 24);
    img.putUtf16(r + attributeAt + 24, label);
    return img;
}

TEST(NtfsLabel, CharacterOnTheSectorEndComesFromTheUpdateSequenceArray) {
    // 48 characters from byte 416 end at bytes 510-511, which on disk hold the
    // update sequence number; the real character waits in the array.
    std::u16string text(47, u'A');
    text += u'Z';
    Image img = ntfsWithLabelAttribute(392, text.c_str());
    img.put16(38 * 512 + 510, 0x0101);
    img.put16(38 * 512 + 50, u'Z');
    EXPECT_EQ(img.label(), QString(47, 'A') + "Z");
}

TEST(NtfsLabel, BrokenVolumeRecords) {
    const std::size_t r = 38 * 512;
    const struct {
        const char* what;
        void (*spoil)(Image&);
        const char* label;
    } cases[] = {
        {"sound", [](Image&) {}, "资料"},
        {"empty name", [](Image& i) { i.put32(r + 160 + 16, 0); }, "本地磁盘"},
        {"not a FILE record", [](Image& i) { i.put(r, "BAAD", 4); }, ""},
        {"another record number", [](Image& i) { i.put16(r + 44, 4); }, ""},
        {"zero attribute length", [](Image& i) { i.put16(r + 56 + 4, 0); }, ""},
        {"end marker before the name", [](Image& i) { i.put32(r + 160, 0xFFFFFFFF); }, ""},
        {"a step past the sector", [](Image& i) { i.put16(r + 56 + 4, 600); }, ""},
        {"name longer than the sector", [](Image& i) { i.put32(r + 160 + 16, 4000); }, "资料"},
    };
    for (const auto& c : cases) {
        Image img = ntfsWithLabelAttribute(160, u"资料");
        c.spoil(img);
        EXPECT_EQ(img.label(), QString::fromUtf8(c.label)) << c.what;
    }
}

TEST(NtfsLabel, LargeClusterEncoding) {
    EXPECT_EQ(ntfs::sectorsPerClusterFromByte(8), 8);
    EXPECT_EQ(ntfs::sectorsPerClusterFromByte(128), 128);
    EXPECT_EQ(ntfs::sectorsPerClusterFromByte(0xF8), 256);
    EXPECT_EQ(ntfs::sectorsPerClusterFromByte(244), 4096);
}

TEST(VolumeLabel, UnknownBootSectorsGiveNone) {
    for (const char* head : {"\x00\x00\x00", "\xEB\x52\x00", "\xEB\x3C\x91", "\xE9\x00\x90"}) {
        Image img(4);
        img.put(0, head, 3);
        EXPECT_EQ(img.label(), "");
    }
    Image img(4);
    img.put(0, "\xEB\x76\x90" "EXFAX", 8);  // not exFAT
    EXPECT_EQ(img.label(), "");
    EXPECT_EQ(Image(1).label(1000), "");  // beyond the drive
}

// A chain of extended boot records that never ends and never repeats: the
// walk stops after a bounded number of links.
TEST(PartitionTable, EndlessExtendedChainIsBounded) {
    const int links = kMaxLogicalPartitions + 50;
    Image img(2 + links);
    img.put16(510, 0xAA55);
    img.put8(446 + 4, 0x05);
    img.put32(446 + 8, 1);
    img.put32(446 + 12, static_cast<std::uint32_t>(links));
    for (int k = 0; k < links; ++k) {
        const std::size_t ebr = static_cast<std::size_t>(1 + k) * 512;
        img.put32(ebr + 446 + 8, 1);
        img.put32(ebr + 446 + 12, 1);
        img.put8(ebr + 462 + 4, 0x0F);
        img.put32(ebr + 462 + 8, static_cast<std::uint32_t>(k + 1));
    }
    const PartitionTable t = img.table();
    ASSERT_EQ(t.partitions.size(), kMaxLogicalPartitions);
    EXPECT_EQ(t.partitions[0].startSector, 2);
    EXPECT_EQ(t.partitions.last().startSector, 1 + kMaxLogicalPartitions);
}

TEST(PartitionTable, UnreadableOrUnsignedFirstSectorHasNoTable) {
    EXPECT_FALSE(Image(0).table().present);
    Image img(4);
    img.put8(446 + 4, 0x07);
    img.put32(446 + 8, 1);
    img.put32(446 + 12, 3);
    EXPECT_FALSE(img.table().present);
    img.put16(510, 0xAA55);
    EXPECT_EQ(img.table().partitions.size(), 1);
}

}  // namespace
