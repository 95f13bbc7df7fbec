#pragma once

#include <QString>

#include <cstdint>

// After a restore pass: folds the restore status list (what the workers got)
// into the restore list (what is left to do). Complete files leave the list
// and go to restore.log and the status list; the others stay with the bytes
// received so far. Both lists are replaced whole (temporary file and rename),
// so a crash leaves the old or the new content of each.
class RestoreMerge
{
public:
    enum Outcome {
        FirstPass, // a new restore: restore.log deleted, nothing merged
        Merged,
        NotMerged, // the restore list could not be read or a list not written
    };

    struct Result {
        Outcome outcome = NotMerged;
        std::int64_t remaining = 0; // lines left in the restore list
        std::int64_t completed = 0; // files found complete by this merge
    };

    static Result Merge(const QString &restoreListPath, const QString &statusListPath,
                        const QString &restoreLogPath, QString &error);
    // The same with the three files in the user folder.
    static Result MergeInUserFolder(const QString &userFolder, QString &error);
};
