#pragma once
// Opening a disk image from the window ("打开磁盘镜像…", or image files
// dropped on the disk list): each image becomes a drive of its own for the
// rest of the run (platform::addImageDrive), read-only like every drive, and
// the disk list is refreshed so that its physical-disk row and partition
// rows appear.

#include "scan/session.h"

#include <QString>
#include <QStringList>

struct OpenImageOutcome {
    bool noFileChosen = false;  // the file dialog was cancelled
    QList<int> added;           // drive numbers of the images added
    QStringList problems;       // one line per image that was not added, with the reason
    QString status;             // the status text at the end
};

// Opens the images at `paths`; with none, asks for one through the file
// dialog. Images already in the list are not added again: the status names
// their drive.
OpenImageOutcome openDiskImages(RecoverySession& s, QStringList paths = {});

// Caption and filter of the file dialog.
extern const QString kOpenImageCaption;
extern const QString kOpenImageFilter;
