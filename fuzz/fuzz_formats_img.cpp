// Fuzz target: the picture formats' checks (JPEG, PNG, GIF, BMP, TIFF) on
// arbitrary bytes, read whole and as two pieces joined where the first
// two bytes say, as the deep scan hands a file put together again; and the
// JPEG follower, followed whole, then again from its places kept before the
// join over the joined bytes.
#include "formats/follow.h"
#include "formats/formats.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class Pieces : public formats::CandidateBytes {
public:
    Pieces(const std::uint8_t* data, std::size_t size, std::size_t split, std::size_t skip)
        : data_(data), size_(size), split_(std::min(split, size)), skip_(std::min(skip, size - split_)) {}

    std::size_t read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        std::size_t done = 0;
        while (done < count && offset + done < limit()) {  // at most two rounds: one per piece
            const std::uint64_t at = offset + done;
            const std::uint64_t from = at < split_ ? at : at + skip_;
            const std::uint64_t pieceEnd = at < split_ ? split_ : size_;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, pieceEnd - from));
            std::memcpy(out + done, data_ + from, n);
            done += n;
        }
        return done;
    }
    std::uint64_t limit() const override { return size_ - skip_; }

private:
    const std::uint8_t* data_;
    std::size_t size_, split_, skip_;
};

void checkAll(formats::CandidateBytes& bytes) {
    for (const formats::Format& (*format)() :
         {formats::jpegFormat, formats::pngFormat, formats::gifFormat, formats::bmpFormat, formats::tiffFormat}) {
        const formats::CheckResult r = format().check(bytes);
        if (r.verdict == formats::Verdict::Whole && (r.length == 0 || r.length > bytes.limit())) __builtin_trap();
        if (r.verdict == formats::Verdict::Broken && (r.length > r.brokenEnd || r.brokenEnd > bytes.limit()))
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two bytes pick the join (a piece end and how many bytes are left out
    // between the pieces); the candidate's bytes follow.
    if (size < 3) return 0;
    const std::size_t split = std::size_t(data[0]) * 16, skip = data[1] % 64;
    const std::uint8_t* file = data + 2;
    const std::size_t bytes = size - 2;
    for (const formats::Format& (*format)() :
         {formats::jpegFormat, formats::pngFormat, formats::gifFormat, formats::bmpFormat, formats::tiffFormat})
        if (bytes >= format().headBytes) format().starts(file, bytes);
    Pieces whole(file, bytes, bytes, 0);
    checkAll(whole);
    Pieces joined(file, bytes, split, skip);
    checkAll(joined);
    if (auto follower = formats::jpegFormat().follower(whole, 512)) {
        const formats::Follower::Outcome o = follower->follow(whole, 0, ~0ull, true);
        if (o.at > whole.limit() + 1) __builtin_trap();
        follower->mayGoOn(file, bytes);
        const formats::Follower::Outcome j = follower->follow(joined, split, split + 4096, false);
        if (j.at > joined.limit() + 1) __builtin_trap();
        follower->follow(joined, split, ~0ull, true);
    }
    return 0;
}
