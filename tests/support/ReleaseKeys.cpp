/*
 * Drives the sign-release script from the source tree to make a publisher key pair in a temporary
 * folder and to sign content with it. Make() must succeed before Sign(), because Sign() uses the
 * private key that Make() wrote.
 */
#include "support/ReleaseKeys.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "support/FtpChildProcess.h"

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray Script()
{
    return QByteArray(LARKVAULT_SOURCE_DIR "/scripts/sign-release");
}

// The script through bash with its report of the files it wrote kept quiet.
int RunScript(const QList<QByteArray> &args)
{
    // Bash receives the script as $0 and the arguments as $@. Only standard output goes to
    // /dev/null, so error messages still appear.
    QList<QByteArray> argv{"/bin/bash", "-c", "exec /bin/bash \"$0\" \"$@\" >/dev/null", Script()};
    argv.append(args);
    return FtpChildProcess::Run(argv);
}

} // namespace

bool ReleaseKeys::Make()
{
    return RunScript({"keygen", ByteText::Bytes(folder_.File(u"keys"_s))}) == 0
           && LocalFile::Exists(PublicKey());
}

QString ReleaseKeys::PublicKey() const
{
    return folder_.File(u"keys/larkvault-publisher.pem"_s);
}

QString ReleaseKeys::PrivateKey() const
{
    return folder_.File(u"keys/publisher-private.pem"_s);
}

QByteArray ReleaseKeys::Sign(const QByteArray &content) const
{
    const QString file = folder_.Write(u"to-sign"_s, content);
    // Removes any earlier signature, so a failed run cannot return a stale one.
    LocalFile::Remove(file + u".sig"_s);
    if (RunScript({"sign", ByteText::Bytes(PrivateKey()), ByteText::Bytes(file)}) != 0)
        return QByteArray();
    QByteArray signature;
    LocalFile::ReadAll(file + u".sig"_s, signature);
    return signature;
}
