/*
 * Implements the larkvault command line. Run turns argv into text and handles help, and Dispatch
 * hands each command word to its Cmd handler. Each handler parses its options with CliArguments
 * and returns Done, Failed or Usage, or passes on a code from CliRunner or StartupKeys. Commands
 * that change state take the per-user instance lock through TakeLock first. Commands that only
 * read load settings into a fresh CCorvaneCore without taking the lock. Backup, restore, daemon
 * and list --refresh go through a CliRunner whose StartUp must return 0 first, and one help table
 * feeds both Help and UsageError.
 */
#include "cli/LarkvaultCli.h"

#include "cli/CliArguments.h"
#include "cli/CliConfig.h"
#include "cli/CliConsole.h"
#include "cli/CliRunner.h"
#include "crypto/KeyFile.h"
#include "crypto/StartupKeys.h"
#include "crypto/WinAESwithHMAC.h"
#include "logs/RunLog.h"
#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "settings/PerUserInstall.h"
#include "settings/RegistryKey.h"
#include "settings/UserPaths.h"
#include "shell/CCorvaneCore.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// name is compared exactly with the command word, usage is printed in the general listing and on
// usage errors, and text is the longer help.
struct CommandHelp {
    const char *name;
    const char *usage;
    const char *text;
};

// The order here is the order of the general help listing. The config text ends in "The settings:"
// because Help appends CliConfig's list after it.
const CommandHelp commands[] = {
    {"init", "larkvault init",
     "Sets Larkvault up for this user: the private store of the server settings and keys,\n"
     "the folder of the settings and list files, and on the first run the two encryption\n"
     "keys (KEY1, KEY2). Running it again changes nothing that is there already."},
    {"server", "larkvault server --host HOST [--port PORT] --user USER [--password-stdin]\n"
     "                        [--security auto|tls|plain] [--trust-fingerprint SHA256]",
     "Tests the login to an FTP server and, when it succeeds, stores the server, port\n"
     "(default 21), user and password. The password is asked for without echo, or read\n"
     "from the first line of standard input with --password-stdin; it is never taken\n"
     "from the command line.\n"
     "Security: auto (the default) uses TLS where the server offers it and stores the\n"
     "server as TLS required; tls requires it; plain never asks for it. A server stored\n"
     "as TLS required stays so unless --security plain is given. A certificate that\n"
     "the system does not vouch for is shown and trusted only once confirmed, on the\n"
     "terminal or by its SHA-256 fingerprint with --trust-fingerprint."},
    {"set", "larkvault set add|remove|list|clear [PATH...]",
     "Edits the backup set: the files and folders every backup plans from.\n"
     "Paths are stored absolute; a path inside a folder of the set is not added."},
    {"config", "larkvault config [NAME [VALUE]]",
     "Without arguments lists the settings as NAME=value; with a NAME shows one; with a\n"
     "NAME and a VALUE changes it. The settings:"},
    {"backup", "larkvault backup [--dry-run] [--retry-delay S] [--max-partial N]",
     "Runs a backup now, pass after pass, until it is complete. After a partially complete\n"
     "pass it waits S seconds (default 300) and goes on; after N partial passes (default 3)\n"
     "it stops with exit code 3, the rest left pending. A pending backup (partial or\n"
     "interrupted) is carried on by the next `larkvault backup`, resuming half-sent files;\n"
     "otherwise the backup set is planned anew. --dry-run only shows what a new plan would\n"
     "send."},
    {"list", "larkvault list [--refresh]",
     "Shows the remote backup set (PATH<tab>SIZE). --refresh walks the server first."},
    {"restore",
     "larkvault restore [--to DIR | --original] [--retry-delay S] [--max-partial N] REMOTE_PATH...",
     "Restores the given files and folders of the remote backup set (as `larkvault list`\n"
     "shows them; \"/\" alone is everything), below DIR or to the places they came from\n"
     "(either choice is saved as the restore setting). Without a listing of the server yet,\n"
     "it walks the server first. Passes and exit codes as for backup."},
    {"status", "larkvault status",
     "Shows the server, the counts, the last backup and restore and what is pending."},
    {"log", "larkvault log backup|restore",
     "Shows the log of the last backup or restore: its date and the files it completed."},
    {"keys", "larkvault keys export|import FILE",
     "Moves the encryption keys through a key file (48 bytes), so that another machine\n"
     "can restore the encrypted backups of this one. The file holds the keys in the clear:\n"
     "keep it safe. An export replaces FILE and is readable by you only."},
    {"encrypt", "larkvault encrypt IN OUT [--key-file FILE]",
     "Encrypts one file into the layout of encrypted backups."},
    {"decrypt", "larkvault decrypt IN OUT [--key-file FILE]",
     "Decrypts one file of an encrypted backup, fetched from the server with any FTP\n"
     "client, with the stored keys or those of a key file. OUT appears only when the\n"
     "whole file was decrypted and checked."},
    {"daemon", "larkvault daemon",
     "Runs the scheduled backups, the passes of pending runs and the refresh of the remote\n"
     "listing without a window, until SIGTERM or SIGINT."},
};

