/*
 * Builds a ZIP archive through libzip, with each file fed by a callback source so that no file
 * data is read until zip_close(). AddFile() checks a file with stat() and a trial open, then
 * records its size and time in an Entry. It registers a source whose userdata is that Entry's
 * address, which is why entries_ holds unique_ptrs: the address stays fixed when the vector grows.
 * Close() repeats zip_close(), deleting the entries whose read failed, until the write succeeds or
 * no failed entry remains to drop. IsArchived() gives a true answer only after a successful close.
 */
#include "backup/ZipWriter.h"

#include "backup/RemoteLayout.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

// left counts the bytes still to deliver since the last open. error is what ZIP_SOURCE_ERROR hands
// back to libzip. Copying is deleted because libzip keeps this object's address.
struct ZipWriter::Entry {
    QString path;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    zip_int64_t index = -1; // in the archive; -1 when left out
    LocalFile file;
    std::int64_t left = 0;
    bool failed = false;
    QString reason;
    zip_error_t error{};

    // The error is initialised with the entry and finalised with it, because the callback may set
    // it for any command.
    Entry() { zip_error_init(&error); }
    ~Entry() { zip_error_fini(&error); }
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;
};

namespace {

// Turns the C library's message for an errno value into a QString through ByteText.
QString ErrnoText(int err)
{
    return ByteText::Text(QByteArray(std::strerror(err)));
}

// Feeds libzip one local file through our descriptors (the path's bytes reach
// the OS unchanged). The file is opened only while libzip reads it, so a big
// archive holds one descriptor at a time. The first size bytes seen at
// AddFile() are what is stored, even when the file grows meanwhile.
zip_int64_t ReadEntry(void *userdata, void *data, zip_uint64_t length, zip_source_cmd_t cmd)
{
    auto *e = static_cast<ZipWriter::Entry *>(userdata);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        if (!e->file.Open(e->path, LocalFile::ForRead)) {
            e->failed = true;
            e->reason = e->file.ErrorText();
            zip_error_set(&e->error, ZIP_ER_OPEN, 0);
            return -1;
        }
        // Each open resets the count, so a reopen reads from the start again and stops after the
        // size recorded by AddFile().
        e->left = e->size;
        return 0;
    case ZIP_SOURCE_READ: {
        // Asks for the smaller of libzip's buffer and the bytes left. With size 10000 and a buffer
        // of 8192, the reads give 8192, then 1808, then 0, and 0 ends the data.
        const std::int64_t want = static_cast<std::int64_t>(
            std::min<zip_uint64_t>(length, static_cast<zip_uint64_t>(e->left)));
        const std::int64_t got = e->file.Read(static_cast<char *>(data), want);
        // failed and reason are what Close() later reads to leave this entry out and report it.
        if (got < 0) {
            e->failed = true;
            e->reason = e->file.ErrorText();
            zip_error_set(&e->error, ZIP_ER_READ, 0);
            return -1;
        }
        e->left -= got;
        return got;
    }
    case ZIP_SOURCE_CLOSE:
        e->file.Close();
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        // Size and time come from the stat() done in AddFile(), not from the file as it is now.
        st->size = static_cast<zip_uint64_t>(e->size);
        st->mtime = static_cast<time_t>(e->mtime);
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&e->error, data, length);
    // FREE also closes the file, so a source freed while its file is open leaves no descriptor
    // behind.
    case ZIP_SOURCE_FREE:
        e->file.Close();
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The bitmap tells libzip which commands this source answers; -1 ends the list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    // Every other command, such as seeking, is refused with an error.
    default:
        zip_error_set(&e->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

ZipWriter::ZipWriter() = default;

ZipWriter::~ZipWriter()
{
    Discard();
}

bool ZipWriter::Create(const QString &path)
{
    // Discarding first frees any unclosed archive together with its sources. Those sources point
    // into entries_, so this must happen before entries_.clear() destroys the entries.
    Discard();
    entries_.clear();
    byName_.clear();
    fileErrors_.clear();
    error_.clear();
    int code = 0;
    archive_ = zip_open(LocalFile::Native(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive_) {
        zip_error_t err;
        // zip_open() reports failure only as an int code, so it is wrapped in a zip_error_t to get
        // its text.
        zip_error_init_with_code(&err, code);
        error_ = u"Could not create "_s + path + u": "_s
                 + ByteText::Text(QByteArray(zip_error_strerror(&err)));
        zip_error_fini(&err);
        return false;
    }
    return true;
}

qsizetype ZipWriter::AddFile(const QString &path)
{
    if (!archive_)
        return -1;
    // Duplicates are judged by the entry name's bytes. A second add of the same name returns the
    // first id, with no new stat() and no new error.
    const QByteArray name = ByteText::Bytes(RemoteLayout::EntryName(path));
    if (const auto it = byName_.constFind(name); it != byName_.constEnd())
        return it.value();

    auto entry = std::make_unique<Entry>();
    entry->path = path;
    // Nothing is registered with libzip before the source is made, so a refusal simply drops the
    // unique_ptr and its entry.
    const auto refuse = [&](const QString &reason) -> qsizetype {
        fileErrors_.append(path + u": "_s + reason);
        return -1;
    };
    struct stat st = {};
    if (::stat(LocalFile::Native(path).constData(), &st) != 0)
        return refuse(ErrnoText(errno));
    // Only regular files are accepted; directories, fifos and devices are refused.
    if (!S_ISREG(st.st_mode))
        return refuse(u"not a file"_s);
    // The trial open proves the file can be read now. Closing it at once keeps a single descriptor
    // open at a time.
    if (!entry->file.Open(path, LocalFile::ForRead))
        return refuse(entry->file.ErrorText());
    entry->file.Close();
    entry->size = static_cast<std::int64_t>(st.st_size);
    entry->mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);

    // The source holds the raw entry pointer. The entry moves into entries_ only after
    // zip_file_add() succeeds.
    zip_source_t *source = zip_source_function(archive_, ReadEntry, entry.get());
    if (!source)
        return refuse(ByteText::Text(QByteArray(zip_strerror(archive_))));
    const zip_int64_t index = zip_file_add(archive_, name.constData(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        // When zip_file_add() fails, the source still belongs to this code and is freed here; the
        // entry then dies with its unique_ptr.
        zip_source_free(source);
        return refuse(ByteText::Text(QByteArray(zip_strerror(archive_))));
    }
    entry->index = index;
    // Ids are positions in entries_, so they run 0, 1, 2 in the order of successful adds; refused
    // files take no id.
    const qsizetype id = static_cast<qsizetype>(entries_.size());
    entries_.push_back(std::move(entry));
    byName_.insert(name, id);
    return id;
}

bool ZipWriter::Close()
{
    if (!archive_)
        return false;
    // Each round either writes the archive, drops at least one failed entry and tries again, or
    // gives up, so the loop ends. For example, with three files where the second vanished, the
    // first close fails, the second file is deleted, and the next close writes the other two.
    for (;;) {
        if (zip_close(archive_) == 0) {
            archive_ = nullptr;
            return true;
        }
        // A file that failed while being read is left out and the archive
        // written again without it; any other failure ends the archive.
        bool leftOut = false;
        for (const auto &e : entries_) {
            if (e->failed && e->index >= 0) {
                zip_delete(archive_, static_cast<zip_uint64_t>(e->index));
                // Setting index to -1 marks the entry as left out for IsArchived() and keeps it
                // from being deleted in a later round.
                e->index = -1;
                fileErrors_.append(e->path + u": "_s + e->reason);
                leftOut = true;
            }
        }
        if (!leftOut) {
            error_ = u"Could not write the archive: "_s
                     + ByteText::Text(QByteArray(zip_strerror(archive_)));
            // The archive is dropped unwritten, so any file already at the path stays as it was.
            Discard();
            return false;
        }
    }
}

void ZipWriter::Discard()
{
    if (archive_) {
        zip_discard(archive_);
        archive_ = nullptr;
    }
}

bool ZipWriter::IsArchived(qsizetype id) const
{
    // After a failed Close() archive_ is also null, but error_ is set, so nothing counts as
    // archived. Before Close() archive_ is set, so the answer is false as well.
    return !archive_ && id >= 0 && id < static_cast<qsizetype>(entries_.size())
           && entries_[static_cast<size_t>(id)]->index >= 0 && error_.isEmpty();
}

qsizetype ZipWriter::ArchivedCount() const
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < static_cast<qsizetype>(entries_.size()); ++i)
        n += IsArchived(i) ? 1 : 0;
    return n;
}
