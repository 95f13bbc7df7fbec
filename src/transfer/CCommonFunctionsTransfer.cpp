#include "settings/CCommonFunctions.h"

#include "transfer/FtpSession.h"

int CCommonFunctions::TestFtpLogin(const QString &host, unsigned port, const QString &user,
                                   const QString &password)
{
    FtpSession session;
    session.SetTimeout(timeoutSeconds * 1000);
    if (!session.Connect(host, port, user, password)) {
        lastError = session.LastError();
        return 0;
    }
    session.Quit();
    lastError.clear();
    return 1;
}

int CCommonFunctions::UploadFile(FtpSession &, const QString &, const QString &,
                                 const QStringList &, QStringList &, int, WinAESwithHMAC &,
                                 const std::atomic<int> &, std::atomic<std::uint64_t> &)
{
    return 1;
}

int CCommonFunctions::DownloadFile(FtpSession &, const QString &, const QString &,
                                   const QStringList &, QStringList &, int, WinAESwithHMAC &,
                                   const std::atomic<int> &, std::atomic<std::uint64_t> &)
{
    return 1;
}
