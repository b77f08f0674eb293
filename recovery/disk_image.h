#pragma once
// "创建磁盘镜像…" on a disk-list row: the whole drive (a physical-disk row)
// or one partition (a partition row) into an image file, with its rescue
// map beside it (recovery/imaging.h).

#include "recovery/imaging.h"
#include "scan/session.h"

#include <QString>
#include <string>

struct DiskImageOutcome {
    bool noRow = false;       // no such row
    bool noFileChosen = false;
    QString openProblem;      // the drive could not be opened
    ImagingOutcome imaging;   // what the imaging did (when it ran)
    bool ran = false;
};

// Images disk-list row `row` into `imagePath` (asked for with a save dialog
// when empty), the map at `mapPath` (IMAGE.map when empty). The progress
// dialog shows position, rate and time left and offers "取消".
DiskImageOutcome createDiskImage(RecoverySession& s, int row, QString imagePath = QString(),
                                 const QString& mapPath = QString(), const std::string& commandLine = std::string());
