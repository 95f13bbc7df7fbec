#pragma once

#include "backup/SkippedName.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

class CCommonFunctions;
class ListWriter;
class StatusTable;

// The planning of a backup run and the merge after each pass of workers,
// on the list files of one user folder:
//   backup.lst       the backup set, one local path per line;
//   backup_list.lst  the plan, one record per file still to send;
//   status_list.lst  the status, one record per file sent (or partly sent);
//   backup.log       the files that reached the server in full this run.
// Both lists are rewritten whole through a temporary file and a rename, so a
// crash or a full disk leaves the old lists or the new ones. Records: see
// BackupRecord (a path may hold ",").
class BackupPlanner
{
public:
    struct Files {
        QString backupSet; // backup.lst
        QString plan;      // backup_list.lst
        QString status;    // status_list.lst
        QString log;       // backup.log
        // The four files in userFolder.
        static Files In(const QString &userFolder);
    };

    // functions: the caller's utility object whose ScanLocalTree walks the
    // folders; the planner uses one of its own when none is given.
    explicit BackupPlanner(const Files &files, CCommonFunctions *functions = nullptr);
    ~BackupPlanner();
    BackupPlanner(const BackupPlanner &) = delete;
    BackupPlanner &operator=(const BackupPlanner &) = delete;

    // Rebuilds the plan and the status from the backup set: a file found
    // sent in full (and, with onlyNewChanged, unchanged in size and time) in
    // the old status goes to the new status, any other to the plan with
    // offset 0. Removes backup.log. Returns TOTAL_BACKUP_FILES, or -1 when the
    // set cannot be read or the lists cannot be written; then nothing has
    // changed and lastError says why. Files and folders whose names the lists
    // cannot carry are neither planned nor counted: they are in skipped.
    int PlanBackupRun(int onlyNewChanged);

    // TOTAL_BACKUP_FILES of the set without touching any list; -1 when the
    // set cannot be read.
    int CountBackupSet();

    enum MergeResult {
        Merged, // the lists were rewritten, backup.log appended to
        NoPlan, // no plan to merge: nothing changed
        Failed, // a list or the log could not be written: nothing changed
    };
    // Folds the status into the plan after a pass: a planned file whose
    // status entry has a sent count of at least its size is logged and moves
    // to the status with its current size and time; any other stays in the
    // plan, resuming at the entry's count when its size is unchanged, else
    // at 0; a planned file that is gone is dropped. Status entries no planned
    // record claimed are written back as they were.
    MergeResult MergeBackupResults();

    // Records in the plan after the last PlanBackupRun or Merged merge.
    std::int64_t planRecords = 0;
    // Files logged as complete by the last merge.
    std::int64_t completedFiles = 0;
    // What the last PlanBackupRun passed over, in the order met.
    QList<SkippedName> skipped;
    QString lastError;

    // The record of one file: a status record with the entry's sent count
    // when the table shows it unchanged, else a plan record with offset 0.
    // Why a name with a line break is skipped, for the user.
    static QString LineBreakReason();

    static void PlanFile(const QString &path, std::int64_t size, std::int64_t time,
                         ListWriter &planFile, ListWriter &statusFile, const StatusTable &status,
                         int onlyNewChanged);

private:
    Files files_;
    std::unique_ptr<CCommonFunctions> own_;
    CCommonFunctions *functions_;
};
