/*
 * Turns step and byte counters into a short text of reading speed and time left. ProgressMeter
 * keeps the counters of one stretch between start and stop, and due limits how often a new text is
 * made. When one is owed, due passes the elapsed time and the counters to progressRateText, which
 * words the time through durationText.
 */
#include "core/progress_rate.h"

#include "core/size_text.h"

#include <QStringList>

namespace {

// Below this much time a rate says more about the cache than the drive.
constexpr double kSettleSeconds = 1.0;

}  // namespace

QString durationText(std::int64_t seconds) {
    if (seconds < 60) return QStringLiteral("%1 秒").arg(seconds);
    // Rounded up to whole minutes: 61 seconds give 2.
    if (seconds < 3600) return QStringLiteral("%1 分").arg((seconds + 59) / 60);
    return QStringLiteral("%1 小时 %2 分").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

QString progressRateText(std::uint64_t done, std::uint64_t total, std::uint64_t bytesRead, double seconds) {
    if (!(seconds >= kSettleSeconds)) return QString();
    QStringList parts;
    if (bytesRead > 0)
        parts << QStringLiteral("速度 %1/s").arg(formatByteSize(static_cast<std::uint64_t>(bytesRead / seconds)));
    if (done > 0 && total > 0) {
        // 25 of 100 steps in 10 seconds leave 10 * 75 / 25 = 30 seconds. A count past the total
        // gives 0, since the unsigned subtraction would wrap.
        const double left = done >= total ? 0.0 : seconds * static_cast<double>(total - done) / static_cast<double>(done);
        // A stretch that would take longer than a few years is not a figure
        // anyone can use.
        constexpr double kLongest = 1e8;
        if (left < kLongest) parts << QStringLiteral("剩余约 %1").arg(durationText(static_cast<std::int64_t>(left + 0.5)));
    }
    return parts.join(QStringLiteral("，"));
}

void ProgressMeter::start(std::uint64_t total, std::uint64_t bytesNow) {
    total_ = total;
    done_ = 0;
    bytesAtStart_ = bytesNow;
    // A negative value lets the first due call pass the interval check.
    lastShown_ = -1;
    clock_.start();
}

bool ProgressMeter::due(std::uint64_t bytesNow, QString& text) {
    if (!clock_.isValid()) return false;
    const qint64 now = clock_.elapsed();
    if (lastShown_ >= 0 && now - lastShown_ < kRefreshMs) return false;
    lastShown_ = now;
    const std::uint64_t bytes = bytesNow >= bytesAtStart_ ? bytesNow - bytesAtStart_ : 0;
    text = progressRateText(done_, total_, bytes, static_cast<double>(now) / 1000.0);
    return true;
}
