#pragma once
// From the person's secret to the full volume encryption key: a password
// (SHA-256 twice over its UTF-16LE text), a recovery password (its eight
// groups divided by 11, 16 bytes, SHA-256 once), each stretched with the
// protector's salt through 1,048,576 rounds of SHA-256; a startup key file's
// external key as it is; a clear key as the metadata holds it. The key so
// made opens the volume master key (AES-CCM), which opens the full volume
// encryption key (AES-CCM). Every hash and cipher is OpenSSL's; every
// intermediate key is wiped when let go.
//
// Pure computation on parsed metadata: safe to run on a thread of its own
// while the window shows that it works.

#include "bitlocker/fve_metadata.h"
#include "core/key_bytes.h"

#include <QString>
#include <array>
#include <cstdint>

namespace bitlocker {

using secret::KeyBytes;

// What the person gave. The text (UTF-8) or the file's bytes are wiped
// with the secret.
struct Secret {
    enum class Kind { Password, RecoveryPassword, StartupKeyFile } kind = Kind::Password;
    KeyBytes bytes;
};

// A recovery password: 48 digits in 8 groups of 6, with or without dashes
// or spaces between them; each group a multiple of 11 below 720896 (11 ×
// 65536). Empty when `text` is one, with its 16 key bytes in `key`;
// otherwise what is wrong, in the window's words ("第3组数字不正确").
QString recoveryPasswordProblem(const KeyBytes& text, KeyBytes* key = nullptr);

// True when a typed text is meant as a recovery password: digits and
// separators only, with a separator or 40 digits and more (a password of
// digits alone stays a password).
bool typedAsRecoveryPassword(const KeyBytes& text);

// The full volume encryption key and how it was opened.
struct Unlocked {
    bool opened = false;
    bool clearKey = false;  // protection suspended: no secret was needed
    Cipher cipher = Cipher::Aes128Xts;
    KeyBytes fvek;   // the data key (both XTS halves)
    KeyBytes tweak;  // Elephant's sector-key key; empty for the other ciphers
};

// Opens with the clear key, when the volume has one.
Unlocked unlockWithClearKey(const Metadata& metadata);
// Opens with `secret`; `opened` false when it opens no protector.
Unlocked unlockWithSecret(const Metadata& metadata, const Secret& secret);

// The number of SHA-256 rounds a password or recovery password is
// stretched through.
constexpr std::uint64_t kStretchRounds = 1 << 20;

// The stretched key of a password or recovery-password hash and a salt.
KeyBytes stretchKey(const std::uint8_t (&hash)[32], const std::array<std::uint8_t, 16>& salt);

// AES-256-CCM: `key` (32 bytes) opens `value`; empty when the tag does not
// match.
KeyBytes openCcm(const KeyBytes& key, const CcmValue& value);

}  // namespace bitlocker
