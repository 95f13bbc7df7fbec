#pragma once

#include <QString>
#include <QUrl>

// The update server of the setting UPDATE_SERVER and the queries it answers.
// The setting is a host with an optional port ("updates.example.org",
// "127.0.0.1:8080"), optionally written with "http://" or "https://"; a bare
// host is asked over plain HTTP, an "https://" one over TLS with the system's
// certificates and a checked host name. Nothing else is accepted, so that the
// setting cannot change the path or the query of a request.
class UpdateServer
{
public:
    // The product file word: the main program's file name.
    static QString ProductWord();

    // False for an empty setting and for anything that is not a host with an
    // optional port.
    bool Parse(const QString &setting);

    // "<scheme>://<host>/download.php?action=version&file=Corvane"
    QUrl VersionUrl() const;
    // "<scheme>://<host>/download.php?action=download&file=<file>"
    QUrl DownloadUrl(const QString &file) const;
    // The download query of a file's signature: ".sig" after the file parameter.
    QUrl SignatureUrl(const QString &file) const;

    const QString &Scheme() const { return scheme_; }
    const QString &HostAndPort() const { return hostAndPort_; }

private:
    QUrl Query(const QString &action, const QString &file) const;

    QString scheme_;
    QString hostAndPort_;
};
