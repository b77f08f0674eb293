#include "formats/formats.h"

// Not checked yet: no candidate is taken for this format.
namespace formats {

const Format& tiffFormat() {
    static const Format format{"TIFF", 0, [](const std::uint8_t*, std::size_t) { return false; },
                               [](CandidateBytes&) { return CheckResult(); }};
    return format;
}

}  // namespace formats
