/*
 * Runs the FTP side of CCommonFunctions: a login test on a session of its own, raw command and
 * reply helpers, and batch uploads and downloads handed to UploadBatch and DownloadBatch.
 * DownloadFile opens the local folder once and passes its descriptor down, so the batch reaches
 * its files below that descriptor. Failures and lastError are left on the CCommonFunctions object
 * for the caller to read.
 */
#include "settings/CCommonFunctions.h"

#include "settings/LocalFile.h"
#include "transfer/DownloadBatch.h"
#include "transfer/FtpSession.h"
#include "transfer/UploadBatch.h"

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

int CCommonFunctions::TestFtpLogin(const QString &host, unsigned port, const QString &user,
                                   const QString &password)
{
    FtpSession session;
    // A timeout of 0 or below falls back to 60 s; 30 becomes 30000 ms.
    session.SetTimeout(timeoutSeconds > 0 ? timeoutSeconds * 1000 : 60000);
    session.SetSecurity(static_cast<FtpSecurity>(ftpSecurity), tlsFingerprint);
    if (!session.Connect(host, port, user, password)) {
        lastError = session.LastError();
        return 0;
    }
    session.Quit();
    lastError.clear();
    return 1;
}

int CCommonFunctions::SendFtpCommand(FtpSession &connection, const QString &command)
{
    return connection.Command(command);
}

int CCommonFunctions::ReadFtpReply(FtpSession &connection, QString &text)
{
    // Code 0: the last command got no usable reply, whatever text is left.
    if (connection.LastCode() == 0)
        return 0;
    const QString reply = connection.LastReply();
    if (reply.isEmpty())
        return 0;
    // The reply is appended, capped at 4096 characters, to whatever the caller already holds in
    // text.
    text += reply.left(4096);
    int code = 0;
    // The code is read from the leading decimal digits, at most nine so int cannot overflow: "226
    // Transfer complete" gives 226, and a reply that starts with a letter gives 0.
    for (qsizetype i = 0; i < reply.size() && i < 9; ++i) {
        const char16_t c = reply[i].unicode();
        if (c < u'0' || c > u'9')
            break;
        code = code * 10 + (c - u'0');
    }
    return code;
}

int CCommonFunctions::UploadFile(FtpSession &connection, const QString &remoteFolder,
                                 const QString &localFolder, const QStringList &batch,
                                 QStringList &results, int encrypt, WinAESwithHMAC &cipher,
                                 const std::atomic<int> &stopFlag,
                                 std::atomic<std::uint64_t> &byteCounter)
{
    UploadBatch upload(*this, connection, encrypt != 0, cipher, stopFlag, byteCounter);
    return upload.Run(remoteFolder, localFolder, batch, results);
}

int CCommonFunctions::DownloadFile(FtpSession &connection, const QString &remoteFolder,
                                   const QString &localFolder, const QStringList &batch,
                                   QStringList &statusLines, int decrypt, WinAESwithHMAC &cipher,
                                   const std::atomic<int> &stopFlag,
                                   std::atomic<std::uint64_t> &byteCounter)
{
    lastError.clear();
    failures.clear();
    // A stop requested before the start moves nothing and scores 0.
    if (stopFlag.load(std::memory_order_relaxed) != 0)
        return 0;
    // The folder the caller named is taken as it is, links and all; what
    // lies below it is reached from its descriptor.
    int folder = -1;
    if (CreateFolderPath(localFolder))
        folder = ::open(LocalFile::Native(localFolder).constData(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without the folder, every entry fails with the same cause and the run scores 1. section(',',
    // 0, -3) drops the last two comma fields of a line, so a name that holds commas keeps them.
    if (folder < 0) {
        const QString cause = u"Cannot create the folder "_s + localFolder;
        for (const QString &line : batch)
            failures.append({remoteFolder + line.section(u',', 0, -3), cause});
        lastError = cause;
        return 1;
    }
    const int score = DownloadFileAt(connection, remoteFolder, folder, localFolder, batch,
                                     statusLines, decrypt, cipher, stopFlag, byteCounter);
    ::close(folder);
    return score;
}

int CCommonFunctions::DownloadFileAt(FtpSession &connection, const QString &remoteFolder,
                                     int folder, const QString &localFolder,
                                     const QStringList &batch, QStringList &statusLines,
                                     int decrypt, WinAESwithHMAC &cipher,
                                     const std::atomic<int> &stopFlag,
                                     std::atomic<std::uint64_t> &byteCounter)
{
    DownloadBatch download(*this, connection, decrypt != 0, cipher, stopFlag, byteCounter);
    return download.Run(remoteFolder, folder, localFolder, batch, statusLines);
}
