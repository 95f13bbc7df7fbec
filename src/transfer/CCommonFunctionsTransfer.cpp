#include "settings/CCommonFunctions.h"

int CCommonFunctions::TestFtpLogin(const QString &, unsigned, const QString &, const QString &)
{
    return 0;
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
