#pragma once
// Following a file's structure on from a place kept on the way, for the
// fragment search: where a format's state at a point is small (a JPEG
// scan's bit position and DC predictions), a candidate next piece is tried
// from the state kept just before the piece boundary instead of from the
// file's first byte, so a trial costs a few KiB of decoding whatever the
// file's size.

#include "formats/format.h"

#include <cstddef>
#include <cstdint>

namespace formats {

class Follower {
public:
    enum class Stop : std::uint8_t {
        Broke,    // the structure failed; `at` is where it was noticed
        Reached,  // it held up to `until`
        Ended,    // it ended (a scan's last unit); `at` is the byte after it
    };
    struct Outcome {
        Stop stop = Stop::Broke;
        std::uint64_t at = 0;
        std::uint64_t bytes = 0;  // candidate bytes this follow went through
        // Past a boundary: how ill the data fits what came before it (0 is
        // a perfect fit; below 0 when too little of it came to judge), to
        // try the likeliest piece first and to trust only good fits.
        double misfit = -1;
    };
    virtual ~Follower() = default;
    // Follows `bytes` from the last place kept at or before `from` (the
    // start of the data when none) until `until` or the structure ends or
    // fails. With `keep`, places kept beyond `from` are dropped first and
    // new ones kept on the way: `bytes` is then the candidate from now on.
    virtual Outcome follow(CandidateBytes& bytes, std::uint64_t from, std::uint64_t until, bool keep) = 0;
    // A cheap look at the first bytes of a place a next piece may start at:
    // false when they cannot be this format's data at all.
    virtual bool mayGoOn(const std::uint8_t* bytes, std::size_t size) const = 0;
};

}  // namespace formats
