#pragma once
// The scan of one disk-list row: from the user's choice of a row to a filled
// recovery tree.
//
// A partition row is read as an NTFS volume in one of four ways, chosen from
// its boot sector and the MFT's first record; the volume row's mark tells
// later work which one it was:
//   "删"  sound MFT: the live tree (then the deleted files)
//   "格"  sound MFT with the records of a former one behind it (formatted
//         again): the former root directory, beside the live tree and the
//         deleted files when files were written since
//   "修"  boot sector or record 0 damaged: the MFT found by searching,
//         then its tree
// A BitLocker volume row is opened with the secret the person gives
// (scan/bitlocker_row.h) and its decrypted volume scanned as a drive of that
// one volume. A volume row of another kind (FAT, exFAT, ReFS, ext: see
// volume/volume_kind.h) is not read: the outcome's problem names it.
// A physical-disk row is searched for partitions its table no longer lists.

#include "disk/platform.h"
#include "scan/deleted_pass.h"
#include "scan/session.h"
#include "scan/unreadable_note.h"

#include <QString>


// What a scan of a disk-list row came to.
struct ScanOutcome {
    bool noRowChosen = false;  // only the hint box was shown
    int diskNumber = -1;       // the drive behind the row
    bool driveOpened = false;
    platform::OpenError openError = platform::OpenError::None;  // why it did not open
    int volumeRows = 0;        // top-level rows of the tree
    QString problem;           // why the scan shows nothing, in the window's words; empty when it shows rows
    QString status;            // the status text at the end
    std::uint64_t unreadableSectors = 0;  // distinct sectors the scan could not read
    bool stopped = false;      // "取消" or a signal ended it: the tree holds what was found so far
    bool wrongSecret = false;  // an encrypted volume's secret was given and opens nothing
    QString note;              // said after the status text (how an encrypted volume was opened)
};


// Why a drive did not open, in the window's words; for a container, which
// one it is (platform::driveContainerFormat) when known, and for a missing
// part or a damaged container what the open found (platform::driveContainerProblem).
QString openErrorChinese(platform::OpenError error,
                         platform::ContainerFormat container = platform::ContainerFormat::None,
                         const std::string& problem = std::string());
// The same for drive n's last open.
QString driveOpenErrorChinese(int driveNumber, platform::OpenError error);

// Scans disk-list row `row` (-1: no row chosen, which only shows the hint
// box). The drive
// behind the row replaces the one open before (which is closed) and stays
// open for the work that follows on the tree.
ScanOutcome scanDiskRow(RecoverySession& s, int row);

// The name of the tree's row for a volume of the disk list: its drive letter
// ("C:") when it has one, otherwise its label ("本地磁盘" when it has none).
// A shadow copy's: its volume's name, then the snapshot's ("C: 卷影副本 1（…）").
QString volumeRowName(const DiskRow& row);

// What the work on disk-list row `row` reads, once its drive is open: the
// drive itself, or for a shadow-copy row the drive as that snapshot kept it
// (null, with why in `problem`, when the snapshot cannot be read).
std::shared_ptr<platform::SectorSource> rowSource(const DiskRow& row, const std::shared_ptr<platform::SectorSource>& drive,
                                                  QString* problem = nullptr);


// A volume formatted again, its present MFT mapped by `current` and the
// former one's area by `former`: the live tree under `volumeRow` and the
// deleted files, then the former root in the branch "格式化前的文件". With
// nothing written since the format, the volume row shows the former root
// alone (and maps the former area). Stopped, it keeps what it listed.
void listReformattedVolume(RecoverySession& s, NodeId volumeRow, const Volume& current, const Volume& former);

// The status text that ends a scan of a volume.
QString scanFinishedText();

// The status text of a scan (or, with `search`, a lost-partition search
// that had found `partitionsFound` partitions) stopped half-way.
QString scanStoppedText(bool search, int partitionsFound = 0);
