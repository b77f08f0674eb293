// The rate and time left under the progress bars: what they say at each
// stage of a task, and how seldom they change.
#include "core/progress_rate.h"

#include <QThread>
#include <gtest/gtest.h>

namespace {

// The rate comes from the bytes and the time left from done and total, so either can appear alone.
// For "hours left", 1 of 1000 in 60 s leaves 999 x 60 = 59940 s, which is 16 hours 39 minutes.
TEST(ProgressRate, SaysRateAndTimeLeftOnlyOnceTheyMeanSomething) {
    const struct {
        const char* what;
        std::uint64_t done, total, bytes;
        double seconds;
        const char* text;
    } cases[] = {
        {"too early", 10, 100, 1 << 20, 0.5, ""},
        {"half done in 10 s", 50, 100, 500ULL << 20, 10, "速度 50.00MB/s，剩余约 10 秒"},
        {"a tenth in a minute", 1, 10, 6ULL << 30, 60, "速度 102.40MB/s，剩余约 9 分"},
        {"hours left", 1, 1000, 1ULL << 30, 60, "速度 17.07MB/s，剩余约 16 小时 39 分"},
        {"nothing done yet: no time left", 0, 100, 1 << 20, 2, "速度 512.00KB/s"},
        {"nothing read (all from the cache)", 30, 60, 0, 3, "剩余约 3 秒"},
        {"no total", 30, 0, 0, 3, ""},
        {"done", 100, 100, 100, 4, "速度 25B/s，剩余约 0 秒"},
        {"past the total", 120, 100, 100, 4, "速度 25B/s，剩余约 0 秒"},
        {"a crawl of years", 1, UINT64_MAX, 512, 1000, "速度 0B/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progressRateText(c.done, c.total, c.bytes, c.seconds), QString::fromUtf8(c.text)) << c.what;
}

// Below an hour a started minute counts in full, so 61 s gives 2 minutes and 3599 s gives 60. From
// an hour on it is dropped: 4830 s is 80.5 minutes and reads 1 hour 20.
TEST(ProgressRate, DurationsRoundMinutesUpAndShowHoursWithMinutes) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {{0, "0 秒"}, {59, "59 秒"}, {60, "1 分"}, {61, "2 分"}, {3599, "60 分"},
                 {3600, "1 小时 0 分"}, {4830, "1 小时 20 分"}, {90000, "25 小时 0 分"}};
    for (const auto& c : cases) EXPECT_EQ(durationText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(ProgressRate, MeterHandsOutATextAtMostEveryFewHundredMilliseconds) {
    ProgressMeter meter;
    QString text;
    EXPECT_FALSE(meter.due(0, text)) << "not started";
    meter.start(100, 1000);
    // The first call after start() is due at once, even though its text is empty.
    EXPECT_TRUE(meter.due(1000, text));
    EXPECT_TRUE(text.isEmpty()) << "nothing is known at the start";
    meter.setDone(50);
    EXPECT_FALSE(meter.due(2000, text));
    // The extra 20 ms put the sleep clearly past the refresh interval.
    QThread::msleep(ProgressMeter::kRefreshMs + 20);
    EXPECT_TRUE(meter.due(2000, text));
    meter.stop();
    EXPECT_FALSE(meter.due(3000, text));
}

}  // namespace
