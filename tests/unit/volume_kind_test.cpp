// The parsers that tell a volume's kind and a container's format from their
// first bytes, on the edges real formatters do not produce: cluster counts at
// the FAT12/FAT16/FAT32 bounds, parameter blocks that do not hold together,
// BitLocker's signatures beside the plain FAT32 and NTFS sectors they
// resemble, and container signatures that are only half there. Whole volumes
// and containers that real tools wrote are in foreign_volumes_test.

#include "disk/container_format.h"
#include "fat/fat_boot_sector.h"
#include "ntfs/boot_sector.h"
#include "volume/volume_kind.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {

struct Bytes {
    std::string b;
    explicit Bytes(std::size_t n = 512) : b(n, '\0') {}
    Bytes& put(std::size_t at, const char* text, std::size_t n) {
        std::memcpy(&b[at], text, n);
        return *this;
    }
    Bytes& le(std::size_t at, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
        return *this;
    }
    Bytes& be32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * (3 - i)));
        return *this;
    }
    ByteView view() const { return ByteView(b.data(), b.size()); }
};

// A FAT12/16 parameter block of 512-byte sectors, one per cluster: one
// reserved sector, one FAT of one sector, a root directory of one sector,
// then `clusters` clusters.
Bytes fat16Shaped(std::uint32_t clusters) {
    Bytes s;
    s.put(0, "\xEB\x3C\x90", 3).le(0x0B, 512, 2).le(0x0D, 1, 1).le(0x0E, 1, 2).le(0x10, 1, 1);
    s.le(0x11, 16, 2).le(0x16, 1, 2).le(0x13, 3 + clusters, 2);
    s.le(510, 0xAA55, 2);
    return s;
}

Bytes fat32Shaped() {
    Bytes s;
    s.put(0, "\xEB\x58\x90", 3).le(0x0B, 512, 2).le(0x0D, 8, 1).le(0x0E, 32, 2).le(0x10, 2, 1);
    s.le(0x20, 204800, 4).le(0x24, 200, 4).le(510, 0xAA55, 2);
    return s;
}

TEST(FatType, ClusterCountsAtTheBounds) {
    const struct {
        std::uint32_t clusters;
        fat::FatType type;
    } cases[] = {
        {1, fat::FatType::Fat12},
        {4084, fat::FatType::Fat12},
        {4085, fat::FatType::Fat16},
        {65524, fat::FatType::Fat16},
        // A root directory and a 16-bit FAT size cannot count this many.
        {65525, fat::FatType::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clusters);
        EXPECT_EQ(fat::fatTypeOf(fat16Shaped(c.clusters).view()), c.type);
    }
    EXPECT_EQ(fat::fatTypeOf(fat32Shaped().view()), fat::FatType::Fat32);
    // The count is FAT16's, the 32-bit total sectors field gives it.
    Bytes big = fat16Shaped(0);
    big.le(0x13, 0, 2).le(0x20, 3 + 30000, 4);
    EXPECT_EQ(fat::fatTypeOf(big.view()), fat::FatType::Fat16);
}

