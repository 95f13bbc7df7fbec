#pragma once

#include <QString>
#include <QStringList>

struct StoredSettings;

// The settings-file values by their names, as `larkvault config` reads and
// writes them: the rows of the settings table, with times also given as a
// local date and RESTORE_FOLDER made absolute.
class CliConfig
{
public:
    // The settings file's names, in the order the file lists them.
    static QStringList Names();
    static bool IsName(const QString &name);
    // The value as the settings file holds it.
    static QString Get(const StoredSettings &settings, const QString &name);
    // Checks and sets one value; false with error (for the user) when the
    // name is unknown or the value does not fit. Nothing changes then.
    static bool Set(StoredSettings &settings, const QString &name, const QString &value,
                    QString &error);
    // "2026-12-15T02:00" (seconds optional, "T" or a blank) in local time.
    static bool ParseLocalTime(const QString &text, qint64 &seconds);
    // One line per setting: name, range and meaning, for the help text.
    static QString HelpText();
};
