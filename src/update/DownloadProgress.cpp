/*
 * Turns the running byte count of a download into the dialog's texts. Begin fixes the total, the
 * file name and the start time. Each OnBlock call then compares the count against the last
 * percentage shown and the last rate sample, and returns only the texts that are due. The static
 * formatters shape amounts, durations and rates, and OnBlock reuses them for the rate and
 * time-left lines.
 */
#include "update/DownloadProgress.h"

#include "update/UpdateTexts.h"

#include <climits>

void DownloadProgress::Begin(qint64 total, qint64 nowMs, const QString &fileName)
{
    total_ = total;
    fileName_ = fileName;
    start_ = nowMs;
    lastRateTime_ = nowMs;
    lastRateBytes_ = 0;
    // Starting at -1 makes the first block of a download with a total always give a caption and a
    // bar position, even at 0%.
    lastPercent_ = -1;
}

int DownloadProgress::RangeMax() const
{
    if (total_ < 0)
        return 0;
    // The bar holds an int; the kilobytes of any file we accept fit in one.
    const qint64 kb = (total_ + 512) / 1024;
    return kb > INT_MAX ? INT_MAX : static_cast<int>(kb);
}

DownloadProgress::Step DownloadProgress::OnBlock(qint64 received, qint64 nowMs)
{
    Step step;
    if (total_ > 0) {
        // Whole percentages, cut down: 999 of 1000 bytes give 99, so 100 shows only once the last
        // byte is in.
        const int percent = static_cast<int>(received * 100 / total_);
        if (percent != lastPercent_) {
            lastPercent_ = percent;
            step.caption = UpdateTexts::Format(158, QString::asprintf("%d%%", percent), fileName_);
            const qint64 kb = received / 1024;
            step.position = kb > INT_MAX ? INT_MAX : static_cast<int>(kb);
        }
    }
    if (nowMs - lastRateTime_ > 1000) {
        // The rate covers only the span since the last sample: 2048000 bytes in 2000 ms give 1024
        // bytes per millisecond.
        const double rate = static_cast<double>(received - lastRateBytes_)
                            / static_cast<double>(nowMs - lastRateTime_);
        step.rate = RateText(rate);
        lastRateTime_ = nowMs;
        lastRateBytes_ = received;
        if (total_ >= 0 && received > 0) {
            // In floating point: integer steps would make any fast transfer 0.
            const double left = static_cast<double>(nowMs - start_) / static_cast<double>(received)
                                * static_cast<double>(total_ - received) / 1000.0;
            // Elapsed time per byte times the bytes still to come: 1 MB of 4 MB in 10000 ms leaves
            // 30 seconds. A negative estimate shows as 0.
            const qint64 seconds = left > 0 ? static_cast<qint64>(left) : 0;
            step.timeLeft = UpdateTexts::Format(
                168, TimeText(seconds), UpdateTexts::Format(160, Amount(received), Amount(total_)));
        }
    }
    return step;
}

QString DownloadProgress::Amount(qint64 bytes)
{
    if (bytes < 1024)
        return UpdateTexts::Format(165, QString::asprintf("%lld", static_cast<long long>(bytes)));
    if (bytes < 1048576)
        return UpdateTexts::Format(166, QString::asprintf("%0.1f", static_cast<double>(bytes) / 1024.0));
    return UpdateTexts::Format(167, QString::asprintf("%0.2f", static_cast<double>(bytes) / 1048576.0));
}

QString DownloadProgress::TimeText(qint64 seconds)
{
    if (seconds < 60)
        return UpdateTexts::Format(161, QString::number(seconds));
    if (seconds % 60 == 0)
        return UpdateTexts::Format(163, QString::number(seconds / 60));
    return UpdateTexts::Format(164, QString::number(seconds / 60), QString::number(seconds % 60));
}

QString DownloadProgress::RateText(double bytesPerMs)
{
    // Three bands: a rate of 12.3 shows as 12, and a rate of 5.678 shows as 5.68.
    if (bytesPerMs < 1)
        return UpdateTexts::Format(169, QString::asprintf("%0.0f", bytesPerMs * 1024));
    if (bytesPerMs < 10)
        return UpdateTexts::Format(170, QString::asprintf("%0.2f", bytesPerMs));
    return UpdateTexts::Format(170, QString::asprintf("%0.0f", bytesPerMs));
}
