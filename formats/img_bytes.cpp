/*
 * Reads of a candidate are served from one buffered window, and the verdicts of the picture checks
 * are put together here. The number readers and short copies go through view, which has fill move
 * the window when the bytes asked for are not in it. Because they share that window, a pointer
 * from view holds only until a later call refills it.
 */
#include "formats/img_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace formats::img {

WindowedBytes::WindowedBytes(CandidateBytes& bytes) : bytes_(bytes), limit_(bytes.limit()), window_(kWindowBytes) {}

bool WindowedBytes::fill(std::uint64_t offset, std::size_t count) {
    if (!within(offset, count)) return false;
    // Testing the start first keeps the unsigned subtraction from wrapping. With 500 bytes held
    // from 1000, 4 bytes at 1498 need 502 and cause a refill.
    if (offset >= windowStart_ && offset - windowStart_ + count <= windowBytes_) return true;
    const std::uint64_t left = limit_ - offset;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, left));
    windowStart_ = offset;
    windowBytes_ = bytes_.read(offset, window_.data(), want);
    // A short read still serves a request that fits in what arrived.
    return count <= windowBytes_;
}

const std::uint8_t* WindowedBytes::view(std::uint64_t offset, std::size_t count) {
    if (count > kWindowBytes || !fill(offset, count)) return nullptr;
    return window_.data() + (offset - windowStart_);
}

bool WindowedBytes::get(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    if (!within(offset, count)) return false;
    // A copy larger than the window goes straight to the candidate and leaves the window as it
    // was.
    if (count > kWindowBytes) return bytes_.read(offset, out, count) == count;
    const std::uint8_t* p = view(offset, count);
    if (p == nullptr) return false;
    std::memcpy(out, p, count);
    return true;
}

// On failure v keeps its old value, as in the other number readers.
bool WindowedBytes::u8(std::uint64_t offset, std::uint8_t& v) {
    const std::uint8_t* p = view(offset, 1);
    if (p == nullptr) return false;
    v = p[0];
    return true;
}

bool WindowedBytes::be16(std::uint64_t offset, std::uint16_t& v) {
    const std::uint8_t* p = view(offset, 2);
    if (p == nullptr) return false;
    v = be16At(p);
    return true;
}

bool WindowedBytes::be32(std::uint64_t offset, std::uint32_t& v) {
    const std::uint8_t* p = view(offset, 4);
    if (p == nullptr) return false;
    v = be32At(p);
    return true;
}

bool WindowedBytes::le16(std::uint64_t offset, std::uint16_t& v) {
    const std::uint8_t* p = view(offset, 2);
    if (p == nullptr) return false;
    v = le16At(p);
    return true;
}

bool WindowedBytes::le32(std::uint64_t offset, std::uint32_t& v) {
    const std::uint8_t* p = view(offset, 4);
    if (p == nullptr) return false;
    v = le32At(p);
    return true;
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

CheckResult broken(std::uint64_t length, std::uint64_t brokenEnd, std::uint64_t limit, std::string extension,
                   std::string checkedBy) {
    CheckResult r;
    r.verdict = Verdict::Broken;
    r.length = std::min(length, limit);
    // The max keeps the end from falling before the length: length 900, brokenEnd 700 and limit
    // 800 give 800 for both.
    r.brokenEnd = std::max(r.length, std::min(brokenEnd, limit));
    r.extension = std::move(extension);
    r.checkedBy = std::move(checkedBy);
    return r;
}

}  // namespace formats::img
