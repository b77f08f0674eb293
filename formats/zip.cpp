#include "formats/formats.h"

// Not checked yet: no candidate is taken for this format.
namespace formats {

const Format& zipFormat() {
    static const Format format{"ZIP", 0, [](const std::uint8_t*, std::size_t) { return false; },
                               [](CandidateBytes&) { return CheckResult(); }};
    return format;
}

}  // namespace formats
