// Fuzz target: the input as a drive whose first sectors are looked at for
// what volume they are, and as a file whose first and last sectors are
// looked at for a container. Every kind but NTFS and Unknown has a text
// that says why it is not read; a FAT kind agrees with the FAT parser.
#include "disk/container_format.h"
#include "fat/fat_boot_sector.h"
#include "volume/volume_kind.h"

#include <algorithm>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView all(data, size);
    const ByteView head = all.sub(0, std::min<std::size_t>(size, 512));
    const ByteView tail = size >= 512 ? all.sub(static_cast<std::int64_t>(size) - 512, 512) : ByteView();
    const platform::ContainerFormat format = platform::containerFormatOf(head, tail);
    if ((format == platform::ContainerFormat::None) != (*platform::containerFormatName(format) == '\0'))
        __builtin_trap();

    const VolumeKind fromSector = bootSectorKind(head);
    const fat::FatType fat = fat::fatTypeOf(head);
    if (fromSector == VolumeKind::Fat32 && fat != fat::FatType::Fat32) __builtin_trap();

    SectorReader reader;
    reader.setDriveHandle(platform::memorySource(std::string(reinterpret_cast<const char*>(data), size)));
    const VolumeKind kind = readVolumeKind(reader, 0);
    const bool read = kind == VolumeKind::Ntfs || kind == VolumeKind::Unknown;
    if (read != unreadableVolumeText(kind).isEmpty()) __builtin_trap();
    if (size >= 512 && kind != VolumeKind::Ext && kind != fromSector) __builtin_trap();
    return 0;
}
