/*
 * Builds a whole BitLocker volume in memory and opens the output file only as the last step, so
 * bad input leaves that path untouched. Small helpers write little-endian fields and nest entries
 * inside entries: a random data key is sealed under a random master key, which is itself sealed
 * twice, under a key stretched from the password and under one from the recovery password. The
 * entries fill one metadata block that is copied to three places. The same data key encrypts the
 * sectors, each by the byte address where it finally lies.
 */
#include "support/bitlocker_writer.h"

#include "bitlocker/decrypted_source.h"
#include "bitlocker/unlock.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QFile>
#include <cstring>
#include <vector>

namespace testsupport {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kBlock = 64 * 1024;
constexpr std::uint64_t kRelocatedBytes = 8192;

// Low byte first whatever the host's byte order: 0x1234 becomes 34 12. The put helpers overwrite
// bytes that already exist, so the vector has to be sized before they are called.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An entry: size, entry type, value type, version 1, then the value.
Bytes entry(std::uint16_t entryType, std::uint16_t valueType, const Bytes& value) {
    Bytes e(8);
    // The size counts the 8-byte header too, so a 16-byte value gives 24. The field has 16 bits,
    // which limits a value to 65527 bytes.
    put16(e, 0, static_cast<std::uint16_t>(8 + value.size()));
    put16(e, 2, entryType);
    put16(e, 4, valueType);
    put16(e, 6, 1);
    e.insert(e.end(), value.begin(), value.end());
    return e;
}

// A key entry's bytes: the cipher field and the key.
Bytes keyEntry(std::uint32_t method, const std::uint8_t* key, std::size_t size) {
    Bytes value(4);
    put32(value, 0, method);
    value.insert(value.end(), key, key + size);
    return entry(0, 1, value);
}

// AES-256-CCM of `plain` under `key`: nonce, tag, ciphertext.
Bytes sealCcm(const std::uint8_t* key, const Bytes& plain, std::uint32_t counter) {
    // The nonce takes bytes 0 to 11, the tag 12 to 27, and the ciphertext, as long as the
    // plaintext, starts at 28.
    Bytes value(12 + 16 + plain.size());
    put64(value, 0, 0x01d5323670a4b2c0ULL);  // a FILETIME, as Windows puts first
    // Each call in this file passes another counter (1, 2, 3), which keeps the nonces different
    // although their first 8 bytes are constant.
    put32(value, 8, counter);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ccm(), nullptr, nullptr, nullptr);
    // CCM needs the nonce and tag lengths before the key and nonce are set, hence the two init
    // calls around these controls.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_IVLEN, 12, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, 16, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, value.data());
    // CCM takes the whole plaintext in a single update call; it cannot be fed in pieces.
    EVP_EncryptUpdate(ctx, value.data() + 28, &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, value.data() + 28 + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_GET_TAG, 16, value.data() + 12);
    EVP_CIPHER_CTX_free(ctx);
    return value;
}

// A volume master key protected by a stretched key of `hash`.
Bytes vmkEntry(std::uint16_t protection, std::uint32_t stretchMethod, const std::uint8_t (&hash)[32],
               const std::uint8_t* vmk, std::uint32_t counter) {
    // A fresh salt for each protector goes into the entry in the clear, because a reader needs it
    // to repeat the stretching.
    std::array<std::uint8_t, 16> salt{};
    RAND_bytes(salt.data(), 16);
    const secret::KeyBytes stretched = bitlocker::stretchKey(hash, salt);
    Bytes stretch(4);
    put32(stretch, 0, stretchMethod);
    stretch.insert(stretch.end(), salt.begin(), salt.end());
    // Fixed part of 28 bytes: identifier at 0, time at 16, protection type at 26. The two nested
    // entries follow it.
    Bytes value(28, 0);
    RAND_bytes(value.data(), 16);  // the protector's GUID
    put64(value, 16, 0x01d5323670a4b2c0ULL);
    put16(value, 26, protection);
    const Bytes s = entry(0, 3, stretch);
    // The sizes add up from the inside: the 32-byte key makes a 44-byte key entry, sealed to 72
    // bytes and wrapped to 80. With the 28-byte stretch entry and the fixed part, the value is 136
    // bytes and the finished entry 144.
    const Bytes c = entry(0, 5, sealCcm(stretched.data(), keyEntry(0x2000, vmk, 32), counter));
    value.insert(value.end(), s.begin(), s.end());
    value.insert(value.end(), c.begin(), c.end());
    return entry(2, 8, value);
}

