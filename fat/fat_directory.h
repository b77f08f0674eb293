#pragma once
// The entries of one FAT or exFAT directory, from its bytes.
//
// FAT directory entry (32 bytes):
//   0x00 name (8) and extension (3), space-padded; 0x00 at 0x00 ends the
//        directory, 0xE5 marks a deleted entry (0x05 stands for a first
//        byte 0xE5, a lead byte of GBK)
//   0x0B attributes: 0x01 read-only 0x02 hidden 0x04 system 0x08 volume
//        label 0x10 directory 0x20 archive; 0x0F a long-name entry
//   0x0C NT byte: 0x08 name in lower case, 0x10 extension in lower case
//   0x0D creation 10-ms units  0x0E creation time  0x10 creation date
//   0x12 access date  0x14 first cluster, high half (FAT32)
//   0x16 modification time  0x18 modification date
//   0x1A first cluster, low half  0x1C size
// Long-name entry (attributes 0x0F), stored in reverse before its short
// entry: 0x00 sequence number (0x40 on the last one), 13 UTF-16 characters
// at 0x01 (5), 0x0E (6) and 0x1C (2), 0x0D the checksum of the short name.
// Deleting overwrites the first byte of every entry of the file with 0xE5.
//
// exFAT entry sets: a file entry 0x85 (0x01 count of entries that follow,
// 0x02 checksum of the set, 0x04 attributes, 0x08/0x0C/0x10 created,
// modified, accessed stamps, 0x14/0x15 their 10-ms bytes, 0x16..0x18 their
// UTC offsets), a stream entry 0xC0 (0x01 flags: bit 1 no FAT chain, the
// clusters are contiguous; 0x03 name length; 0x08 valid data length; 0x14
// first cluster; 0x18 data length) and name entries 0xC1 (15 UTF-16
// characters at 0x02). Deleting clears bit 7 of each type (0x05, 0x40,
// 0x41). 0x00 ends the directory; 0x81 is the allocation bitmap (first
// cluster at 0x14, length at 0x18), 0x83 the label.

#include "core/byte_view.h"
#include "fat/fat_layout.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace fat {

struct DirEntry {
    QString name;
    bool deleted = false;
    bool directory = false;
    // exFAT: the set's checksum holds; FAT: a long name whose checksum
    // matched its short entry, or a short name alone.
    bool nameWhole = true;
    std::uint32_t firstCluster = 0;
    std::uint64_t size = 0;
    std::uint64_t validSize = 0;  // exFAT: bytes written; the rest reads as zeros
    bool contiguous = false;      // exFAT: no FAT chain
    // Byte in the directory of the entry that holds the first cluster and
    // the size: the short entry, or exFAT's stream entry.
    std::uint64_t position = 0;
    std::uint64_t created = 0, modified = 0, accessed = 0;  // NTFS times, 0: none
};

// Every live and deleted file and folder entry of directory `bytes`, in
// order; ".", "..", labels and entries past the directory's end are left
// out. With `withDeleted` false only live ones.
std::vector<DirEntry> parseDirectory(const FatLayout& layout, const ByteView& bytes, bool withDeleted);

// What the 32-byte entry holding a file's first cluster and size says
// (the short entry, or exFAT's stream entry): false when it is neither.
// `directory` is only known on FAT (the stream entry does not hold it).
bool readDataEntry(const FatLayout& layout, const ByteView& entry, DirEntry& out);

// The times of a FAT short entry, or of an exFAT file entry (0x85 or 0x05),
// into `out`; false when `entry` is no exFAT file entry.
void readShortEntryTimes(const ByteView& entry, DirEntry& out);
bool readExfatFileTimes(const ByteView& entry, DirEntry& out);

// exFAT: the allocation bitmap's entry of the root directory.
bool findExfatBitmap(const ByteView& root, std::uint32_t& firstCluster, std::uint64_t& length);

// The checksum of a short name (11 bytes) its long-name entries carry.
std::uint8_t shortNameChecksum(const std::uint8_t* name11);

// Whether the first 64 bytes of a cluster are "." and ".." entries: the
// start of a FAT folder.
bool startsFatFolder(const ByteView& cluster);

}  // namespace fat
