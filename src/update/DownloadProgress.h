#pragma once

#include <QString>

#include <optional>

// The progress texts of the download dialog: the caption with the whole
// percentage, the bar in kilobytes, the rate at most about once a second,
// and the time left with the amounts.
class DownloadProgress
{
public:
    struct Step {
        std::optional<QString> caption;  // text 158, when the percentage changed
        std::optional<int> position;     // bar position in kilobytes, with the caption
        std::optional<QString> rate;     // text 169 or 170
        std::optional<QString> timeLeft; // text 168
    };

    // total: the content length, or -1 when the server gave none.
    void Begin(qint64 total, qint64 nowMs, const QString &fileName);
    bool HasTotal() const { return total_ >= 0; }
    // The bar's range, 0 to this: the total in kilobytes, rounded.
    int RangeMax() const;
    // After every block written: received is the count so far.
    Step OnBlock(qint64 received, qint64 nowMs);

    // "%d Bytes" below 1024, "%0.1f KB" below 1048576, else "%0.2f MB".
    static QString Amount(qint64 bytes);
    // "%1 sec" below a minute, "%1 min" for whole minutes, else "%1 min %2 sec".
    static QString TimeText(qint64 seconds);
    // Bytes per millisecond as "%0.0f Bytes/sec" (times 1024) below 1,
    // "%0.2f KB/sec" below 10, else "%0.0f KB/sec".
    static QString RateText(double bytesPerMs);

private:
    qint64 total_ = -1;
    QString fileName_;
    qint64 start_ = 0;
    qint64 lastRateTime_ = 0;
    qint64 lastRateBytes_ = 0;
    int lastPercent_ = -1;
};
