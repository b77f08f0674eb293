#include "formats/doc_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace formats::doc {

bool Reader::fill(std::uint64_t offset, std::size_t count) {
    if (offset >= limit_ || count > limit_ - offset) return false;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(count, kWindowBytes), limit_ - offset));
    if (window_.size() < want) window_.resize(want);
    windowStart_ = offset;
    windowSize_ = bytes_.read(offset, window_.data(), want);
    return windowSize_ >= count;
}

ByteView Reader::view(std::uint64_t offset, std::size_t count) {
    if (count > kMaxViewBytes) return ByteView();
    if (offset < windowStart_ || offset - windowStart_ > windowSize_ ||
        count > windowSize_ - (offset - windowStart_)) {
        if (!fill(offset, count)) return ByteView();
    }
    return ByteView(window_.data() + (offset - windowStart_), count);
}

ByteView Reader::viewUpTo(std::uint64_t offset, std::size_t count) {
    if (offset >= limit_) return ByteView();
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, limit_ - offset));
    count = std::min(count, kMaxViewBytes);
    ByteView v = view(offset, count);
    if (v.size() == count) return v;
    // A shorter read (an unreadable stretch): the failed view refilled the
    // window from `offset`, so it holds as much as came.
    if (windowStart_ != offset) return ByteView();
    return ByteView(window_.data(), std::min(count, windowSize_));
}

bool Reader::copy(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        const std::size_t step = std::min(count, kWindowBytes);
        ByteView v = view(offset, step);
        if (v.size() != step) return false;
        std::memcpy(out, v.data(), step);
        out += step;
        offset += step;
        count -= step;
    }
    return true;
}

bool Reader::u16le(std::uint64_t offset, std::uint16_t& out) {
    ByteView v = view(offset, 2);
    if (v.size() != 2) return false;
    out = v.u16(0);
    return true;
}

bool Reader::u32le(std::uint64_t offset, std::uint32_t& out) {
    ByteView v = view(offset, 4);
    if (v.size() != 4) return false;
    out = v.u32(0);
    return true;
}

bool Reader::u64le(std::uint64_t offset, std::uint64_t& out) {
    ByteView v = view(offset, 8);
    if (v.size() != 8) return false;
    out = v.u64(0);
    return true;
}

bool Reader::u32be(std::uint64_t offset, std::uint32_t& out) {
    ByteView v = view(offset, 4);
    if (v.size() != 4) return false;
    out = be32(v.data());
    return true;
}

bool Reader::u64be(std::uint64_t offset, std::uint64_t& out) {
    ByteView v = view(offset, 8);
    if (v.size() != 8) return false;
    out = (std::uint64_t(be32(v.data())) << 32) | be32(v.data() + 4);
    return true;
}

bool Reader::crc32(std::uint64_t offset, std::uint64_t count, std::uint32_t& out) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    while (count > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, kWindowBytes));
        ByteView v = view(offset, step);
        if (v.size() != step) return false;
        crc = ::crc32(crc, v.data(), static_cast<uInt>(step));
        offset += step;
        count -= step;
    }
    out = static_cast<std::uint32_t>(crc);
    return true;
}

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

CheckResult notThis() { return CheckResult(); }

CheckResult whole(std::uint64_t length, std::string extension, std::string checkedBy) {
    CheckResult r;
    r.verdict = Verdict::Whole;
    r.length = length;
    r.brokenEnd = length;
    r.extension = std::move(extension);
    r.checkedBy = std::move(checkedBy);
    return r;
}

CheckResult broken(std::uint64_t length, std::uint64_t brokenEnd, std::string extension,
                   std::string checkedBy) {
    CheckResult r;
    r.verdict = Verdict::Broken;
    r.length = length;
    r.brokenEnd = std::max(brokenEnd, length);
    r.extension = std::move(extension);
    r.checkedBy = std::move(checkedBy);
    return r;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

}  // namespace formats::doc
