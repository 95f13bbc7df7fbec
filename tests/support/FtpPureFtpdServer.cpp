#include "support/FtpPureFtpdServer.h"

#include "settings/LocalFile.h"

using namespace Qt::Literals::StringLiterals;

FtpPureFtpdServer::~FtpPureFtpdServer()
{
    Stop();
}

QString FtpPureFtpdServer::Unavailable()
{
    QString why = UnpackedFtpServer::Unavailable("pure-ftpd", "usr/sbin/pure-ftpd");
    // pure-pw is checked only when the daemon is present, so the reason names the first missing
    // program.
    if (why.isEmpty())
        why = UnpackedFtpServer::Unavailable("pure-ftpd", "usr/bin/pure-pw");
    return why;
}

bool FtpPureFtpdServer::Start()
{
    error_ = Unavailable();
    if (!error_.isEmpty() || !Prepare())
        return false;
    const QByteArray hash = PasswordHash();
    const QByteArray dir = LocalFile::Native(config_.Path());
    // The text form of the user file; "/./" ends the chroot part of the home.
    const QByteArray passwd = LocalFile::Native(user_) + ':' + hash + ':'
                              + QByteArray::number(VirtualUid) + ':'
                              + QByteArray::number(VirtualGid)
                              + "::" + LocalFile::Native(root_.Path()) + "/./::::::::::::\n";
    // The database is rebuilt from the text file on every start; an empty hash and a nonzero exit
    // of pure-pw lead to the same error.
    if (hash.isEmpty()
        || !LocalFile::WriteAtomically(config_.File(u"pureftpd.passwd"_s), passwd, 0600)
        || FtpChildProcess::Run({Program("pure-ftpd", "usr/bin/pure-pw"), "mkdb",
                                 dir + "/pureftpd.pdb", "-f", dir + "/pureftpd.passwd"})
               != 0) {
        error_ = u"cannot make the Pure-FTPd user database"_s;
        return false;
    }
    const QByteArray bind = "127.0.0.1," + QByteArray::number(port_);
    // The bind address takes the "host,port" form and the passive range the "min:max" form; for
    // example, 30000 and 30009 give "30000:30009".
    const QByteArray range = QByteArray::number(pasvMin_) + ':' + QByteArray::number(pasvMax_);
    // -E no anonymous login, -A chroot everyone, -H no reverse lookups, -4 IPv4
    // only, -P the address put into PASV replies.
    if (!process_.Start({Program("pure-ftpd", "usr/sbin/pure-ftpd"), "-S", bind, "-l",
                         "puredb:" + dir + "/pureftpd.pdb", "-E", "-A", "-H", "-4", "-p", range,
                         "-P", "127.0.0.1", "-c", "200", "-C", "200"})) {
        error_ = u"cannot start Pure-FTPd"_s;
        return false;
    }
    return WaitListening(u"Pure-FTPd"_s);
}
