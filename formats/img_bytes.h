#pragma once
// Reading a candidate for the picture formats: the shared window of every
// check (candidate_window.h) with the accessors the picture walks use (a
// pointer to the bytes, numbers of either byte order), and a stretch of a
// candidate seen as a candidate of its own.

#include "formats/candidate_window.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace formats::img {

class WindowedBytes : public CandidateWindow {
public:
    // The picture walks look at no more than this at a time.
    static constexpr std::size_t kWindowBytes = formats::kWindowBytes;

    explicit WindowedBytes(CandidateBytes& bytes) : CandidateWindow(bytes) {}

    // Copies exactly `count` bytes at `offset` into `out`; false when they
    // are not all there (past the limit, or unreadable).
    bool get(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        return within(offset, count) && copy(offset, out, count);
    }

    // A pointer to `count` (<= kWindowBytes) bytes at `offset`, valid until
    // the next call; nullptr when they are not all there.
    const std::uint8_t* view(std::uint64_t offset, std::size_t count) {
        if (count > kWindowBytes) return nullptr;
        const ByteView v = CandidateWindow::view(offset, count);
        return v.size() == count ? v.data() : nullptr;
    }

    // Numbers at an offset; false when their bytes are not there.
    bool u8(std::uint64_t offset, std::uint8_t& v) { return number(offset, 1, v, [](const std::uint8_t* p) { return p[0]; }); }
    bool be16(std::uint64_t offset, std::uint16_t& v) { return number(offset, 2, v, be16At); }
    bool be32(std::uint64_t offset, std::uint32_t& v) { return number(offset, 4, v, be32At); }
    bool le16(std::uint64_t offset, std::uint16_t& v) { return number(offset, 2, v, le16At); }
    bool le32(std::uint64_t offset, std::uint32_t& v) { return number(offset, 4, v, le32At); }

private:
    template <typename T, typename Read>
    bool number(std::uint64_t offset, std::size_t bytes, T& v, Read read) {
        const std::uint8_t* p = view(offset, bytes);
        if (p == nullptr) return false;
        v = static_cast<T>(read(p));
        return true;
    }
};

// A stretch of the candidate seen as a candidate of its own.
class Slice : public CandidateBytes {
public:
    Slice(CandidateBytes& bytes, std::uint64_t offset, std::uint64_t length)
        : bytes_(bytes), offset_(offset), length_(length) {}
    std::size_t read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        if (offset >= length_) return 0;
        return bytes_.read(offset_ + offset, out,
                           static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - offset)));
    }
    std::uint64_t limit() const override { return length_; }
    std::pair<const std::uint8_t*, std::size_t> span(std::uint64_t offset, std::size_t most) override {
        if (offset >= length_) return {nullptr, 0};
        return bytes_.span(offset_ + offset, static_cast<std::size_t>(std::min<std::uint64_t>(most, length_ - offset)));
    }

private:
    CandidateBytes& bytes_;
    std::uint64_t offset_, length_;
};

using formats::notThis;
using formats::whole;
// `length` and `brokenEnd` are kept within `limit`: a size no header may
// claim beyond the candidate is never handed on.
inline CheckResult broken(std::uint64_t length, std::uint64_t brokenEnd, std::uint64_t limit, std::string extension,
                          std::string checkedBy) {
    const std::uint64_t held = std::min(length, limit);
    return formats::broken(held, std::min(brokenEnd, limit), std::move(extension), std::move(checkedBy));
}

}  // namespace formats::img
