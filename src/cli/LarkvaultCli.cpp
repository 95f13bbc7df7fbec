#include "cli/LarkvaultCli.h"

#include "backup/BackupSetEditor.h"
#include "cli/CliArguments.h"
#include "cli/CliConsole.h"
#include "logs/RunLog.h"
#include "settings/ByteText.h"
#include "settings/UserPaths.h"

#include <climits>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct CommandHelp {
    const char *name;
    const char *usage;
    const char *text;
};

const CommandHelp commands[] = {
    {"set", "larkvault set add|remove|list|clear [PATH...]",
     "Edits the backup set: the files and folders every backup plans from.\n"
     "Paths are stored absolute; a path inside a folder of the set is not added."},
    {"log", "larkvault log backup|restore",
     "Shows the log of the last backup or restore: its date and the files it completed."},
};

QString Absolute(const QString &path)
{
    if (path.startsWith(u'/'))
        return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return ByteText::Text(QByteArray(cwd)) + u'/' + path;
}

} // namespace

int LarkvaultCli::Run(int argc, char **argv)
{
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words.append(ByteText::Text(QByteArray(argv[i])));
    if (words.isEmpty() || words[0] == u"--help"_s || words[0] == u"help"_s)
        return Help(words.size() > 1 ? words[1] : QString());
    const QString command = words.takeFirst();
    if (words.contains(u"--help"_s))
        return Help(command);
    if (command == u"set"_s)
        return CmdSet(words);
    if (command == u"log"_s)
        return CmdLog(words);
    CliConsole::Message(u"larkvault: unknown command "_s + command
                        + u" (see larkvault --help)"_s);
    return Usage;
}

int LarkvaultCli::Help(const QString &command)
{
    for (const CommandHelp &c : commands) {
        if (command == QLatin1String(c.name)) {
            CliConsole::Message(u"usage: "_s + QLatin1String(c.usage) + u"\n\n"_s
                                + QLatin1String(c.text));
            return Done;
        }
    }
    QString text = u"usage: larkvault COMMAND [OPTIONS]\n\ncommands:\n"_s;
    for (const CommandHelp &c : commands)
        text += u"  "_s + QLatin1String(c.usage) + u'\n';
    text += u"\nlarkvault COMMAND --help tells more. Exit codes: 0 done, 1 failed, "
            "2 usage error, 3 partially complete."_s;
    CliConsole::Message(text);
    return command.isEmpty() ? Done : Usage;
}

int LarkvaultCli::CmdSet(const QStringList &words)
{
    CliArguments args;
    if (!args.Parse(words, {}, {}) || args.Positional().isEmpty()) {
        CliConsole::Message(u"usage: larkvault set add|remove|list|clear [PATH...]"_s
                            + (args.Error().isEmpty() ? QString() : u"\n"_s + args.Error()));
        return Usage;
    }
    QStringList paths = args.Positional();
    const QString action = paths.takeFirst();
    BackupSetEditor set(UserPaths::UserFolder() + u"/backup.lst"_s);
    if (action == u"list"_s) {
        for (const QString &item : set.Items())
            CliConsole::Data(item);
        return Done;
    }
    if (action == u"clear"_s) {
        if (!set.Clear()) {
            CliConsole::Message(
                u"Could not delete Backup Set (may be busy). Please try after some time."_s);
            return Failed;
        }
        CliConsole::Message(u"Entire Backup Set Cleared."_s);
        return Done;
    }
    if ((action != u"add"_s && action != u"remove"_s) || paths.isEmpty()) {
        CliConsole::Message(u"usage: larkvault set add|remove PATH..."_s);
        return Usage;
    }
    for (QString &path : paths)
        path = Absolute(path);
    QStringList changed;
    const bool ok = action == u"add"_s ? set.Add(paths, &changed) : set.Remove(paths, &changed);
    if (!ok) {
        CliConsole::Message(set.ErrorText());
        return Failed;
    }
    for (const QString &path : std::as_const(paths))
        if (!changed.contains(path))
            CliConsole::Message((action == u"add"_s ? u"already in the set: "_s
                                                   : u"not in the set: "_s) + path);
    return Done;
}

int LarkvaultCli::CmdLog(const QStringList &words)
{
    CliArguments args;
    if (!args.Parse(words, {}, {}) || args.Positional().size() != 1
        || (args.Positional()[0] != u"backup"_s && args.Positional()[0] != u"restore"_s)) {
        CliConsole::Message(u"usage: larkvault log backup|restore"_s);
        return Usage;
    }
    const QString title = args.Positional()[0] == u"backup"_s ? u"Backup Complete"_s
                                                              : u"Restore Complete"_s;
    const RunLog log = RunLog::Load(title, UserPaths::UserFolder());
    CliConsole::Data(log.frame);
    for (const QString &line : log.lines)
        CliConsole::Data(line);
    return Done;
}
