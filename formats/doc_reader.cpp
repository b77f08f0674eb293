#include "formats/doc_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace formats::doc {

Inflated inflateAt(Reader& reader, std::uint64_t offset, std::uint64_t maxIn, std::uint64_t maxOut,
                   int windowBits, std::vector<std::uint8_t>* keep, std::size_t keepMax) {
    Inflated result;
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return result;
    std::vector<std::uint8_t> out(kWindowBytes);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::uint64_t taken = 0;
    int status = Z_OK;
    // Each pass feeds one window of input; the stream ends, errs, or runs out
    // of the bytes it may take, so the loop ends after maxIn / window passes.
    while (status != Z_STREAM_END && taken < maxIn) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(maxIn - taken, kWindowBytes));
        ByteView in = reader.viewUpTo(offset + taken, step);
        if (in.size() == 0) break;
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            status = inflate(&z, Z_NO_FLUSH);
            const std::size_t got = out.size() - z.avail_out;
            if (got > 0) {
                crc = ::crc32(crc, out.data(), static_cast<uInt>(got));
                if (keep && keep->size() < keepMax) {
                    const std::size_t room = std::min(got, keepMax - keep->size());
                    keep->insert(keep->end(), out.data(), out.data() + room);
                }
                result.produced += got;
            }
            if (result.produced > maxOut) status = Z_DATA_ERROR;
            // inflate gives Z_BUF_ERROR when it can make no progress: more input is needed.
        } while (status == Z_OK && z.avail_out == 0);
        taken += in.size() - z.avail_in;
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) break;
        if (status == Z_BUF_ERROR && z.avail_in != 0) break;
        if (in.size() < step && status != Z_STREAM_END) break;
    }
    result.ok = status == Z_STREAM_END;
    result.consumed = taken;
    result.crc = static_cast<std::uint32_t>(crc);
    inflateEnd(&z);
    return result;
}

}  // namespace formats::doc
