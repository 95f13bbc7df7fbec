/*
 * Works out the local folder of each record path and splits a run of paths into batches of
 * consecutive paths that share a folder. A new batch starts at every change of folder, so a folder
 * that comes back later starts a batch of its own.
 */
#include "backup/BackupBatches.h"

QString BackupBatches::FolderOf(const QString &path)
{
    // When there is no "/" the index is -1, so left(0) gives an empty folder; "/a/b.txt" gives
    // "/a/".
    return path.left(path.lastIndexOf(u'/') + 1);
}

bool BackupBatches::StartsNewBatch(const QString &currentFolder, const QString &folder)
{
    return !currentFolder.isEmpty() && currentFolder != folder;
}

QList<BackupBatches::Batch> BackupBatches::Group(const QStringList &paths)
{
    QList<Batch> batches;
    QString current;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString folder = FolderOf(paths[i]);
        // The isEmpty test opens the first batch even when the first folder is empty and so equals
        // the empty current. Example: "/a/x", "/a/y", "/b/z", "/a/w" give {0,2}, {2,1}, {3,1}.
        if (batches.isEmpty() || current != folder) {
            batches.append({i, 0});
            current = folder;
        }
        ++batches.last().count;
    }
    return batches;
}
