#pragma once
// Creating the files and folders of a copy under the chosen destination, and
// keeping the copy's account (CopyAccount, returned in CopyOutcome).
//
// Names come from the disk and go through safeName; nothing is written over
// an existing file or through a link; a name already taken gets a free
// variant "名称 (2).ext". Every such change, and every file that does not come
// out whole, goes into the account with its reason.

#include "recovery/recovered_file.h"
#include "carve/carved_file.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

// One copy's account, so that nothing goes missing silently: every file
// written, and every file or folder that did not come out whole or came out
// under another name, with the reason. `attempts` counts the files the
// extraction was asked for, so a caller can tell a file that was skipped
// without a word.
struct CopyAccount {
    struct File {
        QString path;
        std::uint64_t bytes = 0;
    };
    struct Problem {
        QString path;
        QString reason;
    };
    QVector<File> written;
    QVector<Problem> problems;
    // Items that have no content to write and are no fault of the copy
    // (symbolic links and junctions, with their targets): named in the
    // report, not counted as problems.
    QVector<Problem> notes;
    // Files found by their content, each with the path it was meant for:
    // the report says where each lay and how it was checked.
    struct Carved {
        QString path;
        CarvedFile file;
    };
    QVector<Carved> carved;
    int attempts = 0;
    // Folders the copy made or found in place and wrote into, for the report.
    int folders = 0;

    // Progress: the bytes of the files done so far (their sizes), and the
    // whole MiB of them the overall bar last showed.
    std::uint64_t bytesCopied = 0;
    std::uint64_t copiedMiB = 0;
};

// Makes the folder `parent` + safeName(name) + "/" and returns that path.
// An existing real folder is used as it is; a file or link of that name makes
// the folder go under a free variant. When it cannot be made, the failure is
// recorded and the path is still returned: every file meant for it then
// fails on its own and is counted.
QString makeCopyFolder(CopyAccount& account, const QString& parent, const QString& name);

// Creates the file `folder` + safeName(name), or a free variant of it.
// `path` gets the path used (or meant, on failure); `notes` gets the reason
// for another name. False when no file could be created (`out.error()`).
bool createCopyFile(const QString& folder, const QString& name, RecoveredFile& out, QString& path,
                    QStringList& notes);

// Enters one file in the account: written with `bytes` when `written`, and a
// problem when `notes` is not empty (all reasons of that file in one entry).
void recordCopiedFile(CopyAccount& account, const QString& path, bool written, std::uint64_t bytes,
                      const QStringList& notes);

// A record the copy was sent to that could not be read: counted, under the
// folder it was meant for.
void noteUnreadableRecord(CopyAccount& account, const QString& folder, std::int64_t recordNumber);
