/*
 * Checks the text that formatByteSize and formatSectorSize give for a size. Fixed tables pin the
 * unit boundaries, and a second check compares many byte counts with a floating-point reference.
 * Byte counts have an upper limit, from which the text is empty; sector counts start at MB.
 */
#include "core/size_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct SizeCase {
    std::uint64_t value;
    const char* text;
};

TEST(SizeText, ByteCountsAtEachUnitBoundary) {
    // The unit is chosen before rounding: 1048575 is still below 1 MB, so it reads 1024.00KB. From
    // 1ULL << 50 the text is empty.
    const SizeCase cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.00KB"},
        {1536, "1.50KB"},
        {1048575, "1024.00KB"},
        {1048576, "1.00MB"},
        {104857600000ULL, "97.66GB"},
        {(1ULL << 40) - 1, "1024.00GB"},
        {1ULL << 40, "1.00TB"},
        {(1ULL << 50) - 1, "1024.00TB"},
        {1ULL << 50, ""},
        {UINT64_MAX, ""},
    };
    for (const SizeCase& c : cases)
        EXPECT_EQ(formatByteSize(c.value).toStdString(), c.text) << "bytes " << c.value;
}

// The text is the one floating-point formatting gives (an exact half of a
// hundredth rounded up): the exact halves, their neighbours and a spread of
// sizes over every unit.
TEST(SizeText, SizesReadAsFloatingPointFormattingWritesThem) {
    // Takes the first unit whose upper limit lies above the value: 1536 is below 1 << 20, so it is
    // scaled by 2^-10 to 1.50KB. Values below 2^50 fit a double exactly, so only the formatting
    // rounds.
    const auto reference = [](std::uint64_t bytes) {
        const char* units[] = {"KB", "MB", "GB", "TB"};
        if (bytes < 1024) return QString::number(static_cast<double>(bytes), 'f', 0) + QLatin1String("B");
        for (int u = 0; u < 4; ++u)
            if (bytes < (1ULL << (10 * (u + 2))))
                return QString::number(std::ldexp(static_cast<double>(bytes), -10 * (u + 1)), 'f', 2) +
                       QLatin1String(units[u]);
        return QString();
    };
    std::vector<std::uint64_t> sizes;
    for (int shift : {10, 20, 30, 40})
        for (std::uint64_t whole : {1ULL, 2ULL, 7ULL, 513ULL, 1023ULL})
            for (std::uint64_t eighth = 0; eighth < 8; ++eighth) {
                // k/8 of a unit: 0.125, 0.375, ... are exact halves of a hundredth.
                const std::uint64_t at = (whole << shift) + (eighth << (shift - 3));
                for (std::uint64_t near : {at - 1, at, at + 1}) sizes.push_back(near);
            }
    // A fixed nonzero seed repeats the same sizes on each run; zero would stay zero under these
    // shifts.
    std::uint64_t x = 88172645463325252ULL;
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // Shifts of 14 to 63 leave between 50 bits and 1, so sizes of every unit occur and none
        // reaches the 2^50 limit.
        sizes.push_back(x >> (14 + i % 50));
    }
    for (const std::uint64_t bytes : sizes) EXPECT_EQ(formatByteSize(bytes), reference(bytes)) << bytes;
}

TEST(SizeText, SectorCountsAtEachUnitBoundaryWithoutUpperLimit) {
    // Values are 512-byte sectors: 2048 make 1 MB and 1ULL << 40 make 512 TB.
    const SizeCase cases[] = {
        {0, "0.00MB"},
        {2048, "1.00MB"},
        {2097151, "1024.00MB"},
        {2097152, "1.00GB"},
        {2147483647, "1024.00GB"},
        {2147483648ULL, "1.00TB"},
        {1ULL << 40, "512.00TB"},
    };
    for (const SizeCase& c : cases)
        EXPECT_EQ(formatSectorSize(c.value).toStdString(), c.text) << "sectors " << c.value;
}

}  // namespace
