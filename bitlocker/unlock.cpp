/*
 * Turns a password, a recovery password, a startup key file or a clear key found in the metadata
 * into the volume's sector keys. Each secret is first reduced to a 32-byte hash or key;
 * tryProtectors then walks the protectors of the matching kind, stretches the hash with the
 * protector's salt where needed, and opens the volume master key with openCcm. openFvek uses that
 * key to open the sector keys. The AES-CCM tag decides whether a secret is right. Inside this
 * chain a failure travels as an empty KeyBytes or an Unlocked whose opened is not set.
 */
#include "bitlocker/unlock.h"

// The stretch's million rounds go through OpenSSL's SHA-256 context of its
// own (marked deprecated in 3.0, still part of libcrypto): per round it
// costs a third of an EVP digest's set-up, which is most of a password's
// wait.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>

namespace bitlocker {

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

bool sha256(const std::uint8_t* data, std::size_t size, std::uint8_t (&out)[32]) {
    unsigned int length = 0;
    return EVP_Digest(data, size, out, &length, EVP_sha256(), nullptr) == 1 && length == 32;
}

bool isSeparator(std::uint8_t c) { return c == '-' || c == ' ' || c == '\t'; }

// UTF-8 → UTF-16LE into wiped bytes; false on a text that is not UTF-8.
bool utf16le(const KeyBytes& text, KeyBytes& out) {
    out = KeyBytes();
    const std::uint8_t* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Four bytes per input byte is more than enough: a single byte yields one 2-byte unit, and a
    // four-byte sequence yields two.
    KeyBytes units(n * 4);
    std::size_t at = 0;
    auto put = [&](std::uint32_t u) {
        units.data()[at++] = static_cast<std::uint8_t>(u & 0xff);
        units.data()[at++] = static_cast<std::uint8_t>(u >> 8);
    };
    while (i < n) {
        const std::uint8_t c = p[i];
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        if (c < 0x80) cp = c;
        else if ((c & 0xe0) == 0xc0) cp = c & 0x1f, extra = 1;
        else if ((c & 0xf0) == 0xe0) cp = c & 0x0f, extra = 2;
        else if ((c & 0xf8) == 0xf0) cp = c & 0x07, extra = 3;
        else return false;
        if (i + extra >= n) return false;  // a sequence cut off at the end
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        i += extra + 1;
        if (cp > 0x10ffff) return false;
        if (cp >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xf600, which gives 0xd83d
            // and 0xde00.
            cp -= 0x10000;
            put(0xd800 | (cp >> 10));
            put(0xdc00 | (cp & 0x3ff));
        } else {
            put(cp);
        }
    }
    out = KeyBytes(units.data(), at);
    return true;
}

Unlocked openFvek(const Metadata& metadata, const KeyBytes& vmkEntry) {
    Unlocked result;
    // The opened volume master key is a key entry: its 8-byte header, a
    // 4-byte cipher field, the 32-byte key.
    if (vmkEntry.size() < 12 + 32 || !metadata.encryptedFvek) return result;
    const KeyBytes vmk(vmkEntry.data() + 12, 32);
    const KeyBytes fvekEntry = openCcm(vmk, *metadata.encryptedFvek);
    if (fvekEntry.size() < 12) return result;
    const auto cipher = static_cast<Cipher>(metadata.cipher);
    const std::size_t keyBytes = cipherKeyBytes(cipher);
    const bool elephant = cipher == Cipher::Aes128CbcElephant || cipher == Cipher::Aes256CbcElephant;
    // Elephant's tweak key lies 32 bytes behind the data key's start.
    const std::size_t needed = 12 + (elephant ? 32 + keyBytes : keyBytes);
    // The minimum includes the 12 bytes in front of the key: 28 in all for AES-128-CBC, 60 for the
    // same with Elephant, 76 for AES-256-XTS.
    if (fvekEntry.size() < needed) return result;
    result.cipher = cipher;
    result.fvek = KeyBytes(fvekEntry.data() + 12, keyBytes);
    if (elephant) result.tweak = KeyBytes(fvekEntry.data() + 12 + 32, keyBytes);
    result.opened = true;
    return result;
}

// hashOrKey may be null for an unstretched ClearKey alone, since the other paths dereference it.
// With `stretched` set it is a 32-byte hash still to be stretched, otherwise the key itself.
Unlocked tryProtectors(const Metadata& metadata, Protection kind, const KeyBytes* hashOrKey, bool stretched) {
    for (const KeyProtector& p : metadata.protectors) {
        if (p.protection != static_cast<std::uint16_t>(kind) || !p.encryptedKey) continue;
        KeyBytes key;
        if (stretched) {
            if (!p.salt || hashOrKey->size() != 32) continue;
            std::uint8_t hash[32];
            std::memcpy(hash, hashOrKey->data(), 32);
            // The salt belongs to the protector, so the whole slow stretch runs again for each
            // candidate.
            key = stretchKey(hash, *p.salt);
            OPENSSL_cleanse(hash, sizeof hash);
        } else if (kind == Protection::ClearKey) {
            if (p.clearKey.size() < 32) continue;
            key = KeyBytes(p.clearKey.data(), 32);
        } else {
            key = KeyBytes(hashOrKey->data(), hashOrKey->size());
        }
        const KeyBytes vmk = openCcm(key, *p.encryptedKey);
        // Empty covers a tag that does not match, as with a wrong password; the next protector of
        // this kind then gets its turn.
        if (vmk.empty()) continue;
        Unlocked result = openFvek(metadata, vmk);
        if (result.opened) return result;
    }
    return Unlocked();
}

// The external key a .BEK file holds: its metadata header (48 bytes), then
// an entry of value type 9 (GUID, time, then entries) with a key entry in it.
KeyBytes externalKey(const KeyBytes& file) {
    const ByteView view(file.data(), file.size());
    const std::uint32_t size = view.u32(0);
    if (view.u32(8) != 48 || size < 48 || !view.contains(0, size)) return KeyBytes();
    KeyBytes key;
    forEachEntry(view, 48, size, [&](std::uint16_t, std::uint16_t type, const ByteView& value) {
        if (type != kValueExternalKey || !key.empty()) return;
        // 24 skips the GUID (16 bytes) and the time (8). The first key that is long enough wins,
        // and a file without one yields an empty KeyBytes.
        forEachEntry(value, 24, static_cast<std::int64_t>(value.size()),
                     [&](std::uint16_t, std::uint16_t innerType, const ByteView& inner) {
                         if (innerType == kValueKey && inner.size() >= 4 + 32 && key.empty())
                             key = KeyBytes(inner.data() + 4, 32);
                     });
    });
    return key;
}

}  // namespace

