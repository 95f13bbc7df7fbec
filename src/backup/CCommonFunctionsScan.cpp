// The local scan of a backup planning.
#include "settings/CCommonFunctions.h"

#include "backup/BackupPlanner.h"
#include "backup/ListWriter.h"
#include "backup/SkippedName.h"
#include "backup/LocalTreeWalker.h"
#include "backup/StatusTable.h"
#include "settings/ByteText.h"

#include <climits>

// Walks folder and hands every visited file to BackupPlanner::PlanFile with both writers and the
// status table, while each path holding a line break is added to skipped. Returns the number of
// files visited.
int CCommonFunctions::ScanLocalTree(const QString &folder, ListWriter &planFile,
                                    ListWriter &statusFile, StatusTable &status, int onlyNewChanged,
                                    QList<SkippedName> &skipped)
{
    const std::int64_t count = LocalTreeWalker::Walk(
        folder,
        [&](const QByteArray &path, std::int64_t size, std::int64_t time) {
            BackupPlanner::PlanFile(ByteText::Text(path), size, time, planFile, statusFile, status,
                                    onlyNewChanged);
        },
        [&](const QByteArray &path) {
            skipped.append({ByteText::Text(path), BackupPlanner::LineBreakReason()});
        });
    // When both writers failed, only the plan file's error is kept; when neither failed, lastError
    // is left as it was.
    if (planFile.Failed() || statusFile.Failed())
        lastError = planFile.Failed() ? planFile.ErrorText() : statusFile.ErrorText();
    // The 64-bit count is capped at INT_MAX so it fits the int return.
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}
