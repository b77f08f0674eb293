#pragma once
// The disks inside container files, each read through the library made for
// its format: E01 through libewf, VHD and VHDX through libvhdi, VMDK through
// libvmdk, QCOW and QCOW2 through libqcow. Each is a platform::SectorSource,
// so the sector reader, its read policy and everything above read the disk
// the container holds as they read a raw drive.
//
// Files a container names (a VMDK's extents, a differencing VHD's parent, a
// qcow2's backing file) are looked for beside the container only, by the last
// part of the name: a name inside a file is outside input, and neither an
// absolute path nor ".." in it makes us open a file elsewhere. Images are
// moved between machines, so the folder a parent was made in is rarely where
// it is now; beside the child is where people keep it. EWF segments are the
// library's own names of the first segment's siblings.
//
// A range the container cannot give right (an E01 chunk whose checksum does
// not match, a compressed cluster that does not decompress, a read the
// library fails) is a failed read, which the sector reader narrows to the
// sectors it holds and reports as unreadable.
//
// Every source is safe to read from several threads: one lock around the
// library's handle.

#include "disk/container_format.h"
#include "disk/platform.h"

#include <string>

namespace container {

// Opens the container at `path`, whose signature says `format`, read-only.
platform::ContainerOpening openContainer(platform::ContainerFormat format, const std::string& path);

// Installs openContainer as the platform layer's reader of containers; done
// once a run, by whatever starts the engine first (the session).
void useContainerSources();

// The largest disk a container is taken to hold: a header that claims more
// does not hold together (and a scan of it would never end).
constexpr std::uint64_t kLargestDiskBytes = 1ULL << 50;

}  // namespace container
