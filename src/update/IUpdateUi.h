#pragma once

#include <QString>

// What the update command needs of a front end: questions, messages with
// their icon, the download dialog and the credentials prompt. Texts are for
// people (paths already made readable).
class IUpdateUi
{
public:
    enum class Icon { None, Information, Warning, Error };
    // The dialog results of the download.
    static constexpr int IdOk = 1;
    static constexpr int IdCancel = 2;

    virtual ~IUpdateUi() = default;
    // Yes and No; true for Yes.
    virtual bool AskYesNo(const QString &text, Icon icon) = 0;
    virtual void ShowMessage(const QString &text, Icon icon) = 0;
    // The download dialog, modal: IdOk when the whole file is in target
    // (a byte text), IdCancel otherwise, the partial file deleted.
    virtual int RunDownload(const QString &url, const QString &target) = 0;
    // User name and password for a server or proxy that asks; false when
    // the user declines. Never stored.
    virtual bool AskCredentials(const QString &server, QString &user, QString &password) = 0;
};
