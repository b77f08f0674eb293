#pragma once
// A count of steps as a progress bar takes it: an int, never below 0.

#include <algorithm>
#include <cstdint>
#include <limits>

inline int barValue(std::int64_t steps) {
    return static_cast<int>(std::clamp<std::int64_t>(steps, 0, std::numeric_limits<int>::max()));
}
