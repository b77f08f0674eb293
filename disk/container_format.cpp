/*
 * Tells container files from raw disk images by comparing signatures at fixed places in the first
 * sector and, failing those, in the VHD footer. The tests run in order and the first match
 * decides. containerFormatName then turns the resulting value into text for messages.
 */
#include "disk/container_format.h"

namespace platform {

namespace {

// Shifts the bytes in most significant first: 00 00 00 02 gives 2.
std::uint32_t be32(const ByteView& v, std::int64_t offset) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | v.u8(offset + i);
    return value;
}

constexpr std::uint32_t kVhdFixed = 2;
constexpr std::uint32_t kVhdDiskTypeOffset = 0x3C;

}  // namespace

ContainerFormat containerFormatOf(const ByteView& head, const ByteView& tail) {
    // The length is given because the signature's last byte is itself a NUL.
    if (head.matches(0, "EVF\x09\x0d\x0a\xff\x00", 8)) return ContainerFormat::Ewf;
    if (head.matches(0, "EVF2\x0d\x0a\x81\x00", 8)) return ContainerFormat::Ex01;
    if (head.matches(0, "vhdxfile", 8)) return ContainerFormat::Vhdx;
    if (head.matches(0, "KDMV", 4) || head.matches(0, "# Disk DescriptorFile", 21)) return ContainerFormat::Vmdk;
    if (head.matches(0, "QFI\xfb", 4)) return be32(head, 4) >= 2 ? ContainerFormat::Qcow2 : ContainerFormat::Qcow;
    if (head.matches(0, "<<< ", 4) && head.contains(0x40, 4) && head.u32(0x40) == 0xBEDA107Fu)
        return ContainerFormat::Vdi;
    // The copy of the footer that dynamic and differencing VHDs begin with.
    if (head.matches(0, "conectix", 8)) return ContainerFormat::Vhd;
    // Reached only without a footer copy at the head; disk type 2 then gives VhdFixed, another
    // type still Vhd.
    if (tail.size() == kVhdFooterBytes && tail.matches(0, "conectix", 8))
        return be32(tail, kVhdDiskTypeOffset) == kVhdFixed ? ContainerFormat::VhdFixed : ContainerFormat::Vhd;
    return ContainerFormat::None;
}

// Never null: None gives an empty string, which callers can test by its first character.
const char* containerFormatName(ContainerFormat format) {
    switch (format) {
    case ContainerFormat::Ewf: return "E01";
    case ContainerFormat::Ex01: return "Ex01";
    case ContainerFormat::Vhd:
    case ContainerFormat::VhdFixed: return "VHD";
    case ContainerFormat::Vhdx: return "VHDX";
    case ContainerFormat::Vmdk: return "VMDK";
    case ContainerFormat::Qcow: return "QCOW";
    case ContainerFormat::Qcow2: return "QCOW2";
    case ContainerFormat::Vdi: return "VDI";
    case ContainerFormat::None: break;
    }
    return "";
}

}  // namespace platform
