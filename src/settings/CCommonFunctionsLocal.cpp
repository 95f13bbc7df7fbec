#include "settings/CCommonFunctions.h"

void CCommonFunctions::ListFolderFiles(QStringList &, QStringList &, const QString &) {}
void CCommonFunctions::PurgeFolderFiles(const QString &, int) {}
void CCommonFunctions::MoveFolderFiles(const QString &, const QString &) {}

bool CCommonFunctions::CreateFolderPath(const QString &)
{
    return false;
}

int CCommonFunctions::CountLocalFiles(const QString &)
{
    return 0;
}

bool CCommonFunctions::QueryFileSize(const QString &, std::uint64_t &size)
{
    size = 0;
    return false;
}
