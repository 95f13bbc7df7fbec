/*
 * Drives the update command as a chain of event-loop steps sharing one HttpFetch: Run fetches the
 * version text, OnVersionReply compares it and asks the user, Download picks the target and runs
 * the download dialog, and OnSignatureReply checks the signature, then leaves the program for the
 * launcher or starts the update program. Every step that stops calls End or Refuse, which clear
 * busy_ and emit Finished.
 */
#include "update/UpdateCommand.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "update/IUpdateHost.h"
#include "update/IUpdateUi.h"
#include "update/ReleaseSignature.h"
#include "update/UpdateFiles.h"
#include "update/UpdateTexts.h"
#include "update/UpdateVersion.h"

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A local byte path as QProcess wants it.
QString ProcessPath(const QString &path)
{
    return QFile::decodeName(ByteText::Bytes(path));
}

} // namespace

UpdateCommand::UpdateCommand(IUpdateHost &host, IUpdateUi &ui, QObject *parent)
    : QObject(parent), host_(host), ui_(ui)
{
    restartTimer_.setSingleShot(true);
    connect(&restartTimer_, &QTimer::timeout, this, &UpdateCommand::OnRestartTimer);
}

int UpdateCommand::TimeoutMs()
{
    const int seconds = host_.TimeoutSeconds();
    // A setting of 0 or below falls back to 60 seconds: 0 gives 60000 ms, 30 gives 30000.
    return (seconds > 0 ? seconds : 60) * 1000;
}

void UpdateCommand::Run()
{
    if (busy_)
        return;
    const QString setting = host_.UpdateServerSetting().trimmed();
    if (setting.isEmpty()) {
        ui_.ShowMessage(UpdateTexts::NoUpdateServer(), IUpdateUi::Icon::Information);
        emit Finished();
        return;
    }
    if (!server_.Parse(setting)) {
        ui_.ShowMessage(UpdateTexts::BadUpdateServer() + ByteText::Display(setting),
                        IUpdateUi::Icon::Warning);
        emit Finished();
        return;
    }
    busy_ = true;
    lastError.clear();
    // Earlier connections are dropped so that a reply reaches only the slot of this step.
    disconnect(&fetch_, nullptr, this, nullptr);
    connect(&fetch_, &HttpFetch::Finished, this, &UpdateCommand::OnVersionReply);
    fetch_.Start(server_.VersionUrl(), "DezeVOZ/1.0", MaxVersionReply, TimeoutMs());
}

void UpdateCommand::OnVersionReply()
{
    disconnect(&fetch_, nullptr, this, nullptr);
    // No answer, or an empty one: nothing to say.
    if (!fetch_.answered || (fetch_.body.isEmpty() && !fetch_.tooLarge)) {
        lastError = fetch_.error;
        End();
        return;
    }
    // The status is not looked at: an error page reads as version 0. A
    // reply past the bound is no version either.
    offered_ = fetch_.tooLarge ? QString() : UpdateVersion::Clean(ByteText::Text(fetch_.body));
    const QString current = host_.Version();
    if (UpdateVersion::Number(current) >= UpdateVersion::Number(offered_)) {
        ui_.ShowMessage(UpdateTexts::AlreadyLatest() + ByteText::Display(current),
                        IUpdateUi::Icon::Information);
        End();
        return;
    }
    if (!ui_.AskYesNo(UpdateTexts::Format(174, ByteText::Display(offered_)),
                      IUpdateUi::Icon::Warning)) {
        End();
        return;
    }
    // The ticks stop first so that no new backup or restore pass begins after the running ones are
    // stopped.
    host_.StopTimers();
    host_.StopBackup();
    host_.StopRestore();
    Download();
}