// Linear search by exact name. It returns null for an empty or unknown word, which is what sends
// Help to the general listing.
const CommandHelp *FindHelp(const QString &command)
{
    for (const CommandHelp &c : commands)
        if (command == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// Files a restore left to do (restore_list.lst).
int PendingRestoreFiles()
{
    // A separate core read without the lock, used only to decide whether restore may run with no
    // paths named.
    CCorvaneCore core;
    core.LoadSettings();
    return core.Status().restoreFilesPending;
}

// Used where a failure is explained by the private store file not existing yet.
void NotSetUp()
{
    CliConsole::Message(u"Larkvault is not set up for this user yet: run larkvault init first."_s);
}

} // namespace

// readlink does not NUL-terminate, so the byte count n builds the path, and one byte of the buffer
// stays unused. For example "/opt/lv/larkvault" gives "/opt/lv", a program at "/larkvault" gives
// "/", and an error gives an empty string.
QString LarkvaultCli::ProgramFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return QString();
    QByteArray path(buffer, n);
    const qsizetype slash = path.lastIndexOf('/');
    return ByteText::Text(slash > 0 ? path.left(slash) : QByteArray("/"));
}

// Makes a path absolute by textual joining only, without resolving "." or "..". For example,
// "docs" in "/home/u" becomes "/home/u/docs". If the working folder cannot be read, the path comes
// back unchanged.
QString LarkvaultCli::Absolute(const QString &path)
{
    if (path.startsWith(u'/'))
        return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return ByteText::Text(QByteArray(cwd)) + u'/' + path;
}

// argv[0] is skipped. No words, "--help" or "help" go to Help with the second word, so "larkvault
// help backup" shows the backup help.
int LarkvaultCli::Run(int argc, char **argv)
{
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words.append(ByteText::Text(QByteArray(argv[i])));
    if (words.isEmpty() || words[0] == u"--help"_s || words[0] == u"help"_s)
        return Help(words.size() > 1 ? words[1] : QString());
    const QString command = words.takeFirst();
    // Only words before a "--" are searched for --help, so a --help after it is left to the
    // command's own argument parsing.
    const qsizetype optionsEnd = words.indexOf(u"--"_s);
    if ((optionsEnd < 0 ? words : words.mid(0, optionsEnd)).contains(u"--help"_s))
        return Help(command);
    // The command runs first, so the keyring notice below reflects whatever it stored.
    const int result = Dispatch(command, words);
    // Said where the user stores a secret on purpose; other commands only
    // save what is there.
    const bool storesSecrets = command == u"init"_s || command == u"server"_s
                               || command == u"keys"_s;
    // The notice is queried for every command but printed only for init, server and keys.
    if (RegistryKey::TakeFileFallbackNotice() && storesSecrets)
        CliConsole::Message(u"No keyring answered: the password and the encryption keys are "
                            "stored in a file only you can read ("_s
                            + UserPaths::StoreFile() + u")."_s);
    return result;
}

// Matching is exact and case-sensitive. encrypt and decrypt share CmdCipher, and backup, restore
// and daemon share CmdRun. list reaches CmdRun only through CmdList's --refresh.
int LarkvaultCli::Dispatch(const QString &command, const QStringList &words)
{
    if (command == u"init"_s)
        return CmdInit(words);
    if (command == u"server"_s)
        return CmdServer(words);
    if (command == u"set"_s)
        return CmdSet(words);
    if (command == u"config"_s)
        return CmdConfig(words);
    if (command == u"status"_s)
        return CmdStatus(words);
    if (command == u"list"_s)
        return CmdList(words);
    if (command == u"log"_s)
        return CmdLog(words);
    if (command == u"keys"_s)
        return CmdKeys(words);
    if (command == u"encrypt"_s || command == u"decrypt"_s)
        return CmdCipher(command, words);
    if (command == u"backup"_s || command == u"restore"_s || command == u"daemon"_s)
        return CmdRun(command, words);
    CliConsole::Message(u"larkvault: unknown command "_s + command + u" (see larkvault --help)"_s);
    return Usage;
}

