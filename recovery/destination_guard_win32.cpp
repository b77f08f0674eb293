// Windows: the volume that holds the destination against the source drive's
// volumes, in the platform layer (disk/volume_guard.h).
#include "recovery/destination_guard.h"

#include "disk/volume_guard.h"

#include <QDir>

bool destinationOnSourceDrive(const QString& destination, const std::string& sourcePath) {
    if (sourcePath.empty()) return false;
    return platform::folderOnSourceDrive(QDir::toNativeSeparators(QDir::cleanPath(destination)).toStdString(),
                                         sourcePath);
}
