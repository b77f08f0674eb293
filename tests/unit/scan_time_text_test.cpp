// The two time texts of the tree: NTFS times at UTC + 8 hours.

#include "core/time_text.h"

#include <gtest/gtest.h>

namespace {

// 100-ns ticks from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
// Whole seconds since 1970 become 100-ns ticks since 1601. For example, 1433201400 is 23:30:00 UTC
// on 1 June 2015, so the texts, eight hours later, must show 07:30:00 on 2 June.
std::uint64_t fromUnix(std::int64_t seconds) { return kUnixEpoch + static_cast<std::uint64_t>(seconds) * 10000000ULL; }

struct Case {
    const char* what;
    std::uint64_t fileTime;
    const char* created;
    const char* accessed;
};

TEST(TimeText, ShowsUtcPlusEightInBothFormats) {
    const Case cases[] = {
        {"late evening UTC is the next day", fromUnix(1433201400), "2015年6月2日", "2015/06/02 07:30:00"},
        {"new year's eve just before midnight", fromUnix(1420070399), "2015年1月1日", "2015/01/01 07:59:59"},
        {"leap day reached by the eight hours", fromUnix(1456761600), "2016年3月1日", "2016/03/01 00:00:00"},
        {"the first moment NTFS can name", 0, "1601年1月1日", "1601/01/01 08:00:00"},
        {"tenths of a second are dropped", fromUnix(1000000000) + 9999999, "2001年9月9日", "2001/09/09 09:46:40"},
        {"far future", fromUnix(32503680000), "3000年1月1日", "3000/01/01 08:00:00"},
    };
    for (const Case& c : cases) {
        // The expected dates hold Chinese characters as UTF-8 bytes, so they are decoded with
        // fromUtf8 before the comparison.
        EXPECT_EQ(creationDateText(c.fileTime), QString::fromUtf8(c.created)) << c.what;
        EXPECT_EQ(accessTimeText(c.fileTime), QString::fromUtf8(c.accessed)) << c.what;
    }
}

TEST(TimeText, ValuesThatNameNoTimeGiveEmptyTexts) {
    // The last value, 2^63 - 1, is still positive as a signed 64-bit number, so a test of the sign
    // alone would not reject it.
    for (std::uint64_t v : {~std::uint64_t(0), std::uint64_t(1) << 63, (std::uint64_t(1) << 63) - 1}) {
        EXPECT_TRUE(creationDateText(v).isEmpty()) << v;
        EXPECT_TRUE(accessTimeText(v).isEmpty()) << v;
    }
}

}  // namespace