// For a known command, the usage and text are printed; config also gets CliConfig's help text
// without its last character.
int LarkvaultCli::Help(const QString &command)
{
    if (const CommandHelp *c = FindHelp(command)) {
        CliConsole::Message(u"usage: "_s + QLatin1String(c->usage) + u"\n\n"_s
                            + QLatin1String(c->text)
                            + (command == u"config"_s ? u'\n' + CliConfig::HelpText().chopped(1)
                                                      : QString()));
        return Done;
    }
    // Reached for an empty or unknown word. It returns Done only when no word was given, so
    // "larkvault help bogus" prints the listing and exits with Usage.
    QString text = u"usage: larkvault COMMAND [OPTIONS]\n\ncommands:\n"_s;
    for (const CommandHelp &c : commands)
        text += u"  "_s + QLatin1String(c.usage) + u'\n';
    text += u"\nlarkvault COMMAND --help tells more. Exit codes: 0 done, 1 failed, "
            "2 usage error, 3 partially complete.\nXDG_CONFIG_HOME and XDG_DATA_HOME "
            "choose where the state is kept."_s;
    CliConsole::Message(text);
    return command.isEmpty() ? Done : Usage;
}

// The detail line appears only when detail is non-empty, for example "larkvault server: --security
// is auto, tls or plain". An unknown command falls back to "larkvault" as its usage. The result is
// always Usage.
int LarkvaultCli::UsageError(const QString &command, const QString &detail)
{
    const CommandHelp *c = FindHelp(command);
    CliConsole::Message(
        (detail.isEmpty() ? QString() : u"larkvault "_s + command + u": "_s + detail + u'\n')
        + u"usage: "_s + (c ? QLatin1String(c->usage) : QLatin1String("larkvault"))
        + u"\n(larkvault "_s + command + u" --help tells more)"_s);
    return Usage;
}

// The lock stays in lock_ and is not released here, so it is held for the rest of the command. A
// Failed acquire prints the lock's own error text.
bool LarkvaultCli::TakeLock()
{
    switch (lock_.Acquire(UserPaths::ConfigFolder())) {
    case InstanceLock::Acquired:
        return true;
    case InstanceLock::AlreadyRunning:
        CliConsole::Message(u"Another Larkvault is running for this user (the desktop program "
                            "or larkvault daemon or another command); try again when it has "
                            "ended."_s);
        return false;
    case InstanceLock::Failed:
        break;
    }
    CliConsole::Message(lock_.ErrorText());
    return false;
}

// The user folder is checked before the lock is taken. PerUserInstall runs before
// StartupKeys::Ensure, and a non-zero code from Ensure becomes the exit code as it is.
int LarkvaultCli::CmdInit(const QStringList &words)
{
    CliArguments args;
    if (!args.Parse(words, {}, {}) || !args.Positional().isEmpty())
        return UsageError(u"init"_s, args.Error());
    if (UserPaths::UserFolder().isEmpty()) {
        CliConsole::Message(u"No User Dir found. Please install again."_s);
        return Failed;
    }
    if (!TakeLock())
        return Failed;
    QString error;
    if (!PerUserInstall::Run(ProgramFolder(), error)) {
        CliConsole::Message(error);
        return Failed;
    }
    // Passed to Ensure as its source of random bytes for the keys.
    WinAESwithHMAC random;
    const int code = StartupKeys::Ensure(random, error);
    if (code != 0) {
        CliConsole::Message(error);
        return code;
    }
    CliConsole::Message(u"Larkvault is set up for this user.\n  server settings and keys: "_s
                        + UserPaths::StoreFile() + u"\n  settings and list files:  "_s
                        + UserPaths::UserFolder()
                        + u"\nNext: larkvault server --host HOST --user USER"_s);
    return Done;
}

