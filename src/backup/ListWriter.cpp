/*
 * Buffers records and writes them in batches, either appended straight to the list or written to a
 * temporary file that Commit renames over it. Add fills the buffer and calls WriteBatch once the
 * buffer reaches batchBytes_. Flush writes the rest and, in Replace mode, also syncs and closes
 * the temporary file; Commit then replaces or removes the target. Once failed_ is set, every later
 * call returns false and the first error stays.
 */
#include "backup/ListWriter.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

ListWriter::ListWriter(const QString &path, Mode mode, qsizetype batchBytes)
    : path_(path), mode_(mode), batchBytes_(batchBytes > 0 ? batchBytes : 1)
{ }

ListWriter::~ListWriter()
{
    // After Commit the temporary file is already renamed and closed, so Discard here only clears
    // the buffer.
    if (mode_ == Append)
        Flush();
    else
        Discard();
}

bool ListWriter::Fail(const QString &what, int err)
{
    failed_ = true;
    error_ = what + path_ + u": "_s + ByteText::Text(QByteArray(std::strerror(err)));
    return false;
}

bool ListWriter::Add(const QString &line)
{
    if (failed_ || finished_)
        return false;
    buffer_ += ByteText::Bytes(line);
    buffer_ += '\n';
    ++count_;
    if (buffer_.size() >= batchBytes_)
        return WriteBatch();
    return true;
}

bool ListWriter::WriteBatch()
{
    if (failed_)
        return false;
    if (buffer_.isEmpty())
        return true;
    int err = 0;
    if (mode_ == Append) {
        LocalFile file;
        if (!file.Open(path_, LocalFile::ForWrite | LocalFile::Create | LocalFile::Append)) {
            failed_ = true;
            error_ = u"Could not open "_s + path_ + u": "_s + file.ErrorText();
            return false;
        }
        // The size before the write lets a partial write be cut back; a negative size skips the
        // cut.
        const std::int64_t before = file.Size();
        if (!LocalFile::WriteAll(file.Handle(), buffer_.constData(), buffer_.size(), err)) {
            // No half record may stay behind: the file keeps what it had.
            if (before >= 0) {
                const int rc = ::ftruncate(file.Handle(), static_cast<off_t>(before));
                (void)rc;
            }
            return Fail(u"Could not write to "_s, err);
        }
        buffer_.clear();
        return true;
    }
    // The temporary file is created only with the first non-empty batch, so a list that got no
    // record has none, and Commit removes the target.
    if (tempFd_ < 0) {
        tempPath_ = LocalFile::TempBeside(path_, 0644, tempFd_);
        if (tempFd_ < 0)
            return Fail(u"Could not create a new "_s, errno);
    }
    if (!LocalFile::WriteAll(tempFd_, buffer_.constData(), buffer_.size(), err))
        return Fail(u"Could not write to "_s, err);
    buffer_.clear();
    return true;
}

bool ListWriter::Flush()
{
    if (failed_)
        return false;
    if (mode_ == Append)
        return WriteBatch();
    if (finished_)
        return true;
    if (!WriteBatch())
        return false;
    if (tempFd_ >= 0) {
        if (::fsync(tempFd_) != 0)
            return Fail(u"Could not write to "_s, errno);
        // tempFd_ is cleared before close, so a failing close is not closed again by Discard.
        const int fd = tempFd_;
        tempFd_ = -1;
        if (::close(fd) != 0)
            return Fail(u"Could not write to "_s, errno);
    }
    finished_ = true;
    return true;
}

bool ListWriter::Commit()
{
    if (!Flush())
        return false;
    if (mode_ == Append || committed_)
        return true;
    // An empty tempPath_ here means no record was ever written.
    if (tempPath_.isEmpty()) {
        if (!LocalFile::Remove(path_) && errno != ENOENT)
            return Fail(u"Could not remove "_s, errno);
    } else if (!LocalFile::Replace(tempPath_, path_)) {
        tempPath_.clear();
        return Fail(u"Could not replace "_s, errno);
    }
    tempPath_.clear();
    committed_ = true;
    return true;
}

void ListWriter::Discard()
{
    if (tempFd_ >= 0) {
        ::close(tempFd_);
        tempFd_ = -1;
    }
    if (!tempPath_.isEmpty()) {
        LocalFile::Remove(tempPath_);
        tempPath_.clear();
    }
    buffer_.clear();
    // finished_ makes later Add calls return false and Flush return true without writing.
    finished_ = true;
}