void UpdateCommand::Download()
{
    installDir_ = host_.InstallDir();
    // The pending program goes beside the main one only when the installation folder passes
    // UsableInstallDir, exists and is writable to this process.
    const bool writable = UpdateFiles::UsableInstallDir(installDir_)
                          && LocalFile::IsFolder(installDir_)
                          && ::access(LocalFile::Native(installDir_).constData(), W_OK) == 0;
    if (writable) {
        path_ = Path::NewProgram;
        target_ = UpdateFiles::PendingProgram(installDir_);
        remoteFile_ = UpdateFiles::RemoteMainProgram();
    } else {
        path_ = Path::UpdateProgram;
        QString folder = UpdateFiles::DocumentsFolder();
        if (folder.isEmpty())
            folder = host_.UserFolder();
        target_ = UpdateFiles::UpdateProgram(folder);
        remoteFile_ = UpdateFiles::RemoteUpdateProgram();
    }
    const int result = ui_.RunDownload(server_.DownloadUrl(remoteFile_).toString(), target_);
    if (result != IUpdateUi::IdOk) {
        // The icon depends on the path: an error icon for the installation folder, none for the
        // update program.
        ui_.ShowMessage(UpdateTexts::Text(105), path_ == Path::NewProgram
                                                    ? IUpdateUi::Icon::Error
                                                    : IUpdateUi::Icon::None);
        End();
        return;
    }
    connect(&fetch_, &HttpFetch::Finished, this, &UpdateCommand::OnSignatureReply);
    // A signature body of 65 to 1024 bytes arrives whole and fails the exact-size check; a longer
    // one is cut and marked tooLarge.
    fetch_.Start(server_.SignatureUrl(remoteFile_), UpdateServer::ProductWord().toLatin1(), MaxSignatureReply, TimeoutMs());
}

void UpdateCommand::OnSignatureReply()
{
    disconnect(&fetch_, nullptr, this, nullptr);
    // complete requires status 200 and an error-free reply within the bound; the body must then be
    // exactly 64 bytes.
    if (!fetch_.complete || fetch_.body.size() != ReleaseSignature::SignatureSize) {
        lastError = u"no signature: "_s + (fetch_.error.isEmpty() ? u"status "_s + QString::number(fetch_.status) : fetch_.error);
        Refuse();
        return;
    }
    const QByteArray signature = fetch_.body;
    const QString keyFile = UpdateFiles::PublisherKey(installDir_, host_.PublisherKeySetting());
    QString error;
    if (!ReleaseSignature::VerifyFile(target_, signature, keyFile, error)) {
        lastError = error;
        Refuse();
        return;
    }
    if (path_ == Path::NewProgram) {
        // The launcher checks the program again against this signature.
        if (!LocalFile::WriteAtomically(UpdateFiles::PendingSignature(installDir_), signature)) {
            lastError = u"cannot write the signature beside the program"_s;
            Refuse();
            return;
        }
        // The offered version is recorded before the restart, which runs RestartDelayMs later from
        // restartTimer_.
        host_.SetVersion(offered_);
        ui_.ShowMessage(UpdateTexts::Text(175), IUpdateUi::Icon::Information);
        // Nothing may have started while the message was up.
        host_.StopBackup();
        host_.StopRestore();
        restartTimer_.start(RestartDelayMs);
        End();
        return;
    }
    // Executable only now that it verified.
    ::chmod(LocalFile::Native(target_).constData(), 0755);
    const QString pkexec = QStandardPaths::findExecutable(u"pkexec"_s);
    bool started = false;
    // Without pkexec nothing is started and the failure message is shown.
    if (!pkexec.isEmpty())
        started = QProcess::startDetached(pkexec, {ProcessPath(target_)},
                                          ProcessPath(host_.UserFolder()));
    if (!started) {
        ui_.ShowMessage(UpdateTexts::UpdateStartFailed() + ByteText::Display(target_),
                        IUpdateUi::Icon::None);
        End();
        return;
    }
    // End comes first so busy_ is cleared and Finished emitted before the settings are saved and
    // the window closes.
    End();
    host_.SaveSettings();
    host_.CloseMainWindow();
}

void UpdateCommand::Refuse()
{
    qDebug().noquote() << "update refused:" << lastError;
    // Both downloaded files are removed so that nothing unverified remains to be run or put in
    // place.
    LocalFile::Remove(target_);
    if (path_ == Path::NewProgram)
        LocalFile::Remove(UpdateFiles::PendingSignature(installDir_));
    ui_.ShowMessage(UpdateTexts::Text(105), path_ == Path::NewProgram ? IUpdateUi::Icon::Error
                                                                      : IUpdateUi::Icon::None);
    End();
}

void UpdateCommand::OnRestartTimer()
{
    restartTimer_.stop();
    host_.SaveSettings();
    const QString launcher = UpdateFiles::Launcher(installDir_);
    // The launcher runs from the installation folder; when it cannot start, only a message is
    // shown and the program keeps running.
    if (!QProcess::startDetached(ProcessPath(launcher), {u"restart"_s}, ProcessPath(installDir_))) {
        ui_.ShowMessage(UpdateTexts::RestartFailed(), IUpdateUi::Icon::Error);
        return;
    }
    host_.CloseMainWindow();
}

void UpdateCommand::End()
{
    busy_ = false;
    emit Finished();
}
