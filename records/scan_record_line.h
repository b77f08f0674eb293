#pragma once
// One line of a scan record file (".dscn"): a volume row of a finished scan
// and the extents of that volume's MFT.
//
//   disk|name|file system|start*|MFT offset|sectors per cluster|mark!
//   followed by one  extent start*,record count|  per MFT extent
//
// Numbers marked * are not written plainly but as value × multiplier +
// addend (unsigned 64-bit), with a pair of constants of ours for the
// partition start and another for the extent starts; reading subtracts the
// addend and divides.
//
// A record file is outside input: it may have been edited, cut short or be
// something else altogether. Parsing is pure and takes nothing on trust: a
// line with the wrong number of "!" parts or "|" fields, or with a number
// that is not one or makes no sense for a volume (negative or huge sectors,
// counts, cluster sizes), yields nothing; an extent piece without exactly
// one comma (the empty piece after the last bar) is passed over. The file
// system and the mark are read as the kinds they name; a text no scan
// writes reads as none (FileSystem::Unknown, ScanKind::None).

#include "core/file_system.h"
#include "ntfs/data_run.h"
#include "tree/node_store.h"

#include <QString>
#include <cstdint>
#include <optional>

struct ScanRecordLine {
    int diskNumber = 0;
    QString name;
    FileSystem fileSystem = FileSystem::Unknown;  // its name in the file: "NTFS", or empty
    std::int64_t partitionStart = 0;  // absolute sector
    std::int64_t mftOffset = 0;       // sectors from the partition start
    int sectorsPerCluster = 0;
    ScanKind scanKind = ScanKind::None;  // its mark in the file: "删", "格", "修", "寻", or empty
    RunList extents;  // absolute start sectors, counts in 1024-byte records

    bool operator==(const ScanRecordLine& o) const {
        return diskNumber == o.diskNumber && name == o.name && fileSystem == o.fileSystem &&
               partitionStart == o.partitionStart && mftOffset == o.mftOffset &&
               sectorsPerCluster == o.sectorsPerCluster && scanKind == o.scanKind && extents == o.extents;
    }
};

// The largest sector a record may name: its byte offset still fits a
// signed 64-bit number.
constexpr std::int64_t kScanRecordMaxSector = INT64_MAX / 512;
// Clusters of 512 bytes up to the 2 MiB that NTFS allows.
constexpr int kScanRecordMaxSectorsPerCluster = 4096;

std::uint64_t scramblePartitionStart(std::int64_t sector);
std::uint64_t scrambleExtentStart(std::int64_t sector);
// The sector back, or nothing when `stored` cannot have come from a sector
// between 0 and kScanRecordMaxSector.
std::optional<std::int64_t> unscramblePartitionStart(std::uint64_t stored);
std::optional<std::int64_t> unscrambleExtentStart(std::uint64_t stored);

// The line without its line end: "%1|%2|%3|%4|%5|%6|%7!" and the extent
// entries. Separators inside the texts (a volume label with "|" or "!")
// become their full-width forms, so that the line can be read back.
QString formatScanRecordLine(const ScanRecordLine& line);
// Only the seven fields and the "!".
QString formatScanRecordHead(const ScanRecordLine& line);
// The "start,count|" entries of `extents`.
QString formatScanRecordExtents(const RunList& extents);

// The line's values, or nothing when the line is malformed or absurd.
std::optional<ScanRecordLine> parseScanRecordLine(const QString& line);
