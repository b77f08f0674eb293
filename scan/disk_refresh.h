#pragma once
// The disk list: every partition of drives 0 to 19 (and of the images opened
// this run, whatever their numbers) that is larger than 8 MiB, or the one
// volume a disk without a table is (volume/disk_volume.h), then every drive
// that could be opened: typed rows (disk/disk_row.h), and their texts for
// the list.

#include "disk/mount_points.h"
#include "disk/platform.h"
#include "scan/session.h"

#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>

// What a refresh found.
struct RefreshOutcome {
    int rows = 0;            // disk-list rows
    int drivesOpened = 0;
    int drivesRefused = 0;   // drives that exist but may not be read
    QList<int> badMapDrives; // images left out because their rescue map cannot be read
    // Every drive with a path (a QUORVANE_DISKS entry, a device) that could
    // not be opened, and why: it has no rows.
    QList<QPair<int, platform::OpenError>> unopenedDrives;
    std::uint64_t unreadableSectors = 0;  // sectors of tables and boot sectors that could not be read
    QString status;          // the status text shown
    // No drive could be read, and some for want of the right to.
    bool permissionDenied() const { return drivesOpened == 0 && drivesRefused > 0; }
};

// Rebuilds s.diskRows and s.usedDriveLetters, hands the rows' texts to
// s.ui.setDiskRows, and sets the status text. The drive in s.reader is left
// as it was.
RefreshOutcome refreshDiskList(RecoverySession& s);
// The same over another source of mount points (tests, other backends).
RefreshOutcome refreshDiskList(RecoverySession& s, platform::MountPoints& mounts);

// Status texts of the refresh.
extern const QString kRefreshSucceeded;
extern const QString kRefreshPermissionDenied;
