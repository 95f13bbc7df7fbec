#pragma once

#include "update/HttpFetch.h"
#include "update/UpdateServer.h"

#include <QObject>
#include <QString>
#include <QTimer>

class IUpdateHost;
class IUpdateUi;

// The "Check for Updates" command: asks the update server for the current
// version, offers a newer one, and on Yes stops the runs, downloads it with
// the download dialog, checks the publisher's signature and then
//  - when the installation folder is writable: keeps it as "CorvaneNew"
//    with its signature beside it, and after text 175 restarts through the
//    launcher ("StartCorvane restart"), which checks it again and puts it in
//    place;
//  - otherwise: downloads the update program "CorvaneUpdate" into the
//    documents folder (else the user folder), makes it executable and starts
//    it through pkexec, then ends the program.
// Nothing downloaded is kept, run or put in place unless its signature
// verified. The network exchanges run on the event loop: the window stays
// alive while the server answers.
class UpdateCommand : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MaxVersionReply = 64 * 1024;
    static constexpr qint64 MaxSignatureReply = 1024;
    static constexpr int RestartDelayMs = 2000;

    UpdateCommand(IUpdateHost &host, IUpdateUi &ui, QObject *parent = nullptr);

    // The menu command. Does nothing while an earlier one is still under way.
    void Run();
    bool Busy() const { return busy_; }
    bool RestartPending() const { return restartTimer_.isActive(); }
    // The restart timer's work: the launcher with "restart", then the end.
    void OnRestartTimer();

    // For diagnostics: why the last download was refused.
    QString lastError;

signals:
    // The command has ended (a restart may still be pending).
    void Finished();

private:
    enum class Path { NewProgram, UpdateProgram };

    void OnVersionReply();
    void Download();
    void OnSignatureReply();
    void Refuse();
    void End();
    int TimeoutMs();

    IUpdateHost &host_;
    IUpdateUi &ui_;
    HttpFetch fetch_;
    UpdateServer server_;
    QTimer restartTimer_;
    bool busy_ = false;
    Path path_ = Path::NewProgram;
    QString offered_;
    QString target_;
    QString remoteFile_;
    QString installDir_;
};
