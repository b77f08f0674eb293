#pragma once
// What a BitLocker volume says about itself, read from its first sector and
// one of its three FVE metadata blocks: the cipher, where the metadata
// blocks and the relocated first sectors lie, how much of the volume is
// encrypted, and the key protectors with their encrypted keys.
//
// The volume's first sector (Windows 7 and later, and To Go's FAT32-shaped
// one) carries the BitLocker identifier and behind it the byte offsets of
// the three metadata copies. Each block starts "-FVE-FS-": a 64-byte header
// (encrypted size at 0x10, the count of relocated sectors at 0x1C, the three
// offsets at 0x20, where the first sectors were moved to at 0x38), then the
// metadata: a 48-byte header (its size at 0, the cipher at 0x24) and
// entries. An entry is size, entry type, value type, version (16 bits each)
// and its value; a volume master key (value type 8) holds entries of its own:
// the salt of a stretched key (value 3), a clear key (value 1), the key
// encrypted with AES-CCM (value 5: a 12-byte nonce, the 16-byte tag, the
// ciphertext). The full volume encryption key is an AES-CCM value of entry
// type 3, encrypted with the volume master key.
//
// Pure parsing of bytes, bounds-checked throughout: a corrupt block gives
// an error, never a read outside it.

#include "core/byte_view.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace bitlocker {

// The cipher of the volume's sectors, as the metadata names it.
enum class Cipher : std::uint16_t {
    Aes128CbcElephant = 0x8000,
    Aes256CbcElephant = 0x8001,
    Aes128Cbc = 0x8002,
    Aes256Cbc = 0x8003,
    Aes128Xts = 0x8004,
    Aes256Xts = 0x8005,
};
bool knownCipher(std::uint16_t value);
// Bytes of the full volume encryption key the cipher takes (both halves of
// XTS; Elephant's tweak key counted apart).
std::size_t cipherKeyBytes(Cipher cipher);

// How a volume master key is protected.
enum class Protection : std::uint16_t {
    ClearKey = 0x0000,  // protection suspended: the key lies beside it in clear
    Tpm = 0x0100,
    StartupKey = 0x0200,  // a .BEK file's external key
    TpmAndPin = 0x0500,
    RecoveryPassword = 0x0800,
    SmartCard = 0x1000,
    Password = 0x2000,
};

using Guid = std::array<std::uint8_t, 16>;

// An AES-CCM value: nonce, then tag, then ciphertext.
struct CcmValue {
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 16> tag{};
    std::vector<std::uint8_t> ciphertext;
};

struct KeyProtector {
    std::uint16_t protection = 0;
    Guid guid{};
    std::optional<std::array<std::uint8_t, 16>> salt;  // password and recovery password
    std::vector<std::uint8_t> clearKey;                // clear key (suspended protection)
    std::optional<CcmValue> encryptedKey;              // the volume master key
};

// The first sector: where the three metadata blocks lie (byte offsets from
// the volume's start) and the sector size of the encryption.
struct VolumeHeader {
    bool toGo = false;
    std::uint32_t sectorSize = 512;
    std::array<std::uint64_t, 3> metadataOffsets{};
};

struct Metadata {
    VolumeHeader header;
    std::uint16_t cipher = 0;
    std::uint64_t encryptedBytes = 0;      // from the volume's start; the rest is plain
    std::uint64_t relocatedOffset = 0;     // where the volume's first sectors are kept
    std::uint64_t relocatedBytes = 0;      // how many bytes of them
    std::vector<KeyProtector> protectors;
    std::optional<CcmValue> encryptedFvek;
};

// The bytes a metadata block is read in: no block Windows writes is larger.
constexpr std::size_t kMetadataBlockBytes = 64 * 1024;

// The first sector's BitLocker header; nothing for a sector that is none
// (or a Vista one, whose layout differs and is not read).
std::optional<VolumeHeader> parseVolumeHeader(const ByteView& sector);

enum class ParseError { None, Signature, Version, Size, Cipher, NoKey };

// Parses the metadata block at the start of `block` into `out` (whose
// header is kept). Entries it does not know are stepped over.
ParseError parseMetadataBlock(const ByteView& block, Metadata& out);

// The entries of a metadata area [offset, end) of `view`, for the block and
// for a .BEK file: calls `entry(entryType, valueType, value)` for each
// whole entry; false when an entry's size leaves the area or is too small.
template <class Fn>
bool forEachEntry(const ByteView& view, std::int64_t offset, std::int64_t end, Fn&& entry) {
    while (offset + 8 <= end) {
        const std::uint16_t size = view.u16(offset);
        if (size == 0) break;  // the zeros behind the last entry
        if (size < 8 || offset + size > end || !view.contains(offset, size)) return false;
        entry(view.u16(offset + 2), view.u16(offset + 4), view.sub(offset + 8, size - 8));
        offset += size;
    }
    return true;
}

// Value types of entries.
enum ValueType : std::uint16_t {
    kValueKey = 0x0001,
    kValueString = 0x0002,
    kValueStretchKey = 0x0003,
    kValueCcm = 0x0005,
    kValueVmk = 0x0008,
    kValueExternalKey = 0x0009,
    kValueOffsetAndSize = 0x000f,
};

// An AES-CCM value's bytes (behind the entry header).
std::optional<CcmValue> parseCcm(const ByteView& value);

}  // namespace bitlocker
