/*
 * Runs the system vsftpd as a test FTP server on loopback, logging in a throwaway system user.
 * Start() checks for root and the needed programs, creates the user and hands it the root folder,
 * then picks a control port and a passive range. It then writes the configuration, launches vsftpd
 * and polls until it accepts connections. The userCreated_ flag is set as soon as useradd
 * succeeds, and it tells Stop() to delete the user again, so a start that fails midway still
 * removes the account.
 */
#include "support/FtpVsftpdServer.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <chrono>
#include <netinet/in.h>
#include <pwd.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {
// Wide enough that several sessions opening data connections back to back
// never fight over a port (vsftpd gives up with "500 OOPS" when it must).
constexpr unsigned PasvPorts = 256;

// A successful loopback bind to the port is the test for the port being free.
bool PortFree(unsigned port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// A run of free ports below the ephemeral range, for passive connections.
unsigned FreePasvRange()
{
    std::random_device device;
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The modulus 32768 - 20000 - 256 = 12512 keeps base at most 32511, so the last port, base
        // + 255, stays below 32768. Up to 50 random bases are tried before 0 is returned.
        const unsigned base = 20000 + device() % (32768 - 20000 - PasvPorts);
        bool free = true;
        for (unsigned p = base; p < base + PasvPorts && free; ++p)
            free = PortFree(p);
        if (free)
            return base;
    }
    return 0;
}

// A successful loopback connect means something is listening on the port.
bool Accepting(unsigned port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}
} // namespace

FtpVsftpdServer::FtpVsftpdServer()
{
    // Replaces the base class's account name with a system user name made unique by ten hex
    // digits, since useradd creates it system-wide.
    user_ = u"lvftp"_s + RandomHex(5);
}

FtpVsftpdServer::~FtpVsftpdServer()
{
    Stop();
}

QString FtpVsftpdServer::Unavailable()
{
    // The checks run in order, and the first one that fails names the reason.
    if (::geteuid() != 0)
        return u"vsftpd tests need root (to add a throwaway system user)"_s;
    if (::access("/usr/sbin/vsftpd", X_OK) != 0)
        return u"/usr/sbin/vsftpd is not installed (scripts/setup installs it)"_s;
    if (::access("/usr/sbin/useradd", X_OK) != 0 || ::access("/usr/sbin/chpasswd", X_OK) != 0)
        return u"useradd/chpasswd are missing"_s;
    return {};
}

bool FtpVsftpdServer::CreateUser()
{
    // /bin/sh is in /etc/shells, which vsftpd's PAM service (pam_shells) asks for.
    if (FtpChildProcess::Run({"/usr/sbin/useradd", "-M", "-N", "-d", ByteText::Bytes(root_.Path()),
                              "-s", "/bin/sh", ByteText::Bytes(user_)})
        != 0) {
        error_ = u"useradd failed for "_s + user_;
        return false;
    }
    // Set before chpasswd, so that Stop() deletes the user even when a later step fails.
    userCreated_ = true;
    // SHA512 rather than the default yescrypt, which costs ~150 ms per login.
    if (FtpChildProcess::Run({"/usr/sbin/chpasswd", "-c", "SHA512"},
                             ByteText::Bytes(user_ + u':' + password_ + u'\n'))
        != 0) {
        error_ = u"chpasswd failed"_s;
        return false;
    }
    // The root folder, which is the user's home and chroot, is handed to the new user's uid and
    // gid, looked up by name because useradd chose them.
    const passwd *pw = ::getpwnam(ByteText::Bytes(user_).constData());
    if (!pw || ::chown(LocalFile::Native(root_.Path()).constData(), pw->pw_uid, pw->pw_gid) != 0) {
        error_ = u"cannot hand the root folder to "_s + user_;
        return false;
    }
    return true;
}

bool FtpVsftpdServer::WriteConfig(unsigned pasvMin, unsigned pasvMax)
{
    // An empty folder for secure_chroot_dir. A folder that already exists is fine here.
    const QString empty = config_.File(u"empty"_s);
    ::mkdir(LocalFile::Native(empty).constData(), 0755);
    // port_ must already hold the control port, since it is written as listen_port. The delay and
    // client-limit settings are zeroed so that back-to-back test logins are neither slowed nor
    // refused.
    QByteArray conf =
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
        "listen_port="
        + QByteArray::number(port_)
        + "\n"
          "background=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
          "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
          "chroot_local_user=YES\nallow_writeable_chroot=YES\n"
          "secure_chroot_dir="
        + LocalFile::Native(empty)
        + "\n"
          "pam_service_name=vsftpd\nuserlist_enable=NO\n"
          "pasv_enable=YES\npasv_address=127.0.0.1\n"
          "pasv_min_port="
        + QByteArray::number(pasvMin)
        + "\n"
          "pasv_max_port="
        + QByteArray::number(pasvMax)
        + "\n"
          "connect_from_port_20=NO\nxferlog_enable=NO\n"
          "vsftpd_log_file="
        + LocalFile::Native(config_.File(u"vsftpd.log"_s))
        + "\n"
          "delay_failed_login=0\ndelay_successful_login=0\n"
          "max_per_ip=0\nmax_clients=0\n";
    // The TLS lines are added only when UseTls() ran before Start(), because the configuration is
    // written once, there.
    if (!certificate_.isEmpty())
        conf += "ssl_enable=YES\nrsa_cert_file=" + LocalFile::Native(certificate_)
                + "\nrsa_private_key_file=" + LocalFile::Native(key_)
                + "\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\n"
                  "require_ssl_reuse=YES\nssl_ciphers=HIGH\nssl_request_cert=NO\n"
                  "allow_anon_ssl=NO\n";
    return LocalFile::WriteAtomically(config_.File(u"vsftpd.conf"_s), conf, 0600);
}

bool FtpVsftpdServer::Start()
{
    error_ = Unavailable();
    if (!error_.isEmpty())
        return false;
    if (!CreateUser())
        return false;
    const unsigned pasv = FreePasvRange();
    port_ = FreePort();
    if (pasv == 0 || port_ == 0) {
        error_ = u"no free ports"_s;
        return false;
    }
    // For example, a base of 24000 gives passive ports 24000 to 24255.
    if (!WriteConfig(pasv, pasv + PasvPorts - 1)) {
        error_ = u"cannot write the vsftpd configuration"_s;
        return false;
    }
    if (!process_.Start({"/usr/sbin/vsftpd", LocalFile::Native(config_.File(u"vsftpd.conf"_s))})) {
        error_ = u"cannot start /usr/sbin/vsftpd"_s;
        return false;
    }
    // Polls up to 200 times, 25 ms apart, for about 5 s in all. A vsftpd that exits, such as over
    // a bad configuration line, is reported at once, naming the folder that holds its log.
    for (int i = 0; i < 200; ++i) {
        if (!process_.Running()) {
            error_ = u"vsftpd ended at start-up; see its log in "_s + config_.Path();
            return false;
        }
        if (Accepting(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    error_ = u"vsftpd did not start listening"_s;
    return false;
}

void FtpVsftpdServer::UseTls(const QString &certificateFile, const QString &keyFile)
{
    certificate_ = certificateFile;
    key_ = keyFile;
}

void FtpVsftpdServer::Stop()
{
    process_.Stop();
    // The flag is cleared so that a second call, such as the destructor's after an explicit
    // Stop(), does not run userdel again.
    if (userCreated_) {
        FtpChildProcess::Run({"/usr/sbin/userdel", "-f", ByteText::Bytes(user_)});
        userCreated_ = false;
    }
}
