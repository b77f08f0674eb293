// Fuzz target: the LZNT1 decoder on arbitrary compressed bytes, into units
// of every size a volume can ask for (4 KiB to 64 KiB, the first input byte
// choosing), with guard bytes around the output that must stay untouched.
#include "ntfs/lznt1.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t unit = ntfs::kLznt1ChunkSize * (1 + data[0] % 16);
    constexpr std::size_t kGuard = 64;
    std::vector<std::uint8_t> out(unit + 2 * kGuard, 0xA5);
    // The input in a buffer of its own exact size, so that a read past it is seen.
    std::vector<std::uint8_t> in(data + 1, data + size);
    ntfs::decompressLznt1(ByteView(in.data(), in.size()), out.data() + kGuard, unit);
    for (std::size_t i = 0; i < kGuard; ++i)
        if (out[i] != 0xA5 || out[kGuard + unit + i] != 0xA5) __builtin_trap();
    return 0;
}
