/*
 * Runs one HTTP download in a modal window. DoModal checks the URL and the target, opens the
 * target through HttpDownload, wires its signals to the labels and the bar, then waits in exec.
 * Cancel and Escape only ask for an abort; the window closes when the transfer's Ended signal
 * reaches OnEnded, which turns the ending into Accepted or Rejected. A private widget paints pages
 * moving from a server to a computer while the transfer runs.
 */
#include "desktop/CHttpDownloadDlg.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"
#include "update/HttpDownload.h"
#include "update/IUpdateUi.h"
#include "update/UpdateServer.h"
#include "update/UpdateTexts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Pages travelling from a server to a computer, drawn by hand: our own
// picture of a download, running while the transfer does.
class TransferAnimation : public QWidget
{
public:
    explicit TransferAnimation(QWidget *parent) : QWidget(parent)
    {
        setMinimumSize(280, 64);
        timer_.setInterval(40);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // Fifty frames at 40 ms make one full journey of a page last two seconds.
            frame_ = (frame_ + 1) % Frames;
            update();
        });
    }
    void Play() { timer_.start(); }
    void Stop()
    {
        // Repainting after the stop clears the pages, since paintEvent draws them only while the
        // timer runs.
        timer_.stop();
        update();
    }
    bool Playing() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette pal = palette();
        const int h = height();
        const QRectF server(12, h * 0.15, h * 0.45, h * 0.7);
        const QRectF screen(width() - 12 - h * 0.8, h * 0.2, h * 0.8, h * 0.5);
        // The server: a tower with three drive bays.
        p.setPen(QPen(pal.color(QPalette::WindowText), 1.5));
        p.setBrush(pal.color(QPalette::Button));
        p.drawRoundedRect(server, 3, 3);
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(server.left() + 4, server.top() + 8 + i * 7),
                       QPointF(server.right() - 4, server.top() + 8 + i * 7));
        // The computer: a screen on a stand.
        p.drawRoundedRect(screen, 3, 3);
        p.drawLine(QPointF(screen.center().x(), screen.bottom()),
                   QPointF(screen.center().x(), screen.bottom() + h * 0.12));
        p.drawLine(QPointF(screen.center().x() - h * 0.15, screen.bottom() + h * 0.12),
                   QPointF(screen.center().x() + h * 0.15, screen.bottom() + h * 0.12));
        if (!timer_.isActive())
            return;
        // Three pages on their way, evenly spaced, rising and falling.
        const double from = server.right() + 8;
        // The end point is moved left by one page width, so a page stops 8 px before the screen.
        const double to = screen.left() - 8 - h * 0.2;
        p.setBrush(pal.color(QPalette::Base));
        for (int i = 0; i < 3; ++i) {
            // Each page is a third of a trip ahead of the last: at frame 25 the three pages are at
            // 0.5, 0.83 and 0.17 of the way.
            const double t = std::fmod(frame_ / double(Frames) + i / 3.0, 1.0);
            const double x = from + (to - from) * t;
            // The sine lifts a page most at mid-way: its top is at 0.38 of the height at either
            // end and at 0.08 when t is 0.5.
            const double y = h * 0.5 - std::sin(t * M_PI) * h * 0.3 - h * 0.12;
            p.drawRect(QRectF(x, y, h * 0.2, h * 0.26));
        }
    }

private:
    static constexpr int Frames = 50;
    QTimer timer_;
    int frame_ = 0;
};

} // namespace

