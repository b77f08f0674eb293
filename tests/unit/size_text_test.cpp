/*
 * Checks the size texts for byte counts and for sector counts of 512 bytes, using tables with
 * values on and just below the unit boundaries.
 */
#include "core/size_text.h"

#include <gtest/gtest.h>

namespace {

struct SizeCase {
    std::uint64_t value;
    const char* text;
};

TEST(SizeText, ByteCountsAtEachUnitBoundary) {
    // The unit is chosen before rounding: 1048575 bytes is 1023.999KB, shown as 1024.00KB. From
    // 2^50 on the text is empty.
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

TEST(SizeText, SectorCountsAtEachUnitBoundaryWithoutUpperLimit) {
    // MB is the smallest unit here, even for 0.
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
