#include "settings/CCommonFunctions.h"

bool CCommonFunctions::WalkRemoteTree(FtpSession &, QStringList &, QStringList &,
                                      const std::atomic<int> &)
{
    return false;
}

bool CCommonFunctions::FetchRemoteListing(const QString &, unsigned, const QString &,
                                          const QString &, const QString &, QStringList &,
                                          const std::atomic<int> &)
{
    return false;
}