TEST(FatType, BlocksThatDoNotHoldTogetherAreNone) {
    const struct {
        const char* name;
        std::size_t at;
        std::uint64_t value;
        int width;
    } cases[] = {
        {"no jump", 0, 0, 3},
        {"bytes per sector 0", 0x0B, 0, 2},
        {"bytes per sector 768", 0x0B, 768, 2},
        {"bytes per sector 8192", 0x0B, 8192, 2},
        {"sectors per cluster 0", 0x0D, 0, 1},
        {"sectors per cluster 3", 0x0D, 3, 1},
        {"no reserved sector", 0x0E, 0, 2},
        {"no FAT", 0x10, 0, 1},
        {"no sectors", 0x20, 0, 4},
        {"no FAT size", 0x24, 0, 4},
        {"FATs larger than the volume", 0x24, 102400, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes s = fat32Shaped();
        s.le(c.at, c.value, c.width);
        EXPECT_EQ(fat::fatTypeOf(s.view()), fat::FatType::None);
    }
    EXPECT_EQ(fat::fatTypeOf(ByteView()), fat::FatType::None);
    EXPECT_EQ(fat::fatTypeOf(fat32Shaped().view().sub(0, 511)), fat::FatType::None);
    Bytes exfat;
    exfat.put(0, "\xEB\x76\x90" "EXFAT   ", 11);
    EXPECT_EQ(fat::fatTypeOf(exfat.view()), fat::FatType::ExFat);
    exfat.put(3, "EXFAT  X", 8);
    EXPECT_EQ(fat::fatTypeOf(exfat.view()), fat::FatType::None);
}

const char kGuid[] = "\x3b\xd6\x67\x49\x29\x2e\xd8\x4a\x83\x99\xf6\xa3\x39\xe3\xd0\x01";

TEST(VolumeKind, BitLockerIsToldFromTheSectorsItResembles) {
    Bytes toGo = fat32Shaped();
    toGo.put(3, "MSWIN4.1", 8);
    // A plain FAT32 volume of that OEM name is FAT32; with the identifier
    // where To Go keeps it, BitLocker.
    EXPECT_EQ(bootSectorKind(toGo.view()), VolumeKind::Fat32);
    toGo.put(0x1A8, kGuid, 16);
    EXPECT_EQ(bootSectorKind(toGo.view()), VolumeKind::BitLocker);

    // Vista's keeps NTFS's jump and block: no NTFS boot sector for that.
    Bytes vista;
    vista.put(0, "\xEB\x52\x90-FVE-FS-", 11).le(0x0B, 512, 2).le(0x0D, 8, 1).le(510, 0xAA55, 2);
    EXPECT_FALSE(ntfs::isNtfsBootSector(vista.view()));
    EXPECT_EQ(bootSectorKind(vista.view()), VolumeKind::BitLocker);
    vista.put(3, "NTFS    ", 8);
    EXPECT_EQ(bootSectorKind(vista.view()), VolumeKind::Ntfs);

    Bytes refs;
    refs.put(3, "ReFS\0\0\0\0", 8);
    EXPECT_EQ(bootSectorKind(refs.view()), VolumeKind::Unknown);
    refs.put(0x10, "FSRS", 4);
    EXPECT_EQ(bootSectorKind(refs.view()), VolumeKind::ReFS);
    EXPECT_EQ(bootSectorKind(refs.view().sub(0, 100)), VolumeKind::Unknown);
}

TEST(VolumeKind, ExtSuperblock) {
    Bytes sb;
    sb.le(0x00, 2048, 4).le(0x04, 8192, 4).le(0x18, 2, 4).le(0x38, 0xEF53, 2);
    EXPECT_TRUE(isExtSuperblock(sb.view()));
    const struct {
        const char* name;
        std::size_t at;
        std::uint64_t value;
        int width;
    } cases[] = {{"magic", 0x38, 0xEF52, 2}, {"no inodes", 0x00, 0, 4}, {"no blocks", 0x04, 0, 4},
                 {"blocks of 128 KiB", 0x18, 7, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = sb;
        bad.le(c.at, c.value, c.width);
        EXPECT_FALSE(isExtSuperblock(bad.view()));
    }
}

TEST(ContainerFormat, SignaturesAndTheirNearMisses) {
    using platform::ContainerFormat;
    Bytes vdi;
    vdi.put(0, "<<< Disk Image >>>\n", 19).le(0x40, 0xBEDA107F, 4);
    Bytes vdiText = vdi;
    vdiText.le(0x40, 0, 4);
    Bytes qcow1, qcow2;
    qcow1.put(0, "QFI\xfb", 4).be32(4, 1);
    qcow2.put(0, "QFI\xfb", 4).be32(4, 3);
    Bytes footer;
    footer.put(0, "conectix", 8).be32(0x3C, 2);
    Bytes dynamicFooter = footer;
    dynamicFooter.be32(0x3C, 3);
    const Bytes none;
    const struct {
        const char* name;
        Bytes head, tail;
        ContainerFormat format;
    } cases[] = {
        {"E01", Bytes().put(0, "EVF\x09\x0d\x0a\xff\x00", 8), none, ContainerFormat::Ewf},
        {"Ex01", Bytes().put(0, "EVF2\x0d\x0a\x81\x00", 8), none, ContainerFormat::Ex01},
        {"E01 signature cut short", Bytes().put(0, "EVF\x09\x0d\x0a\xff\x01", 8), none, ContainerFormat::None},
        {"VHDX", Bytes().put(0, "vhdxfile", 8), none, ContainerFormat::Vhdx},
        {"VMDK sparse", Bytes().put(0, "KDMV", 4), none, ContainerFormat::Vmdk},
        {"VMDK descriptor", Bytes().put(0, "# Disk DescriptorFile\n", 22), none, ContainerFormat::Vmdk},
        {"QCOW", qcow1, none, ContainerFormat::Qcow},
        {"QCOW2", qcow2, none, ContainerFormat::Qcow2},
        {"VDI", vdi, none, ContainerFormat::Vdi},
        {"a text that starts like VDI's", vdiText, none, ContainerFormat::None},
        {"dynamic VHD: the footer's copy in front", footer, dynamicFooter, ContainerFormat::Vhd},
        {"VHD footer of a dynamic disk", none, dynamicFooter, ContainerFormat::Vhd},
        {"fixed VHD", none, footer, ContainerFormat::VhdFixed},
        {"a footer cut short is none", none, Bytes(511).put(0, "conectix", 8), ContainerFormat::None},
        {"raw disk", fat32Shaped(), none, ContainerFormat::None},
        {"nothing read", Bytes(0), Bytes(0), ContainerFormat::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::containerFormatOf(c.head.view(), c.tail.view()), c.format);
    }
}

}  // namespace