int LarkvaultCli::CmdServer(const QStringList &words)
{
    CliArguments args;
    // Port 0 passes the range check here and is rejected below with the message about needed
    // fields.
    qint64 port = 21;
    if (!args.Parse(words, {u"password-stdin"_s},
                    {u"host"_s, u"port"_s, u"user"_s, u"security"_s, u"trust-fingerprint"_s})
        || !args.Positional().isEmpty() || !args.Number(u"port"_s, 21, 0, 65535, port))
        return UsageError(u"server"_s, args.Error());
    // Any value other than auto, tls or plain is a usage error; auto maps to Detect.
    const QString securityName = args.Value(u"security"_s, u"auto"_s);
    FtpSecurity security = FtpSecurity::Detect;
    if (securityName == u"tls"_s)
        security = FtpSecurity::TlsRequired;
    else if (securityName == u"plain"_s)
        security = FtpSecurity::Plain;
    else if (securityName != u"auto"_s)
        return UsageError(u"server"_s, u"--security is auto, tls or plain"_s);
    // trusted is filled only from a valid --trust-fingerprint and is otherwise empty, and later
    // tests rely on that emptiness.
    QString trusted;
    if (args.Has(u"trust-fingerprint"_s)
        && !FtpTls::NormalizeFingerprint(args.Value(u"trust-fingerprint"_s), trusted))
        return UsageError(u"server"_s,
                          u"--trust-fingerprint takes the 64 hex digits of a SHA-256 "
                          "fingerprint"_s);
    // As the dialog's Save: blanks around the fields do not count.
    const QString host = args.Value(u"host"_s).trimmed();
    const QString user = args.Value(u"user"_s).trimmed();
    if (host.isEmpty() || user.isEmpty() || port == 0)
        return UsageError(u"server"_s,
                          u"the server, the user and a port other than 0 are needed"_s);

    // Checked before the password prompt, so a user who has not run init is not asked for a
    // password first.
    if (!LocalFile::Exists(UserPaths::StoreFile())) {
        NotSetUp();
        return Failed;
    }
    CCorvaneCore core;
    core.LoadSettings();
    QString password;
    if (!CliConsole::ReadPassword(u"FTP Password: "_s, args.Has(u"password-stdin"_s), password))
        return UsageError(u"server"_s, args.Has(u"password-stdin"_s)
                                           ? u"no password on standard input"_s
                                           : u"no terminal to ask for the password on; use "
                                             "--password-stdin"_s);
    password = password.trimmed();
    if (password.isEmpty())
        return UsageError(u"server"_s, u"the password must not be empty"_s);
    // The lock is taken only after the prompt, so waiting for typed input holds no lock.
    if (!TakeLock())
        return Failed;

    ServerLogin login{host, static_cast<unsigned>(port), user, password, security, trusted};
    password.fill(u'\0');
    // The server as stored: TLS once found stays required, and a certificate
    // once confirmed stays trusted, unless the user says otherwise.
    const ServerLogin stored = core.Server();
    // sameServer compares host and port only, not the user. For example, a server stored as a:21
    // with TLS required, run again for a:21 without --security, is tested as TLS required rather
    // than detected anew.
    const bool sameServer = stored.host == host && stored.port == login.port;
    if (sameServer && !args.Has(u"security"_s) && stored.security == FtpSecurity::TlsRequired)
        login.security = FtpSecurity::TlsRequired;
    if (sameServer && trusted.isEmpty())
        login.fingerprint = stored.fingerprint;
    ServerLoginResult result;
    const int timeout = core.Settings().timeoutSeconds;
    bool works = CCorvaneCore::TestServerLogin(login, timeout, result);
    // An untrusted certificate is shown in full. changed means the stored pin no longer matches,
    // so the message names the old fingerprint.
    if (!works && result.untrusted) {
        CliConsole::Message((result.changed ? u"The server's certificate is not the one trusted "
                                              "before ("_s
                                                  + login.fingerprint + u"):\n"_s
                                            : u"The server's certificate is not trusted:\n"_s)
                            + FtpTls::Text(result.certificate));
        // A fingerprint given on the command line is not offered for confirmation: a mismatch just
        // becomes the error.
        if (!trusted.isEmpty()) {
            result.error = u"its fingerprint is not the one given with --trust-fingerprint"_s;
        } else if (CliConsole::AskYesNo(u"Trust this certificate for "_s + host + u"?"_s)) {
            login.fingerprint = result.certificate.fingerprint;
            works = CCorvaneCore::TestServerLogin(login, timeout, result);
        } else {
            result.error += u"\nTo trust it, check the fingerprint with the server's "
                            "administrator and give it with --trust-fingerprint"_s;
        }
    }
    QString error = result.error;
    // What is stored is the security the test ended with, not the request, so auto is stored as
    // whatever the server was found to use.
    if (works) {
        login.security = result.security;
        // A pin only for a certificate the system does not vouch for.
        login.fingerprint = result.certificate.problem.isEmpty() ? QString()
                                                                 : result.certificate.fingerprint;
    }
    // StoreServer runs only after a successful test. On failure the password is cleared before
    // returning, and the not-set-up hint is added when the store file is absent.
    if (works && !core.StoreServer(login, error)) {
        login.password.fill(u'\0');
        CliConsole::Message(u"The login worked, but the server settings could not be stored: "_s
                            + error);
        if (!LocalFile::Exists(UserPaths::StoreFile()))
            NotSetUp();
        return Failed;
    }
    login.password.fill(u'\0');
    if (!works) {
        CliConsole::Message(u"Login Unsuccessful. Please check the info and try again."_s
                            + (error.isEmpty() ? QString() : u"\n("_s + error + u')'));
        return Failed;
    }
    CliConsole::Message(u"Login to "_s + host + u" as "_s + user
                        + u" works; server settings saved."_s);
    if (login.security == FtpSecurity::Plain)
        CliConsole::Message(u"The connection is plain FTP: the password and the files travel "
                            "in clear."_s);
    else
        CliConsole::Message(u"The connection is TLS"_s
                            + (login.fingerprint.isEmpty()
                                   ? u"."_s
                                   : u", with the certificate trusted by its fingerprint "_s
                                         + login.fingerprint + u'.'));
    return Done;
}

