#pragma once
// Saving the ticked items: the copy action ("复制勾选的文件" and the save
// button).
//
// Asks for a destination folder, refuses one on the drive being recovered,
// makes one folder per ticked volume row and copies the ticked content below
// it with the tree's folder structure, while the copy dialog shows how far it
// got. What is copied is what the walk of the ticked items
// (recovery/ticked_walk.h) meets: a partly ticked folder is rebuilt from its
// ticked rows; a fully ticked folder is copied whole from the volume, with
// files not shown as rows yet, except inside the two branches "删除过的文件"
// and "丢失路径的目录", whose folders are re-created paths and are rebuilt
// from their rows. The total the dialog counts down is measured first by the
// same walk (recovery/selected_size.h).
//
// Nothing is lost silently: every file that does not come out whole, or comes
// out under another name, is counted; the final texts say how many. Every
// copy that wrote something leaves a plain-text report in the destination
// (copyReportName()) that says what was copied (files, folders, bytes, the
// destination) and lists each problem with its reason. A copy
// stopped half-way ("取消") keeps the files written whole, removes the one it
// was writing and says so.

#include "recovery/copy_account.h"
#include "scan/session.h"

#include <QString>

// What a copy came to, with its account: the files written and the
// problems and notes, each with its path and reason.
struct CopyOutcome {
    enum class Result {
        NothingTicked,  // no volume row is ticked: nothing was asked
        Cancelled,      // no destination chosen
        Refused,        // the destination lies on the drive being recovered
        Copied,         // the copy ran (see filesWritten and problems)
    };
    Result result = Result::NothingTicked;
    int filesWritten = 0;
    int problems = 0;          // files that did not come out whole or under their name
    bool reportWritten = false;
    std::uint64_t unreadableSectors = 0;  // distinct sectors the copy could not read
    bool stopped = false;      // "取消" or a signal ended it; a file cut short was removed (a problem)
    QString status;            // the text shown at the end, or the refusal
    CopyAccount account;       // every file written, every problem and note
};

// The slot of the copy action and of SaveFileButton.
CopyOutcome ergodicAllItemCopy(RecoverySession& s);
inline void onSaveFileButtonClicked(RecoverySession& s) { ergodicAllItemCopy(s); }

// True when at least one top-level row is tri-state and partly or fully ticked.
bool anyVolumeChecked(const RecoverySession& s);

// True when `destination` lies on the drive being recovered: its drive
// letter is the source's, or its file system lives on the source drive or a
// partition of it (an image file as source is no drive).
bool destinationOnRecoveredDrive(const RecoverySession& s, const QString& destination);

// Name of the report written to the destination of every copy that wrote
// something. It is no copied file: CopyOutcome::account does not list it.
QString copyReportName();
