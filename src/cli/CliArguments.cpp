/*
 * Splits the words after the command into options and positional arguments in one pass, checked
 * against caller-given lists of flags and valued options. Each Parse() starts from empty state and
 * stops at the first bad word with Error() set. Value() and Number() then read the parsed options,
 * and Number() also checks a range.
 */
#include "cli/CliArguments.h"

using namespace Qt::Literals::StringLiterals;

bool CliArguments::Parse(const QStringList &words, const QStringList &flags,
                         const QStringList &valued)
{
    options_.clear();
    positional_.clear();
    error_.clear();
    bool optionsEnded = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        // Any word without two leading dashes, and every word after "--", is positional, so "-x"
        // and "-" pass through as arguments.
        if (optionsEnded || !word.startsWith(u"--"_s) || word == u"-"_s) {
            positional_.append(word);
            continue;
        }
        if (word == u"--"_s) {
            optionsEnded = true;
            continue;
        }
        QString name = word.mid(2);
        QString value;
        // The split is at the first '=', so "--a=b=c" gives the name "a" and the value "b=c".
        const qsizetype eq = name.indexOf(u'=');
        const bool inlineValue = eq >= 0;
        if (inlineValue) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        }
        if (flags.contains(name)) {
            if (inlineValue) {
                error_ = u"--"_s + name + u" takes no value"_s;
                return false;
            }
            // Inserting into the QMap replaces an earlier entry, so an option given twice keeps
            // its last value.
            options_.insert(name, QString());
        } else if (valued.contains(name)) {
            if (!inlineValue) {
                if (i + 1 >= words.size()) {
                    error_ = u"--"_s + name + u" needs a value"_s;
                    return false;
                }
                // The next word is taken as the value even when it starts with "--": "--host --x"
                // sets host to "--x".
                value = words[++i];
            }
            options_.insert(name, value);
        } else {
            error_ = u"unknown option --"_s + name;
            return false;
        }
    }
    return true;
}

QString CliArguments::Value(const QString &option, const QString &fallback) const
{
    return options_.value(option, fallback);
}

bool CliArguments::Number(const QString &option, qint64 fallback, qint64 min, qint64 max,
                          qint64 &value)
{
    // A missing option yields the fallback without the range check.
    if (!Has(option)) {
        value = fallback;
        return true;
    }
    bool ok = false;
    value = Value(option).toLongLong(&ok);
    // With min 1, "--retries=0" fails here, and so does "--retries=abc".
    if (!ok || value < min || value > max) {
        error_ = u"--"_s + option + u" takes a whole number from "_s + QString::number(min)
                 + u" to "_s + QString::number(max);
        return false;
    }
    return true;
}
