/*
 * Shared helpers for FTP servers run from a fixed install folder of unpacked packages. They check
 * that a server can run here, prepare the root folder and ports, hash the account password, and
 * wait for the server to listen. Prepare() must run before the configuration is written, because
 * it sets port_ and the passive range. WaitListening() follows the process start.
 */
#include "support/UnpackedFtpServer.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <chrono>
#include <crypt.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr unsigned PasvPorts = 64;

// With bindOnly, a successful bind means the port is free. Otherwise, a successful connect means
// something is listening. The int result is 1 or 0.
int Connect(unsigned port, bool bindOnly)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const auto *a = reinterpret_cast<sockaddr *>(&address);
    const bool ok = bindOnly ? ::bind(fd, a, sizeof address) == 0
                             : ::connect(fd, a, sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A run of free ports below the ephemeral range, for passive connections.
unsigned FreePasvRange()
{
    std::random_device device;
    for (int attempt = 0; attempt < 50; ++attempt) {
        // 32768 - 20000 - 64 = 12704, so the highest base is 32703, and its last port, 32766,
        // stays below 32768.
        const unsigned base = 20000 + device() % (32768 - 20000 - PasvPorts);
        bool free = true;
        for (unsigned p = base; p < base + PasvPorts && free; ++p)
            free = Connect(p, true);
        if (free)
            return base;
    }
    return 0;
}

} // namespace

QByteArray UnpackedFtpServer::InstallFolder()
{
    return "/opt/larkvault-test-servers";
}

QByteArray UnpackedFtpServer::Program(const char *package, const char *program)
{
    // Program("pkg", "bin") gives the install folder followed by "/pkg/bin".
    return InstallFolder() + '/' + package + '/' + program;
}

QString UnpackedFtpServer::Unavailable(const char *package, const char *program)
{
    if (::geteuid() != 0)
        return QString::fromLatin1(package) + u" tests need root (to run the server's chroot)"_s;
    const QByteArray path = Program(package, program);
    if (::access(path.constData(), X_OK) != 0)
        return ByteText::Text(path) + u" is missing (scripts/setup unpacks it)"_s;
    return {};
}

bool UnpackedFtpServer::Prepare()
{
    if (::chown(LocalFile::Native(root_.Path()).constData(), VirtualUid, VirtualGid) != 0) {
        error_ = u"cannot hand the root folder to the virtual user"_s;
        return false;
    }
    pasvMin_ = FreePasvRange();
    // When no range was found, pasvMin_ is 0 and pasvMax_ is 63. The check below catches this
    // through pasvMin_.
    pasvMax_ = pasvMin_ + PasvPorts - 1;
    port_ = FreePort();
    if (pasvMin_ == 0 || port_ == 0) {
        error_ = u"no free ports"_s;
        return false;
    }
    return true;
}

QByteArray UnpackedFtpServer::PasswordHash() const
{
    QByteArray salt = "$6$";
    // "$6$" selects SHA-512 crypt, with 16 random hex digits as the salt.
    salt += ByteText::Bytes(RandomHex(8));
    crypt_data data{};
    const char *hash = ::crypt_r(ByteText::Bytes(password_).constData(), salt.constData(), &data);
    // A failed hash is null or does not start with '$', and yields an empty array.
    return hash && hash[0] == '$' ? QByteArray(hash) : QByteArray();
}

bool UnpackedFtpServer::WaitListening(const QString &what)
{
    // Up to 400 polls, 25 ms apart, for about 10 s. The running check comes first, so a server
    // that exits is reported at once.
    for (int i = 0; i < 400; ++i) {
        if (!process_.Running()) {
            error_ = what + u" ended at start-up; see its files in "_s + config_.Path();
            return false;
        }
        if (Connect(port_, false))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    error_ = what + u" did not start listening"_s;
    return false;
}
