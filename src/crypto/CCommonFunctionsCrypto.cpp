#include "settings/CCommonFunctions.h"

int CCommonFunctions::EncryptFile(WinAESwithHMAC &, const QString &, const QString &)
{
    return 0;
}

int CCommonFunctions::DecryptFile(WinAESwithHMAC &, const QString &, const QString &)
{
    return 0;
}
