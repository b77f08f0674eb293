#pragma once
// Everything the work below the window asks of the person in front of it.
//
// The window implements this with real widgets (status bar, the two progress
// dialogs, message boxes, file dialogs, the preview panel); the command-line
// companion and the tests implement it headless, with scripted answers.
// No code below app/ includes a widget header: it talks to this interface.

#include "core/key_bytes.h"

#include <QIcon>
#include <QString>
#include <QStringList>

#include <functional>

// A secret that opens an encrypted volume, as the person gave it: a text
// typed (a password or a recovery password, told apart by its shape), one
// named for what it is, or the bytes of a key file.
enum class SecretKind { Typed, Password, RecoveryPassword, KeyFile };
// Tries a secret: empty when it opened the volume, otherwise what is wrong
// in the window's words. May take a few seconds (a password's key is
// stretched); it touches nothing of the session, so a window may run it on
// a thread of its own.
using SecretTry = std::function<QString(SecretKind, const secret::KeyBytes&)>;

class UserSeam {
public:
    virtual ~UserSeam() = default;

    // The one status-bar text.
    virtual void setStatus(const QString& text) = 0;
    virtual QString status() const = 0;
    // Lets the event loop run once (repaints, progress, the stop action).
    virtual void processEvents() = 0;

    // Scan progress dialog.
    virtual void showScanProgress() = 0;
    virtual void closeScanProgress() = 0;
    virtual void setScanRange(int minimum, int maximum) = 0;
    virtual void setScanValue(int value) = 0;
    // A line under the scan progress bar written by the task itself
    // (position, rate, time left); empty gives the line back to the rate
    // and time left the window works out from the bar.
    virtual void setProgressDetail(const QString& /*text*/) {}
    // Offers "取消" on the progress dialogs while a task that can stop runs
    // (a scan, a search, a copy, a record load, an imaging); off again when
    // it ends. cancelRequested() then says whether the person asked it to
    // stop: once asked, it stays asked until the next allowCancel. Long
    // loops ask it each time they let the event loop run.
    virtual void allowCancel(bool /*on*/) {}
    virtual bool cancelRequested() { return false; }

    // Copy progress dialog.
    virtual void showCopyProgress() = 0;
    virtual void startTotal(int maximum) = 0;
    virtual void setTotalValue(int value) = 0;
    virtual void startFile(int maximum) = 0;
    virtual void setFileValue(int value) = 0;
    virtual void setFileName(const QString& text) = 0;
    virtual void setFileSize(const QString& text) = 0;
    virtual void setSavePath(const QString& path) = 0;
    // Shows the completion text and full bars, and keeps the dialog up.
    // An empty text means the usual completion text.
    virtual void finishCopy(const QString& completionText = QString()) = 0;

    // An information box with a single button.
    virtual void information(const QString& title, const QString& text) = 0;
    // File dialogs; an empty result means the user cancelled.
    virtual QString chooseDirectory(const QString& caption) = 0;
    virtual QString chooseOpenFile(const QString& caption, const QString& filter) = 0;
    virtual QString chooseSaveFile(const QString& caption, const QString& filter) = 0;

    // Asks for the secret of an encrypted volume with `prompt` and hands
    // what the person gives to `tryOpen` until it opens the volume (true) or
    // the person gives up (false). The secret is the person's: it is kept
    // nowhere, and wiped once tried. Without a way to ask, nothing is asked.
    virtual bool askVolumeSecret(const QString& /*prompt*/, const SecretTry& /*tryOpen*/) { return false; }

    // The preview panel.
    virtual void showPreview() = 0;
    virtual void closePreview() = 0;

    // The disk list on the first tab (its rows' texts; the session keeps the
    // rows themselves), and the switch to the tree tab.
    virtual void setDiskRows(const QStringList& rows) = 0;
    virtual void showTreeTab() = 0;
    // The tree model was cleared and given its headers again: a view sets its
    // column widths anew.
    virtual void treeReset() {}
    // A scan, a deep scan or a record load ended with its rows in the tree:
    // a view fits the columns whose texts depend on what was found.
    virtual void treeFilled() {}

    // Icons for rows: the shared drive icon, the folder icon, and the icon of
    // a file type judged by name alone. Headless seams give null icons.
    virtual QIcon driveIcon() = 0;
    virtual QIcon folderIcon() = 0;
    virtual QIcon fileTypeIcon(const QString& fileName) = 0;
};
