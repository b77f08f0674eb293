#pragma once
// Refuses destinations that live on the drive being recovered.
//
// Writing recovered files onto the drive they come from overwrites the very
// clusters that are still to be read. On Windows the volume that holds the
// destination is compared with the source drive's volumes
// (destination_guard_win32.cpp over disk/volume_guard.h). On Linux, without
// drive letters, we compare devices (destination_guard_linux.cpp): the file
// system that holds the destination sits on some block device (directly, as
// a partition, or below a device mapper / RAID / loop stack); if any device
// below it is the source drive or one of its partitions, the destination is
// refused. A source that is an image file is
// not a drive: files written beside it do not touch it.

#include <QString>
#include <string>
#ifndef _WIN32
#include <sys/types.h>
#endif

// True when `destination` (a folder) lies on the physical drive behind
// `sourcePath` (a device node or an image file).
bool destinationOnSourceDrive(const QString& destination, const std::string& sourcePath);

#ifndef _WIN32
// The device test with the sysfs root given (tests use a fake tree):
// true when block device `device` is drive `drive` (or a partition of the
// drive's disk), or is built on one of them.
bool deviceOnDrive(dev_t device, dev_t drive, const std::string& sysRoot = "/sys");
#endif
