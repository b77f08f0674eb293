// Fuzz target: BitLocker's metadata as the input says it. Its first 512
// bytes are read as a volume's first sector, the rest as a metadata block
// and as a startup key file; a volume is read decrypted over the input with
// keys of our own, where the parsed metadata puts the moved sectors, the
// hidden blocks and the encrypted size. Nothing may read outside a buffer,
// and the decrypted volume must never be larger than it says.
#include "bitlocker/decrypted_source.h"
#include "bitlocker/unlock.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView all(data, size);
    const auto header = bitlocker::parseVolumeHeader(all.sub(0, std::min<std::size_t>(size, 512)));
    if (size <= 512) return 0;
    bitlocker::Metadata metadata;
    if (header) metadata.header = *header;
    const ByteView block = all.sub(512, static_cast<std::int64_t>(size - 512));
    const bitlocker::ParseError error = bitlocker::parseMetadataBlock(block, metadata);
    if (error == bitlocker::ParseError::None && (!metadata.encryptedFvek || metadata.protectors.empty())) __builtin_trap();

    // The block as a startup key file: parsed, and its key (if any) tried.
    bitlocker::Secret key;
    key.kind = bitlocker::Secret::Kind::StartupKeyFile;
    key.bytes = secret::KeyBytes(data + 512, size - 512);
    if (bitlocker::unlockWithSecret(metadata, key).opened) return 0;  // a key that opens: nothing to check here
    (void)bitlocker::unlockWithClearKey(metadata);

    if (error != bitlocker::ParseError::None) return 0;
    bitlocker::Unlocked keys;
    keys.opened = true;
    keys.cipher = static_cast<bitlocker::Cipher>(metadata.cipher);
    const std::size_t n = bitlocker::cipherKeyBytes(keys.cipher);
    std::uint8_t material[64];
    for (int i = 0; i < 64; ++i) material[i] = static_cast<std::uint8_t>(i * 7 + 1);
    keys.fvek = secret::KeyBytes(material, n);
    if (keys.cipher == bitlocker::Cipher::Aes128CbcElephant || keys.cipher == bitlocker::Cipher::Aes256CbcElephant)
        keys.tweak = secret::KeyBytes(material + 32, n);
    std::shared_ptr<platform::SectorSource> drive(
        platform::memorySource(std::string(reinterpret_cast<const char*>(data), size)));
    const auto volume = bitlocker::decryptedSource(drive, 0, size, metadata, std::move(keys));
    if (!volume || volume->sizeBytes() != size) __builtin_trap();
    std::uint8_t buffer[9000];
    for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{511}, static_cast<std::uint64_t>(size / 2)}) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, size - at));
        volume->readAt(at, buffer, count);
    }
    if (volume->readAt(size, buffer, 1)) __builtin_trap();
    return 0;
}
