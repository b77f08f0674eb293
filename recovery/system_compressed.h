#pragma once
// Chunks of a system-compressed file (XPRESS or LZX, as Windows compresses
// its own files), decompressed by wimlib, the library made for exactly these
// formats.

#include <cstddef>
#include <cstdint>

struct wimlib_decompressor;

class WofDecompressor {
public:
    // `algorithm` as the reparse point names it (0 XPRESS 4K, 1 LZX,
    // 2 XPRESS 8K, 3 XPRESS 16K).
    explicit WofDecompressor(int algorithm);
    ~WofDecompressor();
    WofDecompressor(const WofDecompressor&) = delete;
    WofDecompressor& operator=(const WofDecompressor&) = delete;

    bool usable() const { return decompressor_ != nullptr; }
    // `in` decompressed into exactly `outSize` bytes at `out`; false when it
    // does not decompress to that.
    bool decompress(const void* in, std::size_t inSize, void* out, std::size_t outSize);

private:
    wimlib_decompressor* decompressor_ = nullptr;
};