// The first positional is the action. list and clear are accepted only without paths, so "set list
// x" falls through to the usage error. list reads without the lock.
int LarkvaultCli::CmdSet(const QStringList &words)
{
    CliArguments args;
    if (!args.Parse(words, {}, {}) || args.Positional().isEmpty())
        return UsageError(u"set"_s, args.Error());
    QStringList paths = args.Positional();
    const QString action = paths.takeFirst();
    CCorvaneCore core;
    core.LoadSettings();
    if (action == u"list"_s && paths.isEmpty()) {
        for (const QString &item : core.BackupSetItems())
            CliConsole::Data(item);
        return Done;
    }
    QString error;
    if (action == u"clear"_s && paths.isEmpty()) {
        if (!TakeLock())
            return Failed;
        if (!core.ClearBackupSet(error)) {
            CliConsole::Message(error);
            return Failed;
        }
        core.SaveSettings();
        CliConsole::Message(u"Entire Backup Set Cleared."_s);
        return Done;
    }
    if ((action != u"add"_s && action != u"remove"_s) || paths.isEmpty())
        return UsageError(u"set"_s);
    if (!TakeLock())
        return Failed;
    // Paths become absolute only after the lock, relative to the working folder.
    for (QString &path : paths)
        path = Absolute(path);
    QStringList changed;
    const bool ok = action == u"add"_s ? core.AddToBackupSet(paths, &changed, error)
                                       : core.RemoveFromBackupSet(paths, &changed, error);
    if (!ok) {
        CliConsole::Message(error);
        return Failed;
    }
    core.SaveSettings();
    // changed holds only the paths the core actually added or removed. Every other path given is
    // reported, and the command still exits Done.
    for (const QString &path : std::as_const(paths))
        if (!changed.contains(path))
            CliConsole::Message(
                (action == u"add"_s ? u"already in the set: "_s : u"not in the set: "_s) + path);
    return Done;
}

// No argument lists all settings, one shows that setting, and two set it. The name is checked
// before any settings are loaded.
int LarkvaultCli::CmdConfig(const QStringList &words)
{
    CliArguments args;
    if (!args.Parse(words, {}, {}) || args.Positional().size() > 2)
        return UsageError(u"config"_s, args.Error());
    const QStringList &pos = args.Positional();
    if (!pos.isEmpty() && !CliConfig::IsName(pos[0]))
        return UsageError(u"config"_s, u"unknown setting "_s + pos[0] + u"; the settings are "_s
                                           + CliConfig::Names().join(u", "_s));
    CCorvaneCore core;
    if (pos.size() < 2) {
        core.LoadSettings();
        const StoredSettings s = core.Settings();
        if (pos.isEmpty()) {
            for (const QString &name : CliConfig::Names())
                CliConsole::Data(name + u'=' + CliConfig::Get(s, name));
        } else {
            CliConsole::Data(CliConfig::Get(s, pos[0]));
        }
        return Done;
    }
    if (!TakeLock())
        return Failed;
    core.LoadSettings();
    StoredSettings s = core.Settings();
    QString error;
    // A failure either to parse the value or to apply it is reported as a usage error with its
    // message.
    if (!CliConfig::Set(s, pos[0], pos[1], error) || !core.ApplySettings(s, error))
        return UsageError(u"config"_s, error);
    const QString value = CliConfig::Get(s, pos[0]);
    // A second core reads the settings back from disk. If the value shown for that name differs
    // from the one just set, the write is treated as failed.
    CCorvaneCore check;
    check.LoadSettings();
    if (CliConfig::Get(check.Settings(), pos[0]) != value) {
        CliConsole::Message(u"Could not write the settings file "_s + check.UserFolder()
                            + u"/config"_s);
        return Failed;
    }
    QString shown = pos[0] + u'=' + value;
    // The three time settings also show their formatted time, except for "0", which is left as it
    // is.
    if ((pos[0] == u"START_DATE_TIME"_s || pos[0] == u"LAST_BACKUP"_s
         || pos[0] == u"LAST_RESTORE"_s)
        && value != u"0"_s)
        shown += u" ("_s + CCorvaneCore::FormatTime(value.toLongLong()) + u')';
    CliConsole::Message(shown);
    return Done;
}

