/*
 * Serves reads of a candidate through one buffer, refilled when a request falls outside it. Number
 * reads, copies and checksums all go through view(), which on a miss has fill() restart the window
 * at the requested offset. Views point into that shared buffer, so a later call may overwrite or
 * free the bytes behind them. The verdict builders at the end touch no window.
 */
#include "formats/candidate_window.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace formats {

bool CandidateWindow::fill(std::uint64_t offset, std::size_t count) {
    // Testing the offset first keeps the subtraction from wrapping; a refused request leaves the
    // old window intact.
    if (offset >= limit_ || count > limit_ - offset) return false;
    // Reading on from the window's end reads ahead; a jump (a database's
    // next page, an archive's next member) reads what it asks for, to the
    // next 4 KiB, instead of a whole window it will leave at once.
    const bool onward = windowSize_ == 0 || offset == windowStart_ + windowSize_;
    const std::size_t ahead = onward ? kWindowBytes : kJumpBytes;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(count, ahead), limit_ - offset));
    // The buffer only grows; its old bytes are dropped, since the refill replaces the window.
    if (capacity_ < want) {
        // Left uninitialised: every byte of it is read before it is looked at.
        window_.reset(new std::uint8_t[want]);
        capacity_ = want;
    }
    windowStart_ = offset;
    // A short read still records what arrived, which viewUpTo() relies on after view() fails.
    windowSize_ = bytes_.read(offset, window_.get(), want);
    return windowSize_ >= count;
}

ByteView CandidateWindow::view(std::uint64_t offset, std::size_t count) {
    if (count > kMaxViewBytes) return ByteView();
    // A request straddling the window's end is a miss: with 65536 bytes held from 0, ten bytes at
    // 65530 find six left, so the window restarts at 65530.
    if (offset < windowStart_ || offset - windowStart_ > windowSize_ ||
        count > windowSize_ - (offset - windowStart_)) {
        if (!fill(offset, count)) return ByteView();
    }
    return ByteView(window_.get() + (offset - windowStart_), count);
}

ByteView CandidateWindow::viewUpTo(std::uint64_t offset, std::size_t count) {
    if (offset >= limit_) return ByteView();
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, limit_ - offset));
    count = std::min(count, kMaxViewBytes);
    ByteView v = view(offset, count);
    if (v.size() == count) return v;
    // A shorter read (an unreadable stretch): the failed view refilled the
    // window from `offset`, so it holds as much as came.
    if (windowStart_ != offset) return ByteView();
    return ByteView(window_.get(), std::min(count, windowSize_));
}

bool CandidateWindow::copy(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    // Pieces let a copy exceed the span of one view: 150000 bytes go as 65536, 65536 and 18928. On
    // failure, earlier pieces are already in `out`.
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

bool CandidateWindow::u16le(std::uint64_t offset, std::uint16_t& out) {
    ByteView v = view(offset, 2);
    // On failure `out` keeps its old value, as in the other number reads.
    if (v.size() != 2) return false;
    out = v.u16(0);
    return true;
}

bool CandidateWindow::u32le(std::uint64_t offset, std::uint32_t& out) {
    ByteView v = view(offset, 4);
    if (v.size() != 4) return false;
    out = v.u32(0);
    return true;
}

bool CandidateWindow::u64le(std::uint64_t offset, std::uint64_t& out) {
    ByteView v = view(offset, 8);
    if (v.size() != 8) return false;
    out = v.u64(0);
    return true;
}

bool CandidateWindow::u32be(std::uint64_t offset, std::uint32_t& out) {
    ByteView v = view(offset, 4);
    if (v.size() != 4) return false;
    out = be32At(v.data());
    return true;
}

bool CandidateWindow::u64be(std::uint64_t offset, std::uint64_t& out) {
    ByteView v = view(offset, 8);
    if (v.size() != 8) return false;
    // The high half comes first: 00 00 00 01 00 00 00 02 gives 0x100000002.
    out = (std::uint64_t(be32At(v.data())) << 32) | be32At(v.data() + 4);
    return true;
}

bool CandidateWindow::crc32(std::uint64_t offset, std::uint64_t count, std::uint32_t& out) {
    // The leading :: reaches zlib's function, which the member's name hides. A count of zero
    // yields 0 and succeeds.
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

CheckResult notThis() { return CheckResult(); }

CheckResult whole(std::uint64_t length, std::string extension, std::string checkedBy) {
    CheckResult r;
    r.verdict = Verdict::Whole;
    r.length = length;
    // Set to the length so that brokenEnd >= length holds here as in broken().
    r.brokenEnd = length;
    r.extension = std::move(extension);
    r.checkedBy = std::move(checkedBy);
    return r;
}

CheckResult broken(std::uint64_t length, std::uint64_t brokenEnd, std::string extension, std::string checkedBy) {
    CheckResult r;
    r.verdict = Verdict::Broken;
    r.length = length;
    r.brokenEnd = std::max(brokenEnd, length);
    r.extension = std::move(extension);
    r.checkedBy = std::move(checkedBy);
    return r;
}

}  // namespace formats
