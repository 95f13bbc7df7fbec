/*
 * Starts the scripted HTTP server as a Python child process and learns its port from the script's
 * "READY <port>" line. Routes and the request log are plain files in the served root. SetRoutes()
 * rewrites routes.json, and Requests() parses requests.log as one JSON object per line.
 */
#include "support/HttpUpdateServer.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <QJsonDocument>

using namespace Qt::Literals::StringLiterals;

bool HttpUpdateServer::Start(const QString &tlsCert, const QString &tlsKey)
{
    // An empty route set is written first, so routes.json exists before the script starts.
    SetRoutes({});
    QList<QByteArray> argv{"/usr/bin/python3", "-u",
                           QByteArray(LARKVAULT_TEST_SERVERS_DIR "/http_update_server.py"),
                           "--root", ByteText::Bytes(root_.Path())};
    if (!tlsCert.isEmpty())
        argv << "--tls-cert" << ByteText::Bytes(tlsCert) << "--tls-key" << ByteText::Bytes(tlsKey);
    if (!process_.Start(argv)) {
        error_ = u"cannot start /usr/bin/python3"_s;
        return false;
    }
    QByteArray line;
    if (!process_.ReadLine(line, 15000) || !line.startsWith("READY ")) {
        error_ = u"http_update_server.py did not get ready"_s;
        process_.Stop();
        return false;
    }
    // "READY 8080" gives 8080. Text that does not parse gives 0, and so false.
    port_ = line.mid(6).trimmed().toUInt();
    return port_ != 0;
}

QString HttpUpdateServer::HostAndPort() const
{
    return u"127.0.0.1:"_s + QString::number(port_);
}

void HttpUpdateServer::SetRoutes(const QJsonObject &routes)
{
    LocalFile::WriteAtomically(root_.File(u"routes.json"_s), QJsonDocument(routes).toJson());
}

QList<HttpUpdateServer::Request> HttpUpdateServer::Requests() const
{
    QList<Request> requests;
    QByteArray log;
    LocalFile::ReadAll(root_.File(u"requests.log"_s), log);
    for (const QByteArray &line : log.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // Lines that are not a non-empty JSON object are skipped, including the empty piece after
        // the final newline.
        if (o.isEmpty())
            continue;
        requests.append({o[u"target"_s].toString(), o[u"agent"_s].toString(),
                         o[u"authorized"_s].toBool()});
    }
    return requests;
}

QStringList HttpUpdateServer::Targets() const
{
    QStringList targets;
    for (const Request &r : Requests())
        targets.append(r.target);
    return targets;
}

void HttpUpdateServer::ClearRequests()
{
    // Removing the log leaves Requests() empty until the server logs new requests.
    LocalFile::Remove(root_.File(u"requests.log"_s));
}
