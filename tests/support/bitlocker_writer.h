#pragma once
// A small writer of BitLocker volumes for the tests: a plain volume (an
// NTFS volume ntfs-3g wrote) encrypted the way Windows lays a BitLocker
// volume out, with a password and a recovery-password protector. The three
// metadata blocks and the first sectors' new place lie behind the plain
// volume's end, so every byte of it is kept. Tests check what it writes with
// an independent reader (bdemount) before trusting it.

#include <QString>

namespace testsupport {

struct BitLockerVolumeOptions {
    enum class Cipher { Aes128Xts, Aes128Cbc } cipher = Cipher::Aes128Xts;
    QString password;
    QString recoveryPassword;  // 8 groups of 6 digits, each a multiple of 11
    // Encryption paused part way: the bytes from the volume's start that are
    // encrypted (the rest is left plain); 0 for the whole volume.
    qint64 encryptedBytes = 0;
};

// Writes to `out` the BitLocker volume around the `bytes` bytes at byte
// `offset` of `plain`. Returns an empty text, or what went wrong.
QString writeBitLockerVolume(const QString& plain, qint64 offset, qint64 bytes, const QString& out,
                             const BitLockerVolumeOptions& options);

}  // namespace testsupport
