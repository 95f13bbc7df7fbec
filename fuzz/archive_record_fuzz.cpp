// backup_archive.lst as a crash or another program may have left it. The
// name that comes out is sent as the archive's name on the server and its
// local file is removed, so it must be a name the worker itself makes; a
// record that loads is saved and loaded again unchanged.
#include "FuzzSupport.h"

#include "backup/ArchiveFingerprint.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid());
    const QString user = ByteText::Text(folder.path().toLocal8Bit());
    LocalFile file;
    FUZZ_CHECK(file.Open(ArchiveFingerprint::RecordPath(user),
                         LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate, 0600));
    FUZZ_CHECK(file.WriteAll(reinterpret_cast<const char *>(data), static_cast<qint64>(size)));
    file.Close();

    const ArchiveFingerprint::Pending pending = ArchiveFingerprint::Load(user);
    if (!pending.IsSet()) {
        FUZZ_CHECK(pending.digest.isEmpty());
        return 0;
    }
    const QByteArray name = ByteText::Bytes(pending.name);
    FUZZ_CHECK(name.size() == pending.name.size());
    static const QRegularExpression archive(u"^backup[0-9]*(-([2-9]|[1-9][0-9]+))?\\.zip$"_s);
    FUZZ_CHECK(archive.match(pending.name).hasMatch());
    FUZZ_CHECK(pending.digest.size() == 64);
    for (const char c : pending.digest)
        FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));

    FUZZ_CHECK(ArchiveFingerprint::Save(user, pending));
    const ArchiveFingerprint::Pending again = ArchiveFingerprint::Load(user);
    FUZZ_CHECK(again.name == pending.name && again.digest == pending.digest);
    return 0;
}