CHttpDownloadDlg::CHttpDownloadDlg(IUpdateUi &ui, QWidget *parent) : QDialog(parent), ui_(ui)
{
    setWindowTitle(UpdateTexts::Text(104));
    setModal(true);
    animation = new TransferAnimation(this);
    statusLine = new QLabel(this);
    fileFromLine = new QLabel(this);
    progress = new QProgressBar(this);
    progress->setTextVisible(false);
    // A range of 0 to 0 shows a busy bar until the transfer reports a maximum through
    // RangeChanged.
    progress->setRange(0, 0);
    timeLeftLabel = new QLabel(UpdateTexts::Text(176), this);
    timeLeftLine = new QLabel(u"Please wait..."_s, this);
    rateLabel = new QLabel(UpdateTexts::Text(177), this);
    rateLine = new QLabel(u"Please wait..."_s, this);
    cancelButton = new QPushButton(u"Cancel"_s, this);
    // These lines carry server and file names, so they are taken as plain text and no markup in
    // them is rendered.
    for (QLabel *line : {statusLine, fileFromLine, timeLeftLine, rateLine})
        line->setTextFormat(Qt::PlainText);
    statusLine->setObjectName(u"statusLine"_s);
    fileFromLine->setObjectName(u"fileFromLine"_s);
    timeLeftLine->setObjectName(u"timeLeftLine"_s);
    rateLine->setObjectName(u"rateLine"_s);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(animation);
    layout->addWidget(statusLine);
    layout->addWidget(fileFromLine);
    layout->addWidget(progress);
    auto *grid = new QGridLayout;
    grid->addWidget(timeLeftLabel, 0, 0);
    grid->addWidget(timeLeftLine, 0, 1);
    grid->addWidget(rateLabel, 1, 0);
    grid->addWidget(rateLine, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    // 226 dialog units wide: about 57 average characters of the dialog font.
    setMinimumWidth(fontMetrics().averageCharWidth() * 57);
    connect(cancelButton, &QPushButton::clicked, this, &CHttpDownloadDlg::reject);
}

CHttpDownloadDlg::~CHttpDownloadDlg()
{
    // The transfer object deletes an unfinished target as it goes.
    delete transfer_;
}

int CHttpDownloadDlg::DoModal()
{
    QUrl parsed;
    // A URL that does not parse ends the call before the window is shown.
    if (!HttpDownload::ParseUrl(url, parsed))
        return IdCancel;
    if (!userName.isEmpty()) {
        parsed.setUserName(userName);
        parsed.setPassword(password);
    }
    // An existing target is only replaced when the user agrees; on a refusal nothing has been
    // opened yet.
    if (LocalFile::Exists(target)
        && !ui_.AskYesNo(UpdateTexts::Format(171, ByteText::Display(target)),
                         IUpdateUi::Icon::None))
        return IdCancel;

    transfer_ = new HttpDownload;
    if (clock)
        transfer_->clock = clock;
    transfer_->askCredentials = [this](const QString &server, QString &user, QString &pass) {
        return ui_.AskCredentials(server, user, pass);
    };
    // A non-zero code from opening the target is shown as a number, and the window is never shown.
    if (const int error = transfer_->OpenTarget(target); error != 0) {
        ui_.ShowMessage(UpdateTexts::Format(172, QString::number(error)), IUpdateUi::Icon::None);
        return IdCancel;
    }
    const QString shown = HttpDownload::ShownName(parsed);
    fileFromLine->setText(UpdateTexts::Format(145, shown, parsed.host()));
    connect(transfer_, &HttpDownload::StatusChanged, statusLine, [this](const QString &text) {
        // After Cancel the status line keeps the abort text instead of the transfer's later
        // updates.
        if (!abortRequested_)
            statusLine->setText(text);
    });
    connect(transfer_, &HttpDownload::CaptionChanged, this, &QWidget::setWindowTitle);
    connect(transfer_, &HttpDownload::RangeChanged, progress,
            [this](int maximum) { progress->setRange(0, maximum); });
    connect(transfer_, &HttpDownload::PositionChanged, progress, &QProgressBar::setValue);
    connect(transfer_, &HttpDownload::TimeLeftChanged, timeLeftLine, &QLabel::setText);
    connect(transfer_, &HttpDownload::RateChanged, rateLine, &QLabel::setText);
    connect(transfer_, &HttpDownload::Ended, this,
            [this](HttpDownload::End end) { OnEnded(static_cast<int>(end)); });

    // From here reject only asks for an abort until OnEnded sets finished_ again; before DoModal
    // finished_ is true, so a close goes straight through.
    finished_ = false;
    PlayAnimation(true);
    transfer_->Start(parsed, UpdateServer::ProductWord().toLatin1(), timeoutMs);
    // The hook runs after Start and before exec, so the transfer is already under way when it is
    // called.
    if (onStarted)
        onStarted(*this);
    return exec() == QDialog::Accepted ? IdOk : IdCancel;
}

void CHttpDownloadDlg::PlayAnimation(bool play)
{
    // The cast holds because the constructor always creates animation as a TransferAnimation.
    auto *pictures = static_cast<TransferAnimation *>(animation);
    if (play)
        pictures->Play();
    else
        pictures->Stop();
}

void CHttpDownloadDlg::reject()
{
    if (finished_) {
        QDialog::reject();
        return;
    }
    // A second Cancel while the abort is pending is ignored; the window stays until the transfer
    // reports its end.
    if (abortRequested_)
        return;
    abortRequested_ = true;
    cancelButton->setEnabled(false);
    statusLine->setText(UpdateTexts::Text(173));
    transfer_->Abort();
}

void CHttpDownloadDlg::OnEnded(int end)
{
    finished_ = true;
    PlayAnimation(false);
    const auto how = static_cast<HttpDownload::End>(end);
    // Completed counts as success only when no abort was asked for; a completion that arrives
    // after Cancel still returns Rejected.
    if (how == HttpDownload::End::Completed && !abortRequested_) {
        done(QDialog::Accepted);
        return;
    }
    // The error text is shown only for a failure the user did not cause; an aborted end closes
    // silently.
    if (how == HttpDownload::End::Failed && !abortRequested_)
        ui_.ShowMessage(transfer_->errorText, IUpdateUi::Icon::None);
    done(QDialog::Rejected);
}
