// The walk of the remote backup set that keeps restore_set.lst current.
#include "settings/CCommonFunctions.h"

#include "transfer/FtpListEntry.h"
#include "transfer/FtpSession.h"

#include <cstdio>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// A name that would break a listing line or its path: nothing of it is kept.
bool UnfitName(const QString &name)
{
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == u'\\' || u == u'/')
            return true;
    }
    return name.isEmpty();
}

// The session cannot go on: every later folder would fail the same way.
bool SessionLost(const FtpSession &connection)
{
    switch (connection.LastFailure()) {
    case FtpSession::Failure::TimedOut:
    case FtpSession::Failure::ConnectionLost:
    case FtpSession::Failure::Unreachable:
        return true;
    default:
        return !connection.IsOpen();
    }
}

} // namespace

bool CCommonFunctions::WalkRemoteTree(FtpSession &connection, QStringList &entries,
                                      QStringList &queue, const std::atomic<int> &stopFlag)
{
    const QString folder = queue.takeFirst();
    std::vector<FtpListEntry> found;
    if (!connection.ChangeFolder(folder) || !connection.ListFolder(found)) {
        lastError = connection.LastError();
        if (stopFlag != 0)
            return true;
        if (SessionLost(connection)) {
            listingWalk.sessionLost = true;
            return false;
        }
        // Refused for this folder alone: its siblings are still worth having.
        ++listingWalk.skippedFolders;
        qDebug("listing: passed over %s: %s", qPrintable(folder), qPrintable(lastError));
        return true;
    }
    listingWalk.skippedEntries += connection.OverlongListLines();
    const QString prefix = folder == u"/"_s ? QString() : folder;
    for (const FtpListEntry &entry : found) {
        if (stopFlag != 0)
            return true;
        if (entry.name == u"."_s || entry.name == u".."_s)
            continue;
        if (UnfitName(entry.name)) {
            ++listingWalk.skippedEntries;
            qDebug("listing: passed over a name the listing cannot carry in %s",
                   qPrintable(folder));
            continue;
        }
        if (entry.folder) {
            queue.append(prefix + u'/' + entry.name);
        } else {
            QString line = prefix + u'\\' + entry.name;
            line.replace(u'/', u'\\');
            entries.append(line + u',' + QString::number(entry.size));
        }
    }
    return true;
}

bool CCommonFunctions::FetchRemoteListing(const QString &host, unsigned port, const QString &user,
                                          const QString &password, const QString &root,
                                          QStringList &entries, const std::atomic<int> &stopFlag)
{
    listingWalk = {};
    FtpSession session(&stopFlag);
    session.SetTimeout(timeoutSeconds * 1000);
    session.SetSecurity(static_cast<FtpSecurity>(ftpSecurity), tlsFingerprint);
    if (!session.Connect(host, port, user, password)) {
        lastError = session.LastError();
        // A diagnostic only, as the listing never shows anything to the user;
        // a stop (the program ending) is not an error.
        if (stopFlag == 0) {
            std::printf("ERROR!  %s\n", qPrintable(lastError));
            std::fflush(stdout);
        }
        return false;
    }
    entries.clear();
    QStringList queue{root};
    bool walking = true;
    while (!queue.isEmpty() && stopFlag == 0 && walking)
        walking = WalkRemoteTree(session, entries, queue, stopFlag);
    if (listingWalk.sessionLost) {
        session.Close();
        if (stopFlag == 0) {
            std::printf("ERROR!  %s\n", qPrintable(lastError));
            std::fflush(stdout);
        }
        return false;
    }
    session.Quit();
    return true;
}
