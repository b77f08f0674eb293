// Fuzz target: the document, archive and media checks of the deep scan on
// arbitrary bytes. The first input byte picks the format and whether the
// candidate is one piece or two joined at a point the second byte picks,
// as the deep scan joins fragments; the checks must stay inside the
// candidate and keep their results within its limit.
#include "formats/formats.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class Pieces : public formats::CandidateBytes {
public:
    Pieces(std::vector<std::uint8_t> a, std::vector<std::uint8_t> b) : a_(std::move(a)), b_(std::move(b)) {}
    std::size_t read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        std::size_t done = 0;
        // Each piece in a buffer of its own exact size, so a read past one is seen.
        while (done < count && offset + done < limit()) {
            const std::uint64_t at = offset + done;
            const std::vector<std::uint8_t>& p = at < a_.size() ? a_ : b_;
            const std::size_t from = static_cast<std::size_t>(at < a_.size() ? at : at - a_.size());
            const std::size_t n = std::min(count - done, p.size() - from);
            std::memcpy(out + done, p.data() + from, n);
            done += n;
        }
        return done;
    }
    std::uint64_t limit() const override { return a_.size() + b_.size(); }

private:
    std::vector<std::uint8_t> a_, b_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const formats::Format* const all[] = {
        &formats::pdfFormat(),      &formats::zipFormat(),      &formats::ole2Format(),
        &formats::rarFormat(),      &formats::sevenZipFormat(), &formats::isoMediaFormat(),
        &formats::riffFormat(),     &formats::mp3Format(),      &formats::sqliteFormat(),
        &formats::gzipFormat(),     &formats::tarFormat(),      &formats::oggFormat(),
        &formats::flacFormat()};
    const formats::Format& f = *all[(data[0] & 0x7F) % (sizeof all / sizeof all[0])];
    const bool split = data[0] & 0x80;
    const std::uint8_t* body = data + 2;
    const std::size_t n = size - 2;
    const std::size_t cut = split ? std::min<std::size_t>(n, std::size_t(data[1]) * 64) : n;
    std::vector<std::uint8_t> head(body, body + n);
    if (head.size() >= f.headBytes) f.starts(head.data(), f.headBytes);
    Pieces candidate(std::vector<std::uint8_t>(body, body + cut), std::vector<std::uint8_t>(body + cut, body + n));
    const formats::CheckResult r = f.check(candidate);
    if (r.verdict == formats::Verdict::Whole && r.length > n) __builtin_trap();
    if (r.verdict == formats::Verdict::Broken && r.length > r.brokenEnd) __builtin_trap();
    return 0;
}
