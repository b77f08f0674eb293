#pragma once
// The operating system's raw drive access, behind an interface of our own.
//
// Drive n is a whole physical disk (or, for tests and for working on copies,
// a disk image file). Everything is opened read-only; nothing in this layer
// can write to a source drive. The interface is free of Qt so that a Windows
// backend can implement it with the Win32 calls.

#include "disk/container_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The sector every offset and count of the program is measured in (drives of
// larger sectors are read in these too).
constexpr std::uint64_t kSectorBytes = 512;

// One opened drive or image. Reads are positioned and blocking.
class SectorSource {
public:
    virtual ~SectorSource() = default;
    // Reads exactly `count` bytes at byte `offset`. Returns false (and may have
    // written part of `buffer`) when the full count could not be read.
    virtual bool readAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;
    // Size of the drive in bytes as the system reports it.
    virtual std::uint64_t sizeBytes() const = 0;
    // Path this source was opened from (device node or image file).
    virtual std::string path() const = 0;
    // What the run's bad-sector map of these sectors is kept under
    // (disk/sector_reader.h): the path, unless the source shows the drive's
    // sectors other than they lie there (a snapshot of a volume on it),
    // whose failures say nothing of the drive's own sectors.
    virtual std::string sectorMapKey() const { return path(); }
    // The logical sector size the system reports for a block device; 0 for
    // an image, which has none of its own.
    virtual std::uint32_t reportedSectorSize() const { return 0; }
    // The sector size the person set for this drive ("IMAGE@4096"); 0 when
    // none was set.
    virtual std::uint32_t chosenSectorSize() const { return 0; }
};

// A drive entry's "@SIZE" suffix (512, 1024, 2048 or 4096) taken off
// `path`: the size, or 0 when there is none.
std::uint32_t takeSectorSizeSuffix(std::string& path);

// BadMap: the image opened, but the rescue map that goes with it
// (disk/mapped_image.h) is missing or cannot be read. Container: the file is
// a disk image inside a container (disk/container_format.h) that this build
// has no reader for, which is not read as the raw disk it is not.
// MissingPart: a file the disk is made of (a segment, an extent, a parent
// or backing file, the next part of a split image) is not where the image
// names it. DamagedContainer: the container's headers or tables do not hold
// together.
enum class OpenError { None, NotFound, PermissionDenied, BadMap, Container, MissingPart, DamagedContainer, Other };

// The drive geometry the disk list works with: a drive's size covers whole
// cylinders of 255 heads and 63 sectors per track only.
struct DriveGeometry {
    std::int64_t cylinders = 0;
    std::uint32_t tracksPerCylinder = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t bytesPerSector = 0;
};

// Path of drive n: the n-th entry of QUORVANE_DISKS when set, otherwise the
// n-th whole-disk block device in name order. Empty when there is none.
// An entry may end in "@SIZE" (its sector size, see takeSectorSizeSuffix)
// and "?map=FILE" (disk/mapped_image.h), in that order.
// An entry's "?map=FILE" suffix is not part of its path.
std::string drivePath(int driveNumber);

// The reason of a failed open in a few words, the system's where it has
// them ("No such file or directory", "Permission denied").
const char* openErrorText(OpenError error);

// Why drive n's rescue map cannot be used ("sdb.map: line 7: unknown block
// status"); empty when the drive has no map or its map loads.
std::string driveMapProblem(int driveNumber);

// The container drive n's file is (None for a raw image, a device, or a file
// that cannot be opened): what a Container error names.
ContainerFormat driveContainerFormat(int driveNumber);

// For MissingPart the name of the part that is missing, for
// DamagedContainer why the container does not hold together, as the last
// open of drive n found; empty otherwise.
std::string driveContainerProblem(int driveNumber);

// openErrorText, followed for BadMap by driveMapProblem; for Container the
// format named; for MissingPart and DamagedContainer what is wrong.
std::string describeOpenError(int driveNumber, OpenError error);

// The text of a missing part, shown alike by the window and the command line.
std::string missingPartText(const std::string& name);

// What reads a container's disk. The platform layer tells containers by their
// signatures only; the readers live in the engine (container/), which
// installs one here, so this layer stays free of their libraries.
struct ContainerOpening {
    std::unique_ptr<SectorSource> disk;  // the disk the container holds; nullptr when it cannot be read
    OpenError error = OpenError::None;   // Container, MissingPart, DamagedContainer or NotFound
    std::string problem;                 // the missing part's name, or why the container is damaged
};
using ContainerOpener = ContainerOpening (*)(ContainerFormat format, const std::string& path);
// Installs the reader of containers; without one (nullptr) every container
// but a fixed VHD is refused as Container.
void setContainerOpener(ContainerOpener opener);

// Opens drive n read-only; nullptr on failure, with the reason in `error`.
// An image with a rescue map reads only where the map says rescued. An image
// file that is a container is read through the installed container reader
// (setContainerOpener); without one it is refused (Container), except a
// fixed VHD: the raw disk with a footer behind it, read as that disk without
// the footer. An image named NAME.001 (or NAME.aa) whose next part NAME.002
// (NAME.ab) lies beside it is one disk made of all its parts in order.
std::unique_ptr<SectorSource> openDrive(int driveNumber, OpenError* error = nullptr);

// Opens a path read-only (a device node or an image file), with its rescue
// map as for openDrive ("IMAGE?map=FILE", or IMAGE.map beside it).
std::unique_ptr<SectorSource> openPath(const std::string& path, OpenError* error = nullptr);

// The highest drive number: a physical-disk row carries its drive's number in
// two digits ("物理盘12 ...").
constexpr int kHighestDriveNumber = 99;
// An image smaller than one sector holds no disk.
constexpr std::uint64_t kSmallestImageBytes = kSectorBytes;

// What adding an image as a drive came to.
struct AddedDrive {
    int number = -1;             // its drive number; -1 when it was not added
    bool alreadyListed = false;  // the same file or device is drive `number` already
    bool tooSmall = false;       // smaller than a sector (`error` is Other)
    bool noNumberLeft = false;   // every drive number is taken (`error` is Other)
    OpenError error = OpenError::None;  // why it could not be opened
    ContainerFormat container = ContainerFormat::None;  // for Container: which one
    std::string problem;  // for MissingPart and DamagedContainer: the part, or what is wrong
};

// Adds an image file (or a device) the person opened as a drive of its own,
// read-only like every drive, for as long as the program runs. Its path is
// taken as it is (no "@SIZE" or "?map=" suffix; a map IMAGE.map beside it
// is used as for any image). It gets the lowest number after the configured
// drives and the images added before; the configured drives number around
// it (drivePath, openDrive and everything else that takes a drive number
// find it).
AddedDrive addImageDrive(const std::string& path);

// Numbers of the images added this run, in the order they were added.
std::vector<int> addedDriveNumbers();

// Forgets the added images (a test's fresh start).
void forgetAddedDrives();

// One past the highest drive number in use: configured drives and added images.
int driveCount();

// Geometry of an opened drive.
DriveGeometry geometryOf(const SectorSource& source);

// An in-memory source, for tests and fuzzers.
std::unique_ptr<SectorSource> memorySource(std::string bytes);

}  // namespace platform