// Two bytes for each UTF-16 unit, low byte first, so "A" becomes 41 00. No terminator is added; a
// caller that needs one appends it to the text.
Bytes utf16(const QString& text) {
    Bytes b;
    for (const QChar c : text) {
        b.push_back(static_cast<std::uint8_t>(c.unicode()));
        b.push_back(static_cast<std::uint8_t>(c.unicode() >> 8));
    }
    return b;
}

}  // namespace

// For a plain volume of 1048576 bytes the metadata blocks start at 1048576, 1114112 and 1179648,
// the moved sectors at 1245184, and the output ends at 1310720.
QString writeBitLockerVolume(const QString& plainPath, qint64 offset, qint64 bytes, const QString& outPath,
                             const BitLockerVolumeOptions& options) {
    QFile plain(plainPath);
    if (!plain.open(QIODevice::ReadOnly) || !plain.seek(offset)) return QStringLiteral("cannot read ") + plainPath;
    QByteArray volume = plain.read(bytes);
    if (volume.size() != bytes || bytes % 4096 != 0) return QStringLiteral("short volume");
    const auto p = static_cast<std::uint64_t>(bytes);
    const std::uint64_t metadata[3] = {p, p + kBlock, p + 2 * kBlock};
    const std::uint64_t relocated = p + 3 * kBlock;
    const std::uint64_t total = relocated + 64 * 1024;
    const std::uint64_t encrypted =
        options.encryptedBytes > 0 ? std::min<std::uint64_t>(options.encryptedBytes, total) : total;

    const bool xts = options.cipher == BitLockerVolumeOptions::Cipher::Aes128Xts;
    // The library's enum value is also what the metadata stores as the cipher number, so the
    // option is mapped to it once here.
    const auto cipher = xts ? bitlocker::Cipher::Aes128Xts : bitlocker::Cipher::Aes128Cbc;
    const std::size_t keyBytes = bitlocker::cipherKeyBytes(cipher);
    std::uint8_t vmk[32], fvek[32];
    RAND_bytes(vmk, 32);
    RAND_bytes(fvek, 32);
    const secret::KeyBytes dataKey(fvek, keyBytes), noTweak;

    // The metadata: description, password and recovery protectors, the full
    // volume encryption key, where the first sectors went.
    Bytes entries = entry(7, 2, utf16(QStringLiteral("QUORVANE TEST VOLUME") + QChar(0)));
    {
        const Bytes units = utf16(options.password);
        std::uint8_t first[32], hash[32];
        unsigned int n = 0;
        // A password is hashed twice with SHA-256 before stretching, while the recovery key below
        // is hashed once.
        EVP_Digest(units.data(), units.size(), first, &n, EVP_sha256(), nullptr);
        EVP_Digest(first, 32, hash, &n, EVP_sha256(), nullptr);
        const Bytes e = vmkEntry(0x2000, 0x1001, hash, vmk, 1);
        entries.insert(entries.end(), e.begin(), e.end());
    }
    {
        const QByteArray text = options.recoveryPassword.toLatin1();
        secret::KeyBytes given(reinterpret_cast<const std::uint8_t*>(text.constData()), text.size()), key;
        // The check also fills the key with the 16 bytes that the 48 digits stand for; the hash is
        // taken over those, not over the typed text.
        if (!bitlocker::recoveryPasswordProblem(given, &key).isEmpty()) return QStringLiteral("bad recovery password");
        std::uint8_t hash[32];
        unsigned int n = 0;
        EVP_Digest(key.data(), key.size(), hash, &n, EVP_sha256(), nullptr);
        const Bytes e = vmkEntry(0x0800, 0x1000, hash, vmk, 2);
        entries.insert(entries.end(), e.begin(), e.end());
    }
    {
        // The data key is sealed directly under the master key, so opening either protector is
        // enough to reach it.
        const Bytes e = entry(3, 5, sealCcm(vmk, keyEntry(static_cast<std::uint32_t>(cipher), fvek, keyBytes), 3));
        entries.insert(entries.end(), e.begin(), e.end());
        Bytes where(16);
        put64(where, 0, relocated);
        put64(where, 8, kRelocatedBytes);
        const Bytes h = entry(0xf, 0xf, where);
        entries.insert(entries.end(), h.begin(), h.end());
    }
    Bytes block(kBlock, 0);
    std::memcpy(block.data(), "-FVE-FS-", 8);
    put16(block, 8, 0x40);
    put16(block, 10, 2);
    put16(block, 12, 4);
    put16(block, 14, 4);
    put64(block, 16, encrypted);
    put32(block, 28, static_cast<std::uint32_t>(kRelocatedBytes / 512));
    for (int i = 0; i < 3; ++i) put64(block, 32 + 8 * i, metadata[i]);
    put64(block, 56, relocated);
    // The size covers the 48-byte header that starts at byte 64 plus the entries, which therefore
    // begin at 64 + 48 = 112.
    const std::uint32_t size = static_cast<std::uint32_t>(48 + entries.size());
    put32(block, 64, size);
    put32(block, 68, 1);
    put32(block, 72, 48);
    put32(block, 76, size);
    RAND_bytes(block.data() + 80, 16);
    put32(block, 96, 4);
    put16(block, 100, static_cast<std::uint16_t>(cipher));
    put16(block, 102, static_cast<std::uint16_t>(cipher));
    put64(block, 104, 0x01d5323670a4b2c0ULL);
    std::memcpy(block.data() + 112, entries.data(), entries.size());

    // The volume: its first sector a BitLocker one (the NTFS parameter block
    // kept), the rest encrypted in place, the first sectors encrypted at
    // their new place.
    Bytes out(total, 0);
    std::memcpy(out.data(), volume.constData(), p);
    for (std::uint64_t at = 0; at < kRelocatedBytes; at += 512) {
        std::memcpy(out.data() + relocated + at, volume.constData() + at, 512);
        // When encryption stops before this address the moved sectors stay plain. Otherwise they
        // are encrypted by their new address, not by the one they came from.
        if (relocated + at < encrypted)
            bitlocker::encryptSector(cipher, dataKey, noTweak, relocated + at, out.data() + relocated + at, 512);
    }
    std::memset(out.data(), 0, kRelocatedBytes);
    // Starts behind the 16 moved sectors, whose old place is already zeroed. A limit inside a
    // sector still encrypts that whole sector: 8200 encrypts the one at 8192.
    for (std::uint64_t at = kRelocatedBytes; at < std::min(p, encrypted); at += 512)
        bitlocker::encryptSector(cipher, dataKey, noTweak, at, out.data() + at, 512);
    // The first sector as Windows 7 and later write it: their jump, the
    // signature, a FAT32-like parameter block, the identifier and the
    // metadata offsets; the 55 AA at its end.
    std::uint8_t* boot = out.data();
    static const std::uint8_t kJump[3] = {0xeb, 0x58, 0x90};
    std::memcpy(boot, kJump, 3);
    std::memcpy(boot + 3, "-FVE-FS-", 8);
    put16(out, 0x0b, 512);
    boot[0x0d] = 8;
    boot[0x15] = 0xf8;
    put16(out, 0x18, 63);
    put16(out, 0x1a, 255);
    put32(out, 0x24, 0x1fe0);
    put16(out, 0x30, 1);
    put16(out, 0x32, 6);
    boot[0x40] = 0x80;
    boot[0x42] = 0x29;
    // Two space-padded fields in one copy, an 11-byte label and an 8-byte file system name, ending
    // at 0x5a, where the jump above lands (2 + 0x58).
    std::memcpy(boot + 0x47, "NO NAME    FAT32   ", 19);
    boot[0x1fe] = 0x55;
    boot[0x1ff] = 0xaa;
    static const std::uint8_t kGuid[16] = {0x3b, 0xd6, 0x67, 0x49, 0x29, 0x2e, 0xd8, 0x4a,
                                           0x83, 0x99, 0xf6, 0xa3, 0x39, 0xe3, 0xd0, 0x01};
    std::memcpy(out.data() + 0xa0, kGuid, 16);
    for (int i = 0; i < 3; ++i) {
        // The offsets count from the volume's start and match those inside the block, so a reader
        // can find the other copies from any one of them.
        put64(out, 0xb0 + 8 * i, metadata[i]);
        std::memcpy(out.data() + metadata[i], block.data(), kBlock);
    }
    QFile file(outPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(out.data()), static_cast<qint64>(out.size())) !=
            static_cast<qint64>(out.size()))
        return QStringLiteral("cannot write ") + outPath;
    return QString();
}

}  // namespace testsupport
