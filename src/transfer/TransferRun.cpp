/*
 * Shared steps of one transfer run over an FtpSession: starting it, watching the stop flag,
 * pausing between blocks, counting bytes, asking SIZE and REST, and recording failures in
 * CCommonFunctions. Begin must run first; it clears the last errors and hands the stop flag and
 * time-out to the session, and FinishAfterStop lifts and restores both around the last exchange.
 */
#include "transfer/TransferRun.h"

#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"
#include "settings/LocalName.h"
#include "transfer/FtpReplyText.h"
#include "transfer/FtpSession.h"
#include "transfer/TransferEntry.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace Qt::Literals::StringLiterals;

// Debug output of the transfers; on by default, like qDebug. Server replies
// and names only: the session never lets a password into its texts.
Q_LOGGING_CATEGORY(lcTransfer, "larkvault.transfer")

namespace {
constexpr int PauseSliceMs = 100;
// How long the last words with the server may take after a stop request.
constexpr int AfterStopTimeoutMs = 5000;
} // namespace

// A timeoutSeconds of 0 or less means 60 s; 30 becomes 30000 ms.
TransferRun::TransferRun(CCommonFunctions &functions, FtpSession &connection,
                         const std::atomic<int> &stopFlag, std::atomic<std::uint64_t> &byteCounter)
    : functions_(functions), connection_(connection), stop_(stopFlag), bytes_(byteCounter),
      timeoutMs_(functions.timeoutSeconds > 0 ? functions.timeoutSeconds * 1000 : 60000)
{ }

bool TransferRun::Begin()
{
    functions_.lastError.clear();
    functions_.failures.clear();
    // Already stopped: the session is left without the stop flag or time-out.
    if (StopRequested())
        return false;
    // The session watches the stop flag from here on, so that no wait on
    // the server outlasts a stop request.
    connection_.SetStopFlag(&stop_);
    connection_.SetTimeout(timeoutMs_);
    return true;
}

bool TransferRun::StopRequested() const
{
    return stop_.load(std::memory_order_relaxed) != 0;
}

bool TransferRun::PauseBeforeBlock(std::uint64_t count)
{
    if (functions_.beforeBlock)
        functions_.beforeBlock(count);
    int ms = functions_.blockPauseMs;
    while (ms > 0) {
        if (StopRequested())
            return false;
        // Sleeps in slices of 100 ms so a stop is seen within one; a pause of 250 ms sleeps 100,
        // 100 and 50.
        const int slice = std::min(ms, PauseSliceMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        ms -= slice;
    }
    return !StopRequested();
}

void TransferRun::Counted(std::uint64_t length)
{
    bytes_.fetch_add(length, std::memory_order_relaxed);
}

bool TransferRun::AskSize(const QString &name, std::uint64_t &size)
{
    size = 0;
    if (!connection_.IsOpen())
        return false;
    QString reply;
    functions_.SendFtpCommand(connection_, u"SIZE "_s + name);
    // Only a 213 reply with a size that parses counts; otherwise size stays 0.
    return functions_.ReadFtpReply(connection_, reply) == 213
           && FtpReplyText::ParseSize(ByteText::Bytes(reply), size);
}

bool TransferRun::AgreeRestart(std::uint64_t at)
{
    QString reply;
    // Both commands must get 350; if REST 0 is refused, the real offset is never sent.
    functions_.SendFtpCommand(connection_, u"REST 0"_s);
    if (functions_.ReadFtpReply(connection_, reply) != 350)
        return false;
    reply.clear();
    functions_.SendFtpCommand(connection_, u"REST "_s + QString::number(at));
    return functions_.ReadFtpReply(connection_, reply) == 350;
}

bool TransferRun::FinishAfterStop()
{
    // The stop flag would cut Finish short at once, so it is lifted and the time capped: 60000 ms
    // becomes 5000.
    connection_.SetStopFlag(nullptr);
    connection_.SetTimeout(std::min(timeoutMs_, AfterStopTimeoutMs));
    const bool finished = connection_.Finish();
    connection_.SetStopFlag(&stop_);
    connection_.SetTimeout(timeoutMs_);
    return finished;
}

void TransferRun::Failed(const QString &name, const QString &cause)
{
    functions_.failures.append({LocalName::Printable(name), cause});
    functions_.lastError = cause;
}

void TransferRun::FailedAll(const QString &prefix, const QStringList &batch, int numbers,
                            const QString &cause)
{
    for (const QString &line : batch) {
        TransferEntry entry;
        // Entries that do not parse or have no name are left out of the failures; the cause still
        // becomes lastError.
        if (TransferEntry::Parse(line, numbers, entry) && !entry.name.isEmpty())
            functions_.failures.append({LocalName::Printable(prefix + entry.name), cause});
    }
    functions_.lastError = cause;
}

QString TransferRun::SessionCause() const
{
    const QString error = connection_.LastError();
    return error.isEmpty() ? u"The connection to the server was lost"_s : error;
}

QString TransferRun::ServerReply() const
{
    // At most 300 characters, newlines turned to spaces, so the reply fits in one line.
    QString reply = connection_.LastReply().left(300);
    reply.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return LocalName::Printable(reply);
}

void TransferRun::LogBreak(const char *what, const QString &name) const
{
    // The reply is cut to 2048 characters before it is made printable.
    qCDebug(lcTransfer, "%s %s: %s (server: %s)", what, Shown(name).constData(),
            Shown(functions_.lastError).constData(),
            Shown(connection_.LastReply().left(2048)).constData());
}

QByteArray TransferRun::Shown(const QString &text)
{
    return ByteText::Bytes(LocalName::Printable(text));
}
