#pragma once
// The file systems a boot sector tells apart. Rows, scan records and the
// disk list keep the value; its name is made only where it is shown or
// written down.

#include <QString>
#include <cstdint>

// BitLocker, ReFS and Ext are named so that they are not taken for what
// they are not; their files are not read.
enum class FileSystem : std::uint8_t { Unknown, Ntfs, Fat, ExFat, BitLocker, ReFS, Ext };

// "NTFS", "FAT" (FAT12, FAT16 and FAT32 alike), "exFAT", "BitLocker",
// "ReFS", "ext"; the empty text for Unknown, as a row the scan could not
// read shows it.
QString fileSystemName(FileSystem fileSystem);

// The file system `name` stands for (fileSystemName back); Unknown for any
// other text, the empty one included.
FileSystem fileSystemNamed(const QString& name);
