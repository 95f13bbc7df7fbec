#include "support/FtpProftpdServer.h"

#include "settings/LocalFile.h"

using namespace Qt::Literals::StringLiterals;

FtpProftpdServer::~FtpProftpdServer()
{
    Stop();
}

QString FtpProftpdServer::Unavailable()
{
    return UnpackedFtpServer::Unavailable("proftpd", "usr/sbin/proftpd");
}

bool FtpProftpdServer::Start()
{
    // An empty reason means the program is present; any other text becomes the error and stops the
    // start.
    error_ = Unavailable();
    if (!error_.isEmpty() || !Prepare())
        return false;
    const QByteArray hash = PasswordHash();
    const QByteArray dir = LocalFile::Native(config_.Path());
    // mod_auth_file's user file: the virtual user and its group.
    const QByteArray passwd = LocalFile::Native(user_) + ':' + hash + ':'
                              + QByteArray::number(VirtualUid) + ':'
                              + QByteArray::number(VirtualGid)
                              + "::" + LocalFile::Native(root_.Path()) + ":/bin/false\n";
    const QByteArray group = "lvftp:x:" + QByteArray::number(VirtualGid) + ":\n";
    const QByteArray conf =
        "ServerType standalone\nServerName \"larkvault test\"\nDefaultServer on\n"
        "Port "
        + QByteArray::number(port_)
        + "\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\n"
          "User nobody\nGroup nogroup\nUmask 022\nMaxInstances 200\n"
          "PidFile "
        + dir + "/proftpd.pid\nScoreboardFile " + dir
        + "/proftpd.scoreboard\n"
          "DelayTable none\nWtmpLog off\nUseReverseDNS off\nControlsEngine off\n"
          "TransferLog none\nSystemLog "
        + dir
        + "/proftpd.log\n"
          "AuthOrder mod_auth_file.c\nAuthUserFile "
        + dir + "/passwd\nAuthGroupFile " + dir
        + "/group\nRequireValidShell off\n"
          "DefaultRoot ~\nAllowOverwrite on\n"
          "PassivePorts "
        + QByteArray::number(pasvMin_) + ' ' + QByteArray::number(pasvMax_) + '\n'
        + (offerMlsd_ ? "" : "<IfModule mod_facts.c>\nFactsAdvertise off\n</IfModule>\n");
    // An empty password hash stops the start here with the same error, before any file is written.
    if (hash.isEmpty() || !LocalFile::WriteAtomically(config_.File(u"passwd"_s), passwd, 0600)
        || !LocalFile::WriteAtomically(config_.File(u"group"_s), group, 0600)
        || !LocalFile::WriteAtomically(config_.File(u"proftpd.conf"_s), conf, 0600)) {
        error_ = u"cannot write the ProFTPD configuration"_s;
        return false;
    }
    if (!process_.Start(
            {Program("proftpd", "usr/sbin/proftpd"), "-n", "-q", "-c", dir + "/proftpd.conf"})) {
        error_ = u"cannot start ProFTPD"_s;
        return false;
    }
    // Success is decided by WaitListening, not by the process starting.
    return WaitListening(u"ProFTPD"_s);
}
