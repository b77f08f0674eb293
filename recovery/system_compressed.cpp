/*
 * Holds one wimlib decompressor, created for a single algorithm and chunk size and reused by each
 * decompress() call until the destructor frees it.
 */
#include "recovery/system_compressed.h"

#include "ntfs/wof_chunk_table.h"

#include <wimlib.h>

// A chunk size of 0 or a failed creation leaves the handle null, which usable() reports.
WofDecompressor::WofDecompressor(int algorithm) {
    const std::uint32_t chunkSize = ntfs::wofChunkSize(algorithm);
    if (chunkSize == 0) return;
    const wimlib_compression_type type = algorithm == 1 ? WIMLIB_COMPRESSION_TYPE_LZX : WIMLIB_COMPRESSION_TYPE_XPRESS;
    if (wimlib_create_decompressor(type, chunkSize, &decompressor_) != 0) decompressor_ = nullptr;
}

WofDecompressor::~WofDecompressor() {
    if (decompressor_) wimlib_free_decompressor(decompressor_);
}

// Without a handle this returns false before wimlib is called, leaving `out` untouched.
bool WofDecompressor::decompress(const void* in, std::size_t inSize, void* out, std::size_t outSize) {
    return decompressor_ && wimlib_decompress(in, inSize, out, outSize, decompressor_) == 0;
}