int LarkvaultCli::CmdStatus(const QStringList &words)
{
    CliArguments args;
    if (!args.Parse(words, {}, {}) || !args.Positional().isEmpty())
        return UsageError(u"status"_s, args.Error());
    CCorvaneCore core;
    core.LoadSettings();
    const StoredSettings s = core.Settings();
    const CoreStatus status = core.Status();
    // The lock is acquired and released at once only to find out whether another instance holds
    // it. A Failed probe is shown as "no".
    InstanceLock probe;
    const InstanceLock::Result running = probe.Acquire(UserPaths::ConfigFolder());
    probe.Release();

    auto line = [](const QString &name, const QString &value) {
        CliConsole::Data(name + u": "_s + value);
    };
    line(u"Server"_s, s.host.isEmpty() ? u"not set (larkvault server)"_s
                                       : s.host + u':' + QString::number(s.port));
    line(u"User"_s, s.uid.isEmpty() ? u"not set"_s : s.uid);
    // A security value of 0 is shown as plain and any other value as TLS required, with the pin
    // when there is one.
    line(u"Security"_s, s.security == 0 ? u"plain FTP (password and files in clear)"_s
                        : s.tlsFingerprint.isEmpty()
                            ? u"TLS required"_s
                            : u"TLS required, certificate SHA-256 "_s + s.tlsFingerprint);
    line(u"Total Files to Backup"_s, QString::number(status.totalBackupFiles));
    line(u"Last Backup Date"_s, status.lastBackupText);
    line(u"Backup Status"_s,
         status.backupFilesPending > 0
             ? u"Backup pending: "_s + QString::number(status.backupFilesPending)
                   + u" files left to send (larkvault backup goes on)"_s
             : status.backupStatus);
    line(u"Last Restore Date"_s, status.lastRestoreText);
    line(u"Restore Status"_s,
         status.restoreFilesPending > 0 ? u"Restore pending"_s : status.restoreStatus);
    line(u"Files to Restore"_s, QString::number(status.restoreFilesPending));
    // Three cases: no start time, a start time without a frequency, or both.
    line(u"Schedule"_s,
         s.startDateTime == 0 ? u"none (set START_DATE_TIME with larkvault config)"_s
         : s.backupFrequency.isEmpty()
             ? u"start "_s + CCorvaneCore::FormatTime(s.startDateTime)
                   + u", no frequency (set BACKUP_FREQUENCY with larkvault config)"_s
             : s.backupFrequency + u" from "_s + CCorvaneCore::FormatTime(s.startDateTime));
    line(u"Encryption"_s, s.backupEncrypt ? u"on"_s : u"off"_s);
    line(u"Running Instance"_s, running == InstanceLock::AlreadyRunning ? u"yes"_s : u"no"_s);
    return Done;
}

int LarkvaultCli::CmdList(const QStringList &words)
{
    CliArguments args;
    if (!args.Parse(words, {u"refresh"_s}, {}) || !args.Positional().isEmpty())
        return UsageError(u"list"_s, args.Error());
    // The refresh goes through CmdRun's list branch, which ignores words, takes the lock and walks
    // the server. Any non-Done code ends the command before printing.
    if (args.Has(u"refresh"_s)) {
        const int result = CmdRun(u"list"_s, words);
        if (result != Done)
            return result;
    }
    // A new core reads the listing the refresh just wrote.
    CCorvaneCore core;
    core.LoadSettings();
    QList<RemoteEntry> entries;
    QString error;
    if (!core.RemoteSet(entries, error)) {
        CliConsole::Message(error + u"\n(larkvault list --refresh walks the server now)"_s);
        return Failed;
    }
    // An entry with an empty size prints as the path alone, without a tab.
    for (const RemoteEntry &entry : std::as_const(entries))
        CliConsole::Data(entry.size.isEmpty() ? entry.path : entry.path + u'\t' + entry.size);
    return Done;
}

