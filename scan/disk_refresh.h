#pragma once
// The disk list: every partition of drives 0 to 19 that is larger than 8 MiB,
// then every drive that could be opened, with the row texts the list shows.

#include "disk/mount_points.h"
#include "disk/platform.h"
#include "disk/partition_entry.h"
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

// Rebuilds s.partitions, s.physicalDisks, s.usedDriveLetters and the rows
// handed to s.ui.setDiskRows, and sets the status text. The drive in
// s.reader is left as it was.
RefreshOutcome refreshDiskList(RecoverySession& s);
// The same over another source of mount points (tests, other backends).
RefreshOutcome refreshDiskList(RecoverySession& s, platform::MountPoints& mounts);

// "disk0:(C:)System 3.00GB", 151 spaces, "-6291456".
QString partitionRowText(int diskNumber, const QString& letterText, const QString& labelText,
                         std::int64_t sectorCount);
// "物理盘0 1.00TB".
QString physicalDiskRowText(int diskNumber, std::uint64_t bytes);

// Disk number of a physical-disk row ("物理盘12 ..." gives 12); -1 when the
// text is not such a row.
int diskNumberOfPhysicalRow(const QString& rowText);

// Status texts of the refresh.
extern const QString kRefreshSucceeded;
extern const QString kRefreshPermissionDenied;
