#pragma once
// $REPARSE_POINT (0xC0): what a file or folder stands for besides its own
// data, by the tag at the start of the attribute's value:
//
//   0x00 u32 tag      0x04 u16 data length      0x06 u16 reserved   0x08 data
//
// Tags this program acts on:
//   0xA000000C symbolic link: data = u16 substitute-name offset, u16 its
//              length, u16 print-name offset, u16 its length (bytes, from
//              the path buffer), u32 flags (1: relative), path buffer
//   0xA0000003 junction (mount point): the same without the flags
//   0x80000017 system compression: data = u32 version, u32 provider (2: a
//              file), u32 version, u32 algorithm (0 XPRESS 4K, 1 LZX,
//              2 XPRESS 8K, 3 XPRESS 16K); the content is in the named
//              stream "WofCompressedData"
//   0x9000x01A cloud placeholders (x: 0 to F), 0x80000021 the older cloud
//              tag: the content is kept online
//   0x80000013 deduplication: the content is in the volume's chunk store
// Every other tag leaves the file to be read as it stands.

#include "ntfs/update_sequence.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace ntfs {

enum class ReparseKind { Other, SymbolicLink, Junction, SystemCompressed, CloudPlaceholder, Deduplicated };

struct ReparsePoint {
    std::uint32_t tag = 0;
    ReparseKind kind = ReparseKind::Other;
    QString target;           // a link's or junction's target, as Windows shows it
    int compressionAlgorithm = -1;  // system compression: 0 to 3 (see above); -1 otherwise or unknown
};

constexpr std::uint32_t kReparseTagSymbolicLink = 0xA000000C;
constexpr std::uint32_t kReparseTagJunction = 0xA0000003;
constexpr std::uint32_t kReparseTagSystemCompressed = 0x80000017;
constexpr std::uint32_t kReparseTagDeduplicated = 0x80000013;

// The reparse point held in `value` (the attribute's value bytes).
ReparsePoint parseReparsePoint(const ByteView& value);

// The record's reparse point, when it has a resident $REPARSE_POINT.
std::optional<ReparsePoint> recordReparsePoint(const FixedUpView& record);

}  // namespace ntfs
