/*
 * Builds the launcher's small frameless window and does its work in two steps. Initialise reads
 * INSTALL_DIR, refuses an unusable folder with a warning, strips trailing slashes, lets
 * PendingProgram put a verified pending program in place with the publisher key, and starts the
 * single-shot timer. OnTimer then, after "restart", polls the single-instance lock until the old
 * program lets go or the wait runs out, and replaces the process with the main program. The seams
 * set in the constructor are what Initialise and OnTimer call, so tests may replace them between
 * construction and Initialise.
 */
#include "launcher/CStartCorvaneDlg.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "settings/UserPaths.h"
#include "shell/InstanceLock.h"
#include "update/PendingProgram.h"
#include "update/UpdateFiles.h"
#include "update/UpdateServer.h"
#include "update/UpdateTexts.h"

#include <QApplication>
#include <QDebug>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Builds a null-terminated argv from args, so the new program's argv[0] is the first element of
// args (the product word from OnTimer), not the path. execv replaces this process and returns only
// on failure.
void ExecProgram(const QString &folder, const QString &program, const QStringList &args)
{
    // A failed change leaves the current folder; the program is still
    // started by its full path, never looked up in the current folder.
    if (::chdir(LocalFile::Native(folder).constData()) != 0)
        qDebug() << "launcher: cannot change to the installation folder";
    const QByteArray path = LocalFile::Native(program);
    std::vector<QByteArray> storage;
    for (const QString &a : args)
        storage.push_back(ByteText::Bytes(a));
    // Pointers are taken only after storage is complete, and storage lives until execv, so every
    // argv entry points into a live buffer.
    std::vector<char *> argv;
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(path.constData(), argv.data());
    qDebug() << "launcher: cannot start the main program";
}

} // namespace

CStartCorvaneDlg::CStartCorvaneDlg(const QString &commandLine, QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint), commandLine_(commandLine)
{
    setWindowTitle(UpdateTexts::StartingCaption());
    setWindowIcon(QApplication::windowIcon());
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(UpdateTexts::StartingCaption(), this);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    // 110 by 8 dialog units of the system font, with room around the line.
    const QFontMetrics metrics(font());
    const int unitX = metrics.averageCharWidth();
    // A horizontal dialog unit is a quarter of the average character width: with 7-pixel
    // characters, 110 units is 192 pixels. The window is widened to the caption plus 24 when that
    // is more.
    setFixedSize(std::max(110 * unitX / 4, metrics.horizontalAdvance(text->text()) + 24),
                 metrics.height() * 2 + 8);

    warn = [this](const QString &message) {
        QMessageBox::warning(this, u"Larkvault"_s, message);
    };
    startProgram = ExecProgram;
    wait = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    mainProgramRunning = [] {
        InstanceLock lock;
        return lock.Acquire(UserPaths::ConfigFolder()) == InstanceLock::AlreadyRunning;
    };
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &CStartCorvaneDlg::OnTimer);
}

bool CStartCorvaneDlg::Initialise()
{
    const int read = common_.ReadRegistryStrings(u"Software\\Larkvault"_s, names_, values_);
    installDir_ = values_.value(0);
    // An empty or relative folder would point the swap and the start at
    // whatever the current folder holds: treated as no installation.
    if (read == 0 || !UpdateFiles::UsableInstallDir(installDir_)) {
        warn(UpdateTexts::InvalidInstallation());
        return false;
    }
    // Trailing slashes are removed but a lone "/" is kept, e.g. "/opt/x//" becomes "/opt/x".
    while (installDir_.size() > 1 && installDir_.endsWith(u'/'))
        installDir_.chop(1);

    QStringList keySetting{QString()};
    common_.ReadConfigValues({u"PUBLISHER_KEY_FILE"_s}, keySetting,
                             UserPaths::UserFolder() + u"/config"_s);
    PendingProgram pending;
    pending.wait = wait;
    // A refused or failed swap is only logged; the launcher goes on and starts whatever program is
    // in place.
    const PendingProgram::Outcome outcome =
        pending.Apply(installDir_, UpdateFiles::PublisherKey(installDir_, keySetting.value(0)));
    if (outcome == PendingProgram::Outcome::Refused || outcome == PendingProgram::Outcome::Failed)
        qDebug().noquote() << "launcher: the pending program stays where it is:" << pending.error;

    // The first delay: 1000 ms after "restart", 100 ms otherwise.
    period_ = commandLine_ == u"restart"_s ? RestartPeriodMs : ShortPeriodMs;
    timer_.start(period_);
    return true;
}

void CStartCorvaneDlg::OnTimer()
{
    timer_.stop();
    // After "restart", the timer is rerun every 250 ms while the lock is held, at most 120 times
    // (30000 / 250); then the program is started whether or not the lock came free.
    if (commandLine_ == u"restart"_s && waitedMs_ < CloseWaitMs && mainProgramRunning()) {
        waitedMs_ += ClosePollMs;
        timer_.start(ClosePollMs);
        return;
    }
    startProgram(installDir_, UpdateFiles::MainProgram(installDir_),
         {UpdateServer::ProductWord(), u"Start"_s});
    // Still here: the program did not start. The window stays until closed.
}
