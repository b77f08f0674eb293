// Fuzz target: a volume's shadow-copy header and catalog as libvshadow reads
// them through our reads of the volume, and every snapshot it names read as
// the source a scan would read. The input's first 512 bytes are the header
// sector at byte 0x1E00 (its identifier kept, so the catalog is always
// looked for); the rest lies from byte 0x10000 on, where the header may
// place the catalog. Nothing may crash, hang or read outside the volume, and
// a snapshot reads as many bytes as asked or fails.
#include "volume/shadow_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 0x1E00, kRest = 0x10000, kVolume = 1u << 20;
    if (size > kVolume - kRest + 512) return 0;
    std::string volume(kVolume, '\0');
    static const std::uint8_t identifier[16] = {0x6b, 0x87, 0x08, 0x38, 0x76, 0xc1, 0x48, 0x4e,
                                                0xb7, 0xae, 0x04, 0x04, 0x6e, 0x6c, 0xc7, 0x52};
    std::memcpy(&volume[kHeader], data, std::min<std::size_t>(size, 512));
    std::memcpy(&volume[kHeader], identifier, sizeof identifier);
    if (size > 512) std::memcpy(&volume[kRest], data + 512, size - 512);
    std::shared_ptr<platform::SectorSource> drive(platform::memorySource(std::move(volume)));

    const ShadowVolumePlace place{0, static_cast<std::int64_t>(kVolume / 512)};
    const ShadowCatalog catalog = readShadowCatalog(drive, place);
    if (!catalog.present) __builtin_trap();  // the identifier is there
    for (const ShadowCopyEntry& copy : catalog.copies) {
        if (copy.index > 8) break;
        QString problem;
        const auto snapshot = openShadowCopy(drive, place, copy.index, &problem);
        if (!snapshot) {
            if (problem.isEmpty()) __builtin_trap();  // a refusal says why
            continue;
        }
        if (snapshot->sizeBytes() != kVolume) __builtin_trap();
        std::vector<std::uint8_t> buffer(64 * 1024);
        for (std::uint64_t at : {std::uint64_t(0), std::uint64_t(kRest), std::uint64_t(kVolume - buffer.size())})
            snapshot->readAt(at, buffer.data(), buffer.size());
        if (snapshot->readAt(kVolume - 512, buffer.data(), 1024)) __builtin_trap();  // past the end
    }
    return 0;
}
