// The settings file "config" as a user or another program may have left it.
// Reading takes the NAME=value lines, the last of a name winning; a rewrite
// keeps one line per name in the place of its first, with the value read,
// drops every other line, and is stable: reading the rewrite gives the same
// values, and rewriting it again changes nothing.
#include "FuzzSupport.h"

#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"

#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace {

const QStringList &Names()
{
    static const QStringList names{u"BACKUP_FOLDER"_s,
                                   u"RESTORE_FOLDER"_s,
                                   u"BACKUP_ONLY_NEW_CHANGED"_s,
                                   u"BACKUP_ADD_TIMESTAMP"_s,
                                   u"BACKUP_COMPRESS"_s,
                                   u"RESTORE_ORIGINAL"_s,
                                   u"START_DATE_TIME"_s,
                                   u"BACKUP_FREQUENCY"_s,
                                   u"LAST_BACKUP"_s,
                                   u"LAST_RESTORE"_s,
                                   u"BACKUP_ENCRYPT"_s,
                                   u"THREADS_NO"_s,
                                   u"TOTAL_BACKUP_FILES"_s,
                                   u"A"_s,
                                   u""_s};
    return names;
}

// The lines a rewrite keeps, as it writes them: trimmed lines that split at
// "=" into exactly two fields, where a "=" at the very end is a trailing
// delimiter that adds no field ("A=B=" reads as A=B, "A==" as A with an
// empty value); a name once, where it first stood, with its last value.
QByteArray KeptLines(const QByteArray &content)
{
    QList<QByteArray> names;
    QList<QByteArray> values;
    for (const QByteArray &raw : FuzzSupport::Lines(content)) {
        const QByteArray line = FuzzSupport::Trimmed(raw);
        if (line.isEmpty())
            continue;
        QList<QByteArray> fields = line.split('=');
        if (fields.last().isEmpty())
            fields.removeLast();
        if (fields.size() != 2)
            continue;
        const qsizetype at = names.indexOf(fields[0]);
        if (at >= 0) {
            values[at] = fields[1];
        } else {
            names << fields[0];
            values << fields[1];
        }
    }
    QByteArray kept;
    for (qsizetype i = 0; i < names.size(); ++i)
        kept += names[i] + '=' + values[i] + '\n';
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const FuzzSupport::ScratchFile file("config");
    file.Write(data, size);
    const QByteArray content = file.Read();

    CCommonFunctions cf;
    QStringList values(Names().size());
    FUZZ_CHECK(cf.ReadConfigValues(Names(), values, file.Path()) == 1);

    // A rewrite that changes no value: the pairs come back as they were.
    FUZZ_CHECK(cf.WriteConfigValues({}, {}, file.Path()) == 1);
    const QByteArray kept = file.Read();
    FUZZ_CHECK(kept == KeptLines(content));

    // The same values, but for blanks that ended a value before a trailing
    // "=" ("X=v  ="): the rewritten line ends in them and is trimmed.
    QStringList again(Names().size());
    FUZZ_CHECK(cf.ReadConfigValues(Names(), again, file.Path()) == 1);
    for (qsizetype i = 0; i < values.size(); ++i) {
        QString value = values[i];
        while (!value.isEmpty() && value.back().unicode() < 0x80
               && FuzzSupport::IsBlank(static_cast<char>(value.back().unicode())))
            value.chop(1);
        FUZZ_CHECK(again[i] == value);
        values[i] = value;
    }

    // Saving every value read, as the program does at exit: the values
    // survive, and a second save is byte for byte the first.
    QStringList names;
    QStringList saved;
    for (qsizetype i = 0; i < Names().size(); ++i) {
        if (!values[i].isEmpty()) {
            names << Names()[i];
            saved << values[i];
        }
    }
    FUZZ_CHECK(cf.WriteConfigValues(names, saved, file.Path()) == 1);
    const QByteArray once = file.Read();
    FUZZ_CHECK(cf.WriteConfigValues(names, saved, file.Path()) == 1);
    FUZZ_CHECK(file.Read() == once);
    QStringList reread(Names().size());
    FUZZ_CHECK(cf.ReadConfigValues(Names(), reread, file.Path()) == 1);
    FUZZ_CHECK(reread == values);
    return 0;
}
