#pragma once
// Disk images kept inside a container file (forensic and virtual-machine
// formats), told by their own signatures, never by the file's name. Their
// bytes are the container's: headers, block tables, compressed chunks. Read
// as a raw disk they show boot sectors and MFT records at the wrong places,
// and a copy made from them holds other bytes than the files had.
//
//   E01 (EWF)   "EVF" 09 0D 0A FF 00 at 0
//   Ex01        "EVF2" 0D 0A 81 00 at 0
//   VHD         "conectix" in the footer, the file's last 512 bytes; a
//               dynamic or differencing one has a copy of it at 0. A fixed
//               one (disk type 2 at 0x3C, big-endian) is the raw disk with
//               the footer behind it
//   VHDX        "vhdxfile" at 0
//   VMDK        "KDMV" at 0 (sparse extent), or a text descriptor starting
//               "# Disk DescriptorFile" whose data lies in other files
//   QCOW        "QFI" FB at 0, version (big-endian) at 4: 1, or 2 and 3 for QCOW2
//   VDI         "<<< " at 0 and the signature 7F 10 DA BE at 0x40
//
// In the platform layer: free of Qt.

#include "core/byte_view.h"

#include <cstdint>

namespace platform {

enum class ContainerFormat : std::uint8_t { None, Ewf, Ex01, Vhd, VhdFixed, Vhdx, Vmdk, Qcow, Qcow2, Vdi };

// A VHD's footer, the last bytes of the file.
constexpr std::uint64_t kVhdFooterBytes = 512;

// The container whose first sector is `head` and whose last 512 bytes are
// `tail` (either empty when it could not be read); None for a raw disk or
// volume image.
ContainerFormat containerFormatOf(const ByteView& head, const ByteView& tail);

// The format's usual name ("VHDX", "E01"); empty for None.
const char* containerFormatName(ContainerFormat format);

}  // namespace platform
