#pragma once

#include <QString>
#include <QStringList>

struct AppSettings;

// The settings-file values by their names, as `larkvault config` reads and
// writes them, with the ranges the settings dialogs enforce.
class CliConfig
{
public:
    // The settings file's names, in the order the file lists them.
    static const QStringList &Names();
    static bool IsName(const QString &name);
    // The value as the settings file holds it.
    static QString Get(const AppSettings &settings, const QString &name);
    // Checks and sets one value; false with error (for the user) when the
    // name is unknown or the value out of range. Nothing changes then.
    static bool Set(AppSettings &settings, const QString &name, const QString &value,
                    QString &error);
    // "2026-12-15T02:00" (seconds optional, "T" or a blank) in local time.
    static bool ParseLocalTime(const QString &text, qint64 &seconds);
};
