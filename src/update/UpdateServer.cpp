/*
 * Parses the update server setting into a scheme and a host with an optional port, and builds the
 * download.php query URLs from them. Parse must succeed before any URL is asked for. It clears
 * both fields first, so a failed parse leaves them empty rather than keeping an earlier server.
 */
#include "update/UpdateServer.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

QString UpdateServer::ProductWord()
{
    return u"Corvane"_s;
}

bool UpdateServer::Parse(const QString &setting)
{
    scheme_.clear();
    hostAndPort_.clear();
    QString rest = setting.trimmed();
    QString scheme = u"http"_s;
    if (rest.startsWith(u"https://"_s, Qt::CaseInsensitive)) {
        scheme = u"https"_s;
        rest = rest.mid(8);
    } else if (rest.startsWith(u"http://"_s, Qt::CaseInsensitive)) {
        rest = rest.mid(7);
    }
    // Only one trailing slash is removed, so "h//" keeps one and then fails the pattern.
    if (rest.endsWith(u'/'))
        rest.chop(1);
    // A name or an IPv4 address, or an IPv6 address in brackets, then a port.
    static const QRegularExpression hostPort(
        u"^(?:[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(?::[0-9]{1,5})?$"_s);
    if (!hostPort.match(rest).hasMatch())
        return false;
    // QUrl checks what the pattern lets through, such as the port range: "h:0" and "h:70000" both
    // fit the pattern's five digits but are refused here.
    const QUrl check(scheme + u"://"_s + rest + u"/"_s, QUrl::StrictMode);
    if (!check.isValid() || check.host().isEmpty() || check.port() == 0 || check.port() > 65535)
        return false;
    scheme_ = scheme;
    hostAndPort_ = rest;
    return true;
}

QUrl UpdateServer::Query(const QString &action, const QString &file) const
{
    // The parameters are our own fixed words; the file word never holds a
    // character that needs escaping.
    return QUrl(scheme_ + u"://"_s + hostAndPort_ + u"/download.php?action="_s + action
                    + u"&file="_s + file,
                QUrl::StrictMode);
}

QUrl UpdateServer::VersionUrl() const
{
    return Query(u"version"_s, ProductWord());
}

QUrl UpdateServer::DownloadUrl(const QString &file) const
{
    return Query(u"download"_s, file);
}

QUrl UpdateServer::SignatureUrl(const QString &file) const
{
    return Query(u"download"_s, file + u".sig"_s);
}
