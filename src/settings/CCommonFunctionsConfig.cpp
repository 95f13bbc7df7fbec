#include "settings/CCommonFunctions.h"

int CCommonFunctions::ReadConfigValues(const QStringList &, QStringList &, const QString &)
{
    return 0;
}

int CCommonFunctions::WriteConfigValues(const QStringList &, const QStringList &, const QString &)
{
    return 0;
}
