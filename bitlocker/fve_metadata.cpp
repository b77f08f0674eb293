/*
 * Turns the raw bytes of a volume's first sector and of a metadata block into the structures that
 * unlocking works from. parseVolumeHeader comes first: it yields the sector size, which
 * parseMetadataBlock needs in out.header to work out the relocated byte count. The block parser
 * then walks the entry list with forEachEntry, and parseVmk does the same for the entries nested
 * in a volume master key. Encrypted keys are copied out still encrypted.
 */
#include "bitlocker/fve_metadata.h"

#include <algorithm>
#include <cstring>

namespace bitlocker {

namespace {

constexpr char kSignature[] = "-FVE-FS-";
// 4967d63b-2e29-4ad8-8399-f6a339e3d001, as it is stored.
constexpr char kBitLockerGuid[] = "\x3b\xd6\x67\x49\x29\x2e\xd8\x4a\x83\x99\xf6\xa3\x39\xe3\xd0\x01";
// 92a84d3b-dd80-4d0e-9e4e-b1e3284eaed8: a volume whose encryption has not
// gone through to the end (paused, or stopped part way).
constexpr char kConvertingGuid[] = "\x3b\x4d\xa8\x92\x80\xdd\x0e\x4d\x9e\x4e\xb1\xe3\x28\x4e\xae\xd8";

bool bitLockerGuidAt(const ByteView& sector, std::int64_t offset) {
    return sector.matches(offset, kBitLockerGuid, 16) || sector.matches(offset, kConvertingGuid, 16);
}
constexpr std::int64_t kGuidOffset = 0xa0;
constexpr std::int64_t kToGoGuidOffset = 0x1a8;
constexpr std::int64_t kBlockHeaderBytes = 64;
constexpr std::int64_t kMetadataHeaderBytes = 48;
// Entry types.
constexpr std::uint16_t kEntryVmk = 0x0002;
constexpr std::uint16_t kEntryFvek = 0x0003;
constexpr std::uint16_t kEntryVolumeHeader = 0x000f;

// A GUID that would run past the view comes back as all zeros.
Guid guidAt(const ByteView& view, std::int64_t offset) {
    Guid guid{};
    if (view.contains(offset, 16)) std::memcpy(guid.data(), view.data() + offset, 16);
    return guid;
}

KeyProtector parseVmk(const ByteView& value) {
    // GUID, modification time, an unknown 16 bits, the protection; then entries.
    KeyProtector p;
    p.guid = guidAt(value, 0);
    p.protection = value.u16(26);
    // Entries start at 28: 16 bytes of GUID, 8 of time, 2 unknown, 2 of protection. Of several
    // encrypted keys the first that parses is kept, whereas a later salt or clear key replaces an
    // earlier one.
    forEachEntry(value, 28, static_cast<std::int64_t>(value.size()),
                 [&](std::uint16_t, std::uint16_t type, const ByteView& inner) {
                     // Offset 4 steps over a field in front of the salt; the clear key below has
                     // one too.
                     if (type == kValueStretchKey && inner.contains(4, 16)) {
                         std::array<std::uint8_t, 16> salt{};
                         std::memcpy(salt.data(), inner.data() + 4, 16);
                         p.salt = salt;
                     } else if (type == kValueKey && inner.size() > 4) {
                         p.clearKey.assign(inner.data() + 4, inner.data() + inner.size());
                     } else if (type == kValueCcm && !p.encryptedKey) {
                         p.encryptedKey = parseCcm(inner);
                     }
                 });
    return p;
}

}  // namespace

bool knownCipher(std::uint16_t value) { return value >= 0x8000 && value <= 0x8005; }

std::size_t cipherKeyBytes(Cipher cipher) {
    switch (cipher) {
    case Cipher::Aes128CbcElephant:
    case Cipher::Aes128Cbc: return 16;
    case Cipher::Aes256CbcElephant:
    case Cipher::Aes256Cbc:
    case Cipher::Aes128Xts: return 32;
    case Cipher::Aes256Xts: return 64;
    }
    // Reached for a value cast to Cipher that is none of its enumerators; parseMetadataBlock turns
    // those away with knownCipher.
    return 0;
}

std::optional<CcmValue> parseCcm(const ByteView& value) {
    // Nonce (a time and a counter, 12 bytes), tag, and at least one block.
    if (value.size() < 12 + 16 + 1) return std::nullopt;
    CcmValue ccm;
    std::memcpy(ccm.nonce.data(), value.data(), 12);
    std::memcpy(ccm.tag.data(), value.data() + 12, 16);
    ccm.ciphertext.assign(value.data() + 28, value.data() + value.size());
    return ccm;
}

std::optional<VolumeHeader> parseVolumeHeader(const ByteView& sector) {
    if (sector.size() < 512) return std::nullopt;
    VolumeHeader header;
    std::int64_t guidAt = -1;
    if (sector.matches(3, kSignature, 8) && bitLockerGuidAt(sector, kGuidOffset)) {
        guidAt = kGuidOffset;
    } else if (sector.matches(3, "MSWIN4.1", 8) && bitLockerGuidAt(sector, kToGoGuidOffset)) {
        guidAt = kToGoGuidOffset;
        header.toGo = true;
    } else {
        return std::nullopt;
    }
    header.sectorSize = sector.u16(0x0b);
    if (header.sectorSize != 512 && header.sectorSize != 1024 && header.sectorSize != 2048 &&
        header.sectorSize != 4096)
        return std::nullopt;
    // With the identifier at 0xa0 the offsets are read at 0xb0, 0xb8 and 0xc0; on a To Go volume
    // at 0x1b8, 0x1c0 and 0x1c8, which the 512-byte minimum covers.
    for (int i = 0; i < 3; ++i) header.metadataOffsets[i] = sector.u64(guidAt + 16 + 8 * i);
    return header;
}

// The caller fills out.header beforehand. After an error `out` may be partly overwritten, so its
// contents count only with ParseError::None.
ParseError parseMetadataBlock(const ByteView& block, Metadata& out) {
    if (!block.matches(0, kSignature, 8)) return ParseError::Signature;
    if (block.u16(10) != 2) return ParseError::Version;
    out.encryptedBytes = block.u64(16);
    const std::uint32_t relocatedSectors = block.u32(28);
    out.relocatedOffset = block.u64(56);
    // Widened before multiplying, so that a large count cannot overflow 32 bits: 16 sectors of 512
    // bytes give 8192.
    out.relocatedBytes = static_cast<std::uint64_t>(relocatedSectors) * out.header.sectorSize;

    const std::int64_t meta = kBlockHeaderBytes;
    const std::uint32_t size = block.u32(meta);
    // The size includes the 48-byte header, so the entries run from byte 112 to 64 + size.
    if (block.u32(meta + 8) != kMetadataHeaderBytes || size < kMetadataHeaderBytes ||
        !block.contains(meta, size))
        return ParseError::Size;
    out.cipher = block.u16(meta + 36);
    if (!knownCipher(out.cipher)) return ParseError::Cipher;

    out.protectors.clear();
    out.encryptedFvek.reset();
    const bool whole = forEachEntry(block, meta + kMetadataHeaderBytes, meta + size,
                                    [&](std::uint16_t entryType, std::uint16_t valueType, const ByteView& value) {
        // parseVmk reads the protection at 26 and entries from 28, hence the minimum.
        if (entryType == kEntryVmk && valueType == kValueVmk && value.size() >= 28) {
            out.protectors.push_back(parseVmk(value));
        } else if (entryType == kEntryFvek && valueType == kValueCcm && !out.encryptedFvek) {
            out.encryptedFvek = parseCcm(value);
        } else if (entryType == kEntryVolumeHeader && valueType == kValueOffsetAndSize && value.size() >= 16) {
            // The entry says the same as the block header, in bytes.
            out.relocatedOffset = value.u64(0);
            out.relocatedBytes = value.u64(8);
        }
    });
    // A damaged entry ends the walk, but what was collected before it still counts: with a
    // protector and the encrypted volume key in hand the block is accepted.
    if (!whole && out.protectors.empty()) return ParseError::Size;
    if (!out.encryptedFvek || out.protectors.empty()) return ParseError::NoKey;
    return ParseError::None;
}

}  // namespace bitlocker
