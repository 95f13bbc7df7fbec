#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The words after the command: options (--name, --name VALUE or
// --name=VALUE) and positional arguments; "--" ends the options.
class CliArguments
{
public:
    // flags: options without a value; valued: options that take one.
    bool Parse(const QStringList &words, const QStringList &flags, const QStringList &valued);

    bool Has(const QString &option) const { return options_.contains(option); }
    QString Value(const QString &option, const QString &fallback = QString()) const;
    // A whole number option: false (with Error()) when it is not one or out of range.
    bool Number(const QString &option, qint64 fallback, qint64 min, qint64 max, qint64 &value);
    const QStringList &Positional() const { return positional_; }
    const QString &Error() const { return error_; }

private:
    QMap<QString, QString> options_;
    QStringList positional_;
    QString error_;
};
