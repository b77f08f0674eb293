#pragma once
// A BitLocker volume read as the plain volume it holds: a
// platform::SectorSource whose offset 0 is the decrypted volume's first byte,
// over the drive that holds the ciphertext. Everything above reads it as it
// reads a drive with one volume at its start, not knowing it is encrypted.
//
// What it shows where, as BitLocker keeps it: the volume's first sectors
// (the relocated count the metadata names) come from where BitLocker moved
// them, so the volume starts with its own boot sector; the three metadata
// blocks and the place of the moved sectors read as zeros; bytes beyond the
// encrypted size (encryption paused or stopped part way) are read as they
// are. Sectors are decrypted with OpenSSL: AES-XTS with the sector number as
// tweak, or AES-CBC with the encrypted byte offset as IV (and Elephant's
// diffuser and sector key behind it).
//
// The keys live as long as the source, and are wiped with it.

#include "bitlocker/fve_metadata.h"
#include "bitlocker/unlock.h"
#include "disk/platform.h"

#include <memory>

namespace bitlocker {

using secret::KeyBytes;

// Reads the first sector at byte `start` of `drive` and the first of its
// metadata blocks that parses, for a volume of `bytes` bytes. `error` gets
// why none does (Signature also for a first sector that is no BitLocker one).
std::optional<Metadata> readMetadata(platform::SectorSource& drive, std::uint64_t start, std::uint64_t bytes,
                                     ParseError* error = nullptr);

// The decrypted volume of `bytes` bytes at byte `start` of `drive`.
std::unique_ptr<platform::SectorSource> decryptedSource(std::shared_ptr<platform::SectorSource> drive,
                                                        std::uint64_t start, std::uint64_t bytes,
                                                        const Metadata& metadata, Unlocked keys);

// Whether a source is a decrypted BitLocker volume; its status words when so.
bool isDecryptedSource(const platform::SectorSource* source);

// Encrypts one sector in place the way Windows writes it, at byte offset
// `offset` of the volume (the test tree's volume writer uses it; reading
// goes the other way in the source).
bool encryptSector(Cipher cipher, const KeyBytes& fvek, const KeyBytes& tweak, std::uint64_t offset,
                   std::uint8_t* sector, std::size_t bytes);

}  // namespace bitlocker