// Judges by shape alone, without checking the groups: "123-456" counts because of its separator, a
// bare "12345678" does not, and an unbroken run counts from 40 digits on, which lets in a key
// still short of 48.
bool typedAsRecoveryPassword(const KeyBytes& text) {
    int digits = 0;
    bool separated = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t c = text.data()[i];
        if (c >= '0' && c <= '9') ++digits;
        else if (isSeparator(c)) separated = true;
        else return false;
    }
    return digits > 0 && (separated || digits >= 40);
}

// Returns an empty string for a well-formed recovery password, else the message to show. `key` may
// be null and is written on success alone.
QString recoveryPasswordProblem(const KeyBytes& text, KeyBytes* key) {
    const QString shape = QStringLiteral("恢复密钥应为48位数字（8组，每组6位）");
    std::uint32_t groups[8] = {};
    int digits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t c = text.data()[i];
        // A separator leaves `digits` as it is, so several in a row pass between groups, while one
        // at the start, inside a group or after the last digit is refused.
        if (isSeparator(c)) {
            // A separator only between whole groups.
            if (digits % 6 != 0 || digits == 0 || digits == 48) return shape;
            continue;
        }
        // The limit of 48 also keeps digits / 6 within the eight groups.
        if (c < '0' || c > '9' || digits >= 48) return shape;
        groups[digits / 6] = groups[digits / 6] * 10 + (c - '0');
        ++digits;
    }
    if (digits != 48) return shape;
    std::uint8_t bytes[16];
    for (int g = 0; g < 8; ++g) {
        // 720896 is 11 * 65536, so the quotient fits 16 bits: 135795 / 11 is 12345, or 0x3039,
        // stored as the bytes 39 30.
        if (groups[g] % 11 != 0 || groups[g] >= 720896) {
            OPENSSL_cleanse(groups, sizeof groups);
            return QStringLiteral("第%1组数字不正确").arg(g + 1);
        }
        const std::uint32_t v = groups[g] / 11;
        bytes[2 * g] = static_cast<std::uint8_t>(v & 0xff);
        bytes[2 * g + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    if (key) *key = KeyBytes(bytes, sizeof bytes);
    OPENSSL_cleanse(groups, sizeof groups);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return QString();
}

// Each round hashes all 88 bytes and writes the digest over the first 32, so every round depends
// on the one before. A failed round ends the loop and gives an empty key, which openCcm refuses.
KeyBytes stretchKey(const std::uint8_t (&hash)[32], const std::array<std::uint8_t, 16>& salt) {
    // last hash (32), initial hash (32), salt (16), round count (64 bits LE).
    std::uint8_t state[88] = {};
    std::memcpy(state + 32, hash, 32);
    std::memcpy(state + 64, salt.data(), 16);
    SHA256_CTX ctx;
    bool ok = true;
    for (std::uint64_t round = 0; ok && round < kStretchRounds; ++round) {
        // Laid out byte by byte, the counter is little-endian on any host. It starts at 0; round
        // 258 is stored as 02 01 and six zeros.
        for (int b = 0; b < 8; ++b) state[80 + b] = static_cast<std::uint8_t>(round >> (8 * b));
        ok = SHA256_Init(&ctx) == 1 && SHA256_Update(&ctx, state, sizeof state) == 1 && SHA256_Final(state, &ctx) == 1;
    }
    OPENSSL_cleanse(&ctx, sizeof ctx);
    KeyBytes key;
    if (ok) key = KeyBytes(state, 32);
    OPENSSL_cleanse(state, sizeof state);
    return key;
}

KeyBytes openCcm(const KeyBytes& key, const CcmValue& value) {
    // Empty ciphertext is refused here, so that an empty result can mean nothing but failure.
    if (key.size() != 32 || value.ciphertext.empty()) return KeyBytes();
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return KeyBytes();
    KeyBytes out(value.ciphertext.size());
    int length = 0;
    const int n = static_cast<int>(value.ciphertext.size());
    // The order matters to OpenSSL: nonce length and tag go in before the key and nonce, and CCM
    // takes the whole ciphertext in one update, which fails when the tag does not match. No final
    // call is needed.
    const bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ccm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_IVLEN, 12, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_TAG, 16, const_cast<std::uint8_t*>(value.tag.data())) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), value.nonce.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out.data(), &length, value.ciphertext.data(), n) == 1 && length == n;
    if (!ok) return KeyBytes();
    return out;
}

