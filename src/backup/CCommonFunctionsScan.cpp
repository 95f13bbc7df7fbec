#include "settings/CCommonFunctions.h"

int CCommonFunctions::ScanLocalTree(const QString &, ListWriter &, ListWriter &, StatusTable &, int)
{
    return 0;
}
