/*
 * Moves a whole byte array through an FtpSession: open at an offset, loop over 4096-byte blocks,
 * then call Finish(). Finish() also runs after a block fails, before false is returned.
 */
#include "support/SessionTransfer.h"

#include "transfer/FtpSession.h"

#include <algorithm>

namespace SessionTransfer {

bool Upload(FtpSession &s, const QString &name, const QByteArray &data, std::uint64_t from)
{
    if (!s.OpenWrite(name, from))
        return false;
    // Starts at from: 10000 bytes sent from offset 5000 go as blocks of 4096 and 904. A from at or
    // past the end writes nothing before Finish().
    for (qsizetype at = static_cast<qsizetype>(from); at < data.size(); at += 4096) {
        const qsizetype n = std::min<qsizetype>(4096, data.size() - at);
        if (!s.Write(data.constData() + at, static_cast<std::size_t>(n))) {
            s.Finish();
            return false;
        }
    }
    return s.Finish();
}

bool Download(FtpSession &s, const QString &name, QByteArray &data, std::uint64_t from)
{
    data.clear();
    if (!s.OpenRead(name, from))
        return false;
    char buffer[4096];
    for (;;) {
        // A negative count means an error, and zero means the end of the file.
        const std::int64_t n = s.Read(buffer, sizeof buffer);
        if (n < 0) {
            s.Finish();
            return false;
        }
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    return s.Finish();
}

} // namespace SessionTransfer
