#pragma once
// Rate and time left of a long read, in the words of the progress dialogs.
//
// The bar of a task counts steps of its own (records, sectors searched,
// MiB copied); how fast the drive is read is counted in bytes. The time left
// comes from the share of steps done in the time spent so far, so it holds
// whatever a step stands for; the rate is what the drive delivered.

#include <QElapsedTimer>
#include <QString>
#include <cstdint>

// "45 秒", "12 分", "1 小时 20 分".
QString durationText(std::int64_t seconds);

// "速度 85.00MB/s，剩余约 12 分": `done` of `total` steps, with `bytesRead`
// bytes read in `seconds`. Too early to tell (under a second, or no step
// done) leaves the time left out; nothing read leaves the rate out; the
// text is empty when neither is known.
QString progressRateText(std::uint64_t done, std::uint64_t total, std::uint64_t bytesRead, double seconds);

// Feeds progressRateText from a task's bar and its byte count, and hands
// out a new text at most a few times a second.
class ProgressMeter {
public:
    // A new stretch of work of `total` steps; bytes are counted from `bytesNow`.
    void start(std::uint64_t total, std::uint64_t bytesNow);
    void setDone(std::uint64_t done) { done_ = done; }
    bool running() const { return clock_.isValid(); }
    void stop() { clock_.invalidate(); }
    // True, with the text in `text`, when the last text is old enough.
    bool due(std::uint64_t bytesNow, QString& text);

    static constexpr qint64 kRefreshMs = 300;

private:
    QElapsedTimer clock_;
    qint64 lastShown_ = -1;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t bytesAtStart_ = 0;
};
