#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class HttpDownload;
class IUpdateUi;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// "Downloading..": fetches one file over HTTP into a local file while it
// shows an animation, the status line, the file and its server, the
// kilobytes received, the time left and the rate, and lets the user cancel.
// The transfer runs on the event loop; the window never blocks. A transfer
// that does not complete leaves no file.
class CHttpDownloadDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int IdOk = 1;
    static constexpr int IdCancel = 2;

    // ui: the questions, error messages and the credentials prompt.
    explicit CHttpDownloadDlg(IUpdateUi &ui, QWidget *parent = nullptr);
    ~CHttpDownloadDlg() override;

    // Set before DoModal: the URL and the target (a byte text).
    QString url;
    QString target;
    // Optional; sent when the user name is not empty. Never stored.
    QString userName;
    QString password;
    // How long the server may stay silent, in milliseconds.
    int timeoutMs = 60000;
    // The clock of the rate and the time left; tests drive their own.
    std::function<qint64()> clock;
    // Called once the transfer has started (tests watch it through this).
    std::function<void(CHttpDownloadDlg &)> onStarted;

    // Shows the dialog modally: IdOk when the whole body is in the target,
    // IdCancel otherwise (any error already shown, the partial file deleted).
    int DoModal();
    HttpDownload *Transfer() const { return transfer_; }

    // The animation runs while the transfer does (pictures of the window
    // start it by hand).
    void PlayAnimation(bool play);

    // The Cancel button and the window's close while the transfer runs.
    void reject() override;

    QWidget *animation;
    QLabel *statusLine;     // 1023
    QLabel *fileFromLine;   // 1024
    QProgressBar *progress; // 1025
    QLabel *timeLeftLabel;  // 1041
    QLabel *timeLeftLine;   // 1026
    QLabel *rateLabel;      // 1042
    QLabel *rateLine;       // 1027
    QPushButton *cancelButton;

private:
    void OnEnded(int end);

    IUpdateUi &ui_;
    HttpDownload *transfer_ = nullptr;
    bool abortRequested_ = false;
    bool finished_ = true;
};
