// Where a restore writes the files of a remote folder from the listing: the
// folder's name comes from the server, so a mapped place must lie below the
// chosen base, one plain name per folder, whatever the server sent.
//
// Input: byte 0 picks the setting (original place, a restore folder given
// absolute or relative, none); the rest is the remote folder.
#include "FuzzSupport.h"

#include "restore/RestoreTarget.h"
#include "settings/ByteText.h"

using namespace Qt::Literals::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QString remote = ByteText::Text(reinterpret_cast<const char *>(data + 1),
                                          static_cast<qsizetype>(size - 1));
    const int mode = data[0] % 4;
    const bool original = mode == 0;
    const QString restoreFolder = mode == 1   ? u"/srv/restored//"_s
                                  : mode == 2 ? u"restored"_s
                                              : QString();
    RestoreTarget target;
    QString error;
    if (!RestoreTarget::Map(remote, original, restoreFolder, u"/home/ann/.local/Larkvault"_s,
                            target, error)) {
        FUZZ_CHECK(!error.isEmpty());
        for (const QChar c : error)
            FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F);
        return 0;
    }

    const QString expectedBase = mode == 0   ? u"/"_s
                                 : mode == 1 ? u"/srv/restored"_s
                                 : mode == 2 ? u"/home/ann/.local/Larkvault/restored"_s
                                             : u"."_s;
    FUZZ_CHECK(target.base == expectedBase);
    for (const QString &component : target.components) {
        FUZZ_CHECK(!component.isEmpty() && component != u"."_s && component != u".."_s);
        for (const QChar c : component)
            FUZZ_CHECK(c != u'/' && c.unicode() >= 0x20 && c.unicode() != 0x7F);
        // Every name is one the server sent as a folder of this path.
        FUZZ_CHECK(remote.contains(u'\\' + component));
    }
    const QString joined = target.components.join(u'/');
    if (mode == 3) {
        FUZZ_CHECK(target.localFolder == (joined.isEmpty() ? u"./"_s : joined + u'/'));
    } else {
        const QString base = target.base.endsWith(u'/') ? target.base : target.base + u'/';
        FUZZ_CHECK(target.localFolder == base + (joined.isEmpty() ? joined : joined + u'/'));
    }
    if (original)
        FUZZ_CHECK(remote.contains(u"\\Drive_Root"_s));
    return 0;
}
