#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Writes list records ("\n" after each, one byte per character) in large
// batches.
//
// Append: every flush opens the file for appending, writes the batch and
// closes it, so the file ends up as appending line by line would leave it.
// A batch that cannot be written whole is cut off again (the file keeps what
// it had) and stays in the buffer; the writer is then failed.
//
// Replace: the records go to a temporary file beside the target; Commit()
// renames it into place, so a crash or a full disk leaves the old list or the
// new one, never a torn one. A list that got no record is removed on Commit()
// (an empty list is an absent file). Without Commit() the target is untouched.
class ListWriter
{
public:
    enum Mode { Append, Replace };

    explicit ListWriter(const QString &path, Mode mode = Append, qsizetype batchBytes = 1 << 20);
    // Append: flushes what is left. Replace: discards an uncommitted file.
    ~ListWriter();
    ListWriter(const ListWriter &) = delete;
    ListWriter &operator=(const ListWriter &) = delete;

    // Adds one record. False once the writer has failed (nothing more is
    // written then, and the error stays).
    bool Add(const QString &line);
    // Append: writes the batch. Replace: writes, syncs and closes the
    // temporary file (the last step before Commit() that can fail).
    bool Flush();
    // Replace: Flush(), then renames the temporary file over the target (or
    // removes the target when no record came). Append: Flush().
    bool Commit();
    // Drops what was not written yet; Replace: also the temporary file, so
    // the target stays as it was. Nothing more is written afterwards.
    void Discard();

    const QString &Path() const { return path_; }
    std::int64_t Count() const { return count_; }
    bool Failed() const { return failed_; }
    // Why the writer failed, for the user.
    const QString &ErrorText() const { return error_; }

private:
    bool WriteBatch();
    bool Fail(const QString &what, int err);

    QString path_;
    Mode mode_;
    qsizetype batchBytes_;
    QByteArray buffer_;
    std::int64_t count_ = 0;
    bool failed_ = false;
    bool finished_ = false;
    bool committed_ = false;
    int tempFd_ = -1;
    QString tempPath_;
    QString error_;
};