int LarkvaultCli::CmdLog(const QStringList &words)
{
    CliArguments args;
    if (!args.Parse(words, {}, {}) || args.Positional().size() != 1
        || (args.Positional()[0] != u"backup"_s && args.Positional()[0] != u"restore"_s))
        return UsageError(u"log"_s, args.Error());
    // The title chooses which saved log RunLog::Load reads.
    const QString title = args.Positional()[0] == u"backup"_s ? u"Backup Complete"_s
                                                              : u"Restore Complete"_s;
    const RunLog log = RunLog::Load(title, UserPaths::UserFolder());
    CliConsole::Data(log.frame);
    for (const QString &line : log.lines)
        CliConsole::Data(line);
    return Done;
}

int LarkvaultCli::CmdKeys(const QStringList &words)
{
    CliArguments args;
    if (!args.Parse(words, {}, {}) || args.Positional().size() != 2
        || (args.Positional()[0] != u"export"_s && args.Positional()[0] != u"import"_s))
        return UsageError(u"keys"_s, args.Error());
    const QString &file = args.Positional()[1];
    QString message;
    KeyFile::Result result;
    CCorvaneCore core;
    // Export only reads the keys, so it runs without the lock, while import writes them and takes
    // it.
    if (args.Positional()[0] == u"export"_s) {
        result = core.ExportKeys(file, message);
    } else {
        if (!TakeLock())
            return Failed;
        result = core.ImportKeys(file, message);
    }
    CliConsole::Message(message);
    // The not-set-up hint is added only for a store failure while the store file is missing.
    if (result == KeyFile::StoreFailed && !LocalFile::Exists(UserPaths::StoreFile()))
        NotSetUp();
    // Every KeyFile result other than Done maps to Failed.
    return result == KeyFile::Done ? Done : Failed;
}

int LarkvaultCli::CmdCipher(const QString &command, const QStringList &words)
{
    CliArguments args;
    if (!args.Parse(words, {}, {u"key-file"_s}) || args.Positional().size() != 2)
        return UsageError(command, args.Error());
    const QString in = args.Positional()[0];
    const QString out = args.Positional()[1];
    QByteArray key1;
    QByteArray key2;
    QString message;
    // A key file replaces the stored keys entirely, and only the stored keys are checked for
    // having been made yet.
    if (args.Has(u"key-file"_s)) {
        if (!KeyFile::Load(args.Value(u"key-file"_s), key1, key2, message)) {
            CliConsole::Message(u"Cannot use the key file "_s + args.Value(u"key-file"_s) + u": "_s
                                + message);
            return Failed;
        }
    } else {
        if (!StartupKeys::Read(key1, key2, message)) {
            CliConsole::Message(message);
            if (!LocalFile::Exists(UserPaths::StoreFile()))
                NotSetUp();
            return Failed;
        }
        if (!StartupKeys::HoldsKey(key1)) {
            CliConsole::Message(u"The encryption keys are not made yet: run larkvault init, or "
                                "give a key file with --key-file."_s);
            return Failed;
        }
    }
    WinAESwithHMAC cipher;
    // key1 is the key and key2 the IV, as the call's name orders them.
    const bool keyed = cipher.SetKeyWithIv(
        reinterpret_cast<const unsigned char *>(key1.constData()),
        reinterpret_cast<const unsigned char *>(key2.constData()));
    // Both key buffers are wiped right after keying, whether or not keying succeeded.
    StartupKeys::Wipe(key1);
    StartupKeys::Wipe(key2);
    if (!keyed) {
        CliConsole::Message(u"Cannot use the keys: "_s + cipher.LastErrorText());
        return Failed;
    }

    // Into a private file beside OUT, renamed over it only when the whole
    // file came through: a damaged or forged file leaves no half output.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int fd = -1;
    // The umask pair above only reads the mask, so the temporary file gets the mode an ordinary
    // new file would. For example, a mask of 022 gives 0644.
    const QString tempPath = LocalFile::TempBeside(out, 0666 & ~mask, fd);
    if (fd < 0) {
        CliConsole::Message(u"Cannot write "_s + out + u": "_s
                            + ByteText::Text(QByteArray(std::strerror(errno))));
        return Failed;
    }
    ::close(fd);
    // The descriptor is already closed: EncryptFile and DecryptFile work on the temporary file's
    // path.
    CCommonFunctions common;
    const int done = command == u"encrypt"_s ? common.EncryptFile(cipher, in, tempPath)
                                             : common.DecryptFile(cipher, in, tempPath);
    // Only a result of 1 counts as success; on any other result the temporary file is removed and
    // OUT is untouched.
    if (done != 1) {
        LocalFile::Remove(tempPath);
        CliConsole::Message(u"Cannot "_s + command + u' ' + in + u": "_s + common.lastError);
        return Failed;
    }
    // OUT is replaced only after the whole file was written.
    if (!LocalFile::Replace(tempPath, out)) {
        CliConsole::Message(u"Cannot write "_s + out + u": "_s
                            + ByteText::Text(QByteArray(std::strerror(errno))));
        return Failed;
    }
    return Done;
}

