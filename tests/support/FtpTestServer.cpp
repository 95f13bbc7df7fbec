/*
 * Holds what the test FTP servers share: a throwaway account whose password gets a random hex
 * tail, a free-port finder, and a start path for Python server scripts. That start path reads the
 * listening port from the script's first output line. Subclasses implement Start() and may call
 * StartPython() from it. The destructor and Stop() both stop the child process.
 */
#include "support/FtpTestServer.h"

#include "settings/ByteText.h"

#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

FtpTestServer::FtpTestServer() : user_(u"tester"_s), password_(u"pw-"_s + RandomHex(8))
{ }

FtpTestServer::~FtpTestServer()
{
    process_.Stop();
}

void FtpTestServer::Stop()
{
    process_.Stop();
}

QString FtpTestServer::RandomHex(int bytes)
{
    static std::random_device device;
    QString text;
    // Each byte becomes exactly two digits: OR-ing 0x100 forces a three-digit hex number whose
    // leading 1 is then dropped, so 0x0a gives "10a" and then "0a".
    for (int i = 0; i < bytes; ++i)
        text += QString::number((device() & 0xff) | 0x100, 16).mid(1);
    return text;
}

unsigned FtpTestServer::FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    unsigned port = 0;
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket
    // is closed again at once, and 0 is returned when either call fails.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool FtpTestServer::StartPython(const QString &script, const QStringList &extraArgs)
{
    QList<QByteArray> argv{"/usr/bin/python3",
                           "-u",
                           QByteArray(LARKVAULT_TEST_SERVERS_DIR "/") + ByteText::Bytes(script),
                           "--root",
                           ByteText::Bytes(root_.Path()),
                           "--user",
                           ByteText::Bytes(user_)};
    for (const QString &a : extraArgs)
        argv.append(ByteText::Bytes(a));
    // The password reaches the script through its environment rather than its argument list.
    if (!process_.Start(argv, {"FTP_TEST_PASSWORD=" + ByteText::Bytes(password_)})) {
        error_ = u"cannot start /usr/bin/python3"_s;
        return false;
    }
    QByteArray line;
    if (!process_.ReadLine(line, 15000) || !line.startsWith("READY ")) {
        error_ = script + u" did not get ready (is python3-pyftpdlib installed?)"_s;
        process_.Stop();
        return false;
    }
    // A line "READY 2121" gives 2121. Text that does not parse as a number gives 0, and so false.
    port_ = line.mid(6).trimmed().toUInt();
    return port_ != 0;
}
