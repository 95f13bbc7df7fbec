#pragma once

#include <QString>

// The texts of the update command and of the download dialog, by their
// number in the program's string table, and the fixed texts around them.
class UpdateTexts
{
public:
    // The text of a number; empty for a number the table does not hold.
    static QString Text(int number);
    // Text(number) with "%1" and "%2" replaced in one pass, so that a
    // replacement holding "%2" is not replaced again.
    static QString Format(int number, const QString &arg1, const QString &arg2 = QString());
    static QString Format(const QString &text, const QString &arg1,
                          const QString &arg2 = QString());

    static QString AlreadyLatest();     // followed by the current version
    static QString UpdateStartFailed(); // followed by the downloaded file's path
    static QString RestartFailed();
    static QString NoUpdateServer();
    static QString BadUpdateServer(); // followed by the setting's value
    static QString InvalidInstallation();
    static QString StartingCaption();
};