int LarkvaultCli::CmdRun(const QString &command, const QStringList &words)
{
    CliArguments args;
    CliRunner::Passes passes;
    qint64 delay = 0;
    qint64 partials = 0;
    // list --refresh parses nothing more here, because CmdList already checked its words. A
    // non-zero StartUp code is returned as it is.
    if (command == u"list"_s) {
        // list --refresh: walk the server now.
        if (!TakeLock())
            return Failed;
        CliRunner runner;
        const int code = runner.StartUp(true);
        return code != 0 ? code : runner.RefreshListing();
    }
    if (command == u"daemon"_s) {
        if (!args.Parse(words, {}, {}) || !args.Positional().isEmpty())
            return UsageError(command, args.Error());
        if (!TakeLock())
            return Failed;
        CliRunner runner;
        const int code = runner.StartUp(true);
        return code != 0 ? code : runner.Daemon();
    }
    // backup accepts --dry-run and restore accepts --original and --to, and both take the two pass
    // options.
    const QStringList flags = command == u"backup"_s ? QStringList{u"dry-run"_s}
                                                     : QStringList{u"original"_s};
    QStringList valued{u"retry-delay"_s, u"max-partial"_s};
    if (command == u"restore"_s)
        valued.append(u"to"_s);
    // The defaults 300 and 3 match Passes'. The delay may be 0 to 86400 seconds and the partial
    // limit 1 to 1000.
    if (!args.Parse(words, flags, valued) || !args.Number(u"retry-delay"_s, 300, 0, 86400, delay)
        || !args.Number(u"max-partial"_s, 3, 1, 1000, partials))
        return UsageError(command, args.Error());
    passes.retryDelaySeconds = static_cast<int>(delay);
    passes.maxPartial = static_cast<int>(partials);

    if (command == u"backup"_s) {
        if (!args.Positional().isEmpty())
            return UsageError(command, u"backup takes no paths; the backup set is edited with "
                                       "larkvault set"_s);
        // A dry run takes no lock and skips StartUp; it only loads the settings and plans.
        if (args.Has(u"dry-run"_s)) {
            CliRunner runner;
            runner.Core().LoadSettings();
            return runner.DryRun();
        }
        if (!TakeLock())
            return Failed;
        CliRunner runner;
        const int code = runner.StartUp(true);
        return code != 0 ? code : runner.Backup(passes);
    }

    // restore
    if (args.Has(u"to"_s) && args.Has(u"original"_s))
        return UsageError(command, u"--to and --original exclude each other"_s);
    if (args.Has(u"to"_s) && args.Value(u"to"_s).isEmpty())
        return UsageError(command, u"--to needs a folder"_s);
    // restoreTo follows Restore's convention: empty keeps the restore setting, "/" means the
    // original places, and anything else is an absolute folder.
    QString restoreTo;
    if (args.Has(u"original"_s))
        restoreTo = u"/"_s;
    else if (args.Has(u"to"_s))
        restoreTo = Absolute(args.Value(u"to"_s));
    // Naming no paths is allowed only while restore_list.lst still holds files to restore.
    if (args.Positional().isEmpty()
        && PendingRestoreFiles() == 0)
        return UsageError(command, u"name what to restore (larkvault list shows the remote "
                                   "backup set; \"/\" is all of it)"_s);
    if (!TakeLock())
        return Failed;
    CliRunner runner;
    const int code = runner.StartUp(true);
    return code != 0 ? code : runner.Restore(passes, args.Positional(), restoreTo);
}
