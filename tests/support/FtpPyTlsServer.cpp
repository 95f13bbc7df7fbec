/*
 * Starts the Python server script with the given certificate and key and a transcript file in its
 * own temporary folder; Transcript reads that file back as its non-empty lines.
 */
#include "support/FtpPyTlsServer.h"

using namespace Qt::Literals::StringLiterals;

bool FtpPyTlsServer::Start()
{
    return StartPython(u"pyftpd_server.py"_s, {u"--cert"_s, certificate_, u"--key"_s, key_,
                                              u"--transcript"_s,
                                              files_.File(u"transcript"_s)});
}

QStringList FtpPyTlsServer::Transcript() const
{
    const QString text = QString::fromLatin1(files_.Read(u"transcript"_s));
    return text.split(u'\n', Qt::SkipEmptyParts);
}
