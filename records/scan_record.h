#pragma once
// The scan record file: a finished scan saved as a ".dscn" file, and the
// tree rebuilt from such a file later without scanning again.
//
// Most of a long scan's result is where the volume's MFT lies. The record
// keeps, per volume row, the cells that locate the volume and the MFT's
// extents (scrambled, see records/scan_record_line.h); loading opens the
// drive again and rebuilds the tree the way the volume's scan mark says:
//   "删"  the directory tree from the root, then the deleted files
//   "格"  the former root directory behind the new MFT
//   "修"  the directory tree from the root
//   "寻"  the directory tree of a partition found by the lost-partition
//         search; a record of such a search holds every partition found,
//         each with its own extents
//
// Saving and loading are two actions: the window's record button saves on
// the tree tab ("保存记录") and opens on the disk tab ("打开记录"), and
// quorvane-cli has `record save` and `record load`.

#include "disk/platform.h"
#include "records/scan_record_line.h"
#include "scan/session.h"

#include <QString>

class UserSeam;

// ---- Save -------------------------------------------------------------------

enum class RecordSaveOutcome {
    Cancelled,      // no file chosen
    Refused,        // the file would lie on the drive being recovered
    NothingToSave,  // no volume row before the first branch row: no file written
    WriteFailed,    // "打开文件失败！" was shown
    Saved,
};

// A save's outcome and the text of the box that said why it failed.
struct RecordSaveResult {
    RecordSaveOutcome outcome = RecordSaveOutcome::Cancelled;
    QString message;
    bool operator==(RecordSaveOutcome o) const { return outcome == o; }

    QString fileName;  // the file written (or meant), with its extension
};

// A name typed in the save dialog without an extension gets ".dscn", the
// extension the open dialog lists; a name with any extension stays.
QString withRecordExtension(const QString& fileName);

// "扫描记录已保存到：PATH", the status after a record was written.
QString recordSavedText(const QString& fileName);

// Asks for a file name and saves the tree's volume rows there, the name
// given its extension (withRecordExtension). Once saved, the status says
// where: "扫描记录已保存到：PATH".
RecordSaveResult saveScanRecord(RecoverySession& s);
// The same without the dialog, to `fileName` exactly as given (quorvane-cli
// `record save`: a script names its files).
RecordSaveResult saveScanRecordTo(RecoverySession& s, const QString& fileName);

// True when a record file at `fileName` would lie on the drive being
// recovered: by its drive letter where there are letters, otherwise by
// the device that holds it (the copy's destination guard).
bool recordFileOnRecoveredDrive(const RecoverySession& s, const QString& fileName);

// ---- Open -------------------------------------------------------------------

struct RecordLoadOutcome {
    bool cancelled = false;   // no file chosen: tree untouched
    bool unreadable = false;  // the file could not be read
    QString unreadableReason; // ... and why
    int volumeRows = 0;       // volume rows created
    int rebuilt = 0;          // of those, rebuilt from the disk
    int skippedLines = 0;     // non-empty lines that were malformed or absurd
    int mergedLines = 0;      // lines that repeated a volume of a line before them
    bool stopped = false;     // "取消" or a signal ended the rebuild: the tree holds what was loaded
    int unopenableDisk = -1;  // the disk whose drive could not be opened (load ended there)
    platform::OpenError openError = platform::OpenError::None;  // ... and why
    bool diskNotListed = false;  // ... because the disk list has no such disk (see diskNotListedText)
};

// "记录文件中的磁盘N不在磁盘列表中，请先打开该磁盘或其镜像": a record's disk
// that no drive of the list is (an image opened by hand last time, a drive
// taken out). The load ends there and the status says so.
QString diskNotListedText(int disk);

// Asks for a record file and rebuilds the tree from it. Returns at once,
// leaving everything as it is, when the dialog is cancelled; the tree is
// emptied only once a file is chosen. The load empties the tree: it runs
// through the work door (scan/work_door.h), never under other work.
RecordLoadOutcome openScanRecord(RecoverySession& s);
// The same without the dialog.
RecordLoadOutcome loadScanRecordFrom(RecoverySession& s, const QString& fileName);

// ---- Text files -------------------------------------------------------------
// Both are UTF-8, whatever the system's locale: names and marks are Chinese,
// and a record must read back as it was written.

// Replaces the file's content with `text` and a final "\n". When the file
// cannot be opened or written, shows "打开文件失败！" with the reason (also
// put in `error` when given) and returns false.
bool writeTextFile(UserSeam& ui, const QString& fileName, const QString& text, QString* error = nullptr);
// The whole content, or "-1" when the file cannot be read (also when it is
// far too large to be a record file). `ok`, when given, tells the two apart;
// `reason`, when given, gets why it could not be read.
QString readTextFile(const QString& fileName, bool* ok = nullptr, QString* reason = nullptr);
