#pragma once
// Creating the files and folders of a copy under the chosen destination, and
// keeping the copy's account (RecoverySession::copiedFiles / copyProblems).
//
// Names come from the disk and go through safeName; nothing is written over
// an existing file or through a link; a name already taken gets a free
// variant "名称 (2).ext". Every such change, and every file that does not come
// out whole, goes into the account with its reason.

#include "recovery/recovered_file.h"
#include "scan/session.h"

#include <QString>
#include <QStringList>

// Makes the folder `parent` + safeName(name) + "/" and returns that path.
// An existing real folder is used as it is; a file or link of that name makes
// the folder go under a free variant. When it cannot be made, the failure is
// recorded and the path is still returned: every file meant for it then
// fails on its own and is counted.
QString makeCopyFolder(RecoverySession& s, const QString& parent, const QString& name);

// Creates the file `folder` + safeName(name), or a free variant of it.
// `path` gets the path used (or meant, on failure); `notes` gets the reason
// for another name. False when no file could be created (`out.error()`).
bool createCopyFile(const QString& folder, const QString& name, RecoveredFile& out, QString& path,
                    QStringList& notes);

// Enters one file in the account: written with `bytes` when `written`, and a
// problem when `notes` is not empty (all reasons of that file in one entry).
void recordCopiedFile(RecoverySession& s, const QString& path, bool written, std::uint64_t bytes,
                      const QStringList& notes);

// A record the copy was sent to that could not be read: counted, under the
// folder it was meant for.
void noteUnreadableRecord(RecoverySession& s, const QString& folder, std::int64_t recordNumber);

// Empties the account for a new copy.
void resetCopyAccount(RecoverySession& s);