Unlocked unlockWithClearKey(const Metadata& metadata) {
    Unlocked result = tryProtectors(metadata, Protection::ClearKey, nullptr, false);
    // Marks a volume that opened without any secret from the user.
    result.clearKey = result.opened;
    return result;
}

Unlocked unlockWithSecret(const Metadata& metadata, const Secret& secret) {
    switch (secret.kind) {
    case Secret::Kind::Password: {
        KeyBytes text;
        if (!utf16le(secret.bytes, text)) return Unlocked();
        std::uint8_t first[32], second[32];
        // A password is hashed twice, over its UTF-16LE bytes without a terminator; the recovery
        // password below is hashed once, over its 16 decoded bytes.
        const bool ok = sha256(text.data(), text.size(), first) && sha256(first, 32, second);
        const KeyBytes hash(second, 32);
        // Wiped before `ok` is tested, so that the failure path clears them too.
        OPENSSL_cleanse(first, sizeof first);
        OPENSSL_cleanse(second, sizeof second);
        if (!ok) return Unlocked();
        return tryProtectors(metadata, Protection::Password, &hash, true);
    }
    case Secret::Kind::RecoveryPassword: {
        KeyBytes key;
        if (!recoveryPasswordProblem(secret.bytes, &key).isEmpty()) return Unlocked();
        std::uint8_t digest[32];
        const bool ok = sha256(key.data(), key.size(), digest);
        const KeyBytes hash(digest, 32);
        OPENSSL_cleanse(digest, sizeof digest);
        if (!ok) return Unlocked();
        return tryProtectors(metadata, Protection::RecoveryPassword, &hash, true);
    }
    case Secret::Kind::StartupKeyFile: {
        const KeyBytes key = externalKey(secret.bytes);
        // A startup key is used as it stands, with no hash, salt or stretch, so its length is
        // checked here.
        if (key.size() != 32) return Unlocked();
        return tryProtectors(metadata, Protection::StartupKey, &key, false);
    }
    }
    return Unlocked();
}

}  // namespace bitlocker
