#include "settings/CCommonFunctions.h"

int CCommonFunctions::WriteRegistryStrings(const QString &, const QStringList &, const QStringList &)
{
    return 0;
}

int CCommonFunctions::ReadRegistryStrings(const QString &, const QStringList &, QStringList &)
{
    return 0;
}

int CCommonFunctions::ReadSystemRegistryStrings(const QStringList &, QStringList &)
{
    return 0;
}
