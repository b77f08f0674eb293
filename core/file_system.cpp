#include "core/file_system.h"

QString fileSystemName(FileSystem fileSystem) {
    switch (fileSystem) {
    case FileSystem::Ntfs: return QStringLiteral("NTFS");
    case FileSystem::Fat: return QStringLiteral("FAT");
    case FileSystem::ExFat: return QStringLiteral("exFAT");
    case FileSystem::BitLocker: return QStringLiteral("BitLocker");
    case FileSystem::ReFS: return QStringLiteral("ReFS");
    case FileSystem::Ext: return QStringLiteral("ext");
    case FileSystem::Unknown: break;
    }
    return QString();
}

FileSystem fileSystemNamed(const QString& name) {
    for (const FileSystem known : {FileSystem::Ntfs, FileSystem::Fat, FileSystem::ExFat, FileSystem::BitLocker,
                                   FileSystem::ReFS, FileSystem::Ext})
        if (name == fileSystemName(known)) return known;
    return FileSystem::Unknown;
}
