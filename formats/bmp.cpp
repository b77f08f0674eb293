#include "formats/formats.h"

// Not checked yet: no candidate is taken for this format.
namespace formats {

const Format& bmpFormat() {
    static const Format format{"BMP", 0, [](const std::uint8_t*, std::size_t) { return false; },
                               [](CandidateBytes&) { return CheckResult(); }};
    return format;
}

}  // namespace formats
