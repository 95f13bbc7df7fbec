#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The worker cuts its slice into batches: consecutive records whose files lie
// in the same local folder (exact comparison) go to the upload together. A
// folder whose records are not consecutive is sent in several batches.
class BackupBatches
{
public:
    // The folder of a path: up to and including its last "/" (empty when it
    // has none).
    static QString FolderOf(const QString &path);
    // True when a record in folder must start a new batch after the batch of
    // currentFolder (an empty currentFolder starts the first batch).
    static bool StartsNewBatch(const QString &currentFolder, const QString &folder);

    struct Batch {
        qsizetype first; // index of the first path of the batch
        qsizetype count;
        bool operator==(const Batch &) const = default;
    };
    // The batches of a run of record paths, in order.
    static QList<Batch> Group(const QStringList &paths);
};
