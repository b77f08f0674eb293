#pragma once
// A BitLocker volume of a disk-list row opened for reading: its metadata
// read from the drive, the secret asked for through the seam (none when
// protection is suspended and the key lies in clear), and the decrypted
// volume as a source of its own, to be read as a drive with that one volume
// at its start. The scan and the imaging of such a row both come here.

#include "disk/platform.h"
#include "scan/session.h"

#include <QString>
#include <memory>

struct BitLockerOpening {
    std::shared_ptr<platform::SectorSource> source;  // the decrypted volume; null when not opened
    QString problem;           // why not, in the window's words
    bool wrongSecret = false;  // a secret was given and opens nothing
    QString note;              // said after the status text: how it was opened, what is plain
};

// "密码或恢复密钥不正确"
extern const QString kWrongSecretText;

// Opens the BitLocker volume of `sectorCount` sectors at `startSector` of
// `drive`, asking the person for its secret.
BitLockerOpening openBitLockerVolume(RecoverySession& s, const std::shared_ptr<platform::SectorSource>& drive,
                                     std::int64_t startSector, std::int64_t sectorCount);
