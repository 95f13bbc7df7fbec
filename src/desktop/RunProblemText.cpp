/*
 * Builds a page's problem line and tool-tip details from the run's problem text, the files not
 * moved and the local names skipped. The details list each part that is present, with each list
 * cut to twenty entries. The line reports only the first part present, in the order problem,
 * failures, skipped, shortened to about sixty characters.
 */
#include "desktop/RunProblemText.h"

#include "settings/ByteText.h"

#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype LineLength = 60;
constexpr qsizetype DetailEntries = 20;

// The end of a long text: of a path, the end names the file.
QString Tail(const QString &text, qsizetype length)
{
    // The ellipsis takes one of the length's characters. A 100-character text cut to 60 keeps its
    // last 59 characters plus the ellipsis.
    return text.size() <= length ? text : u"\u2026"_s + text.right(length - 1);
}

// "name: cause", the name cut to its end when a length is given.
QString Entry(const RunFailure &f, qsizetype nameLength = -1)
{
    QString name = ByteText::Display(f.name);
    if (nameLength > 0)
        name = Tail(name, nameLength);
    // An empty cause gives the name alone.
    return f.cause.isEmpty() ? name : name + u": "_s + ByteText::Display(f.cause);
}

void AddDetails(QStringList &details, const QString &heading, const QList<RunFailure> &entries)
{
    if (entries.isEmpty())
        return;
    details.append(heading);
    for (qsizetype i = 0; i < entries.size() && i < DetailEntries; ++i)
        details.append(u"  "_s + Entry(entries[i]));
    // For example, 25 entries list 20 and end with "and 5 more".
    if (entries.size() > DetailEntries)
        details.append(u"  and %1 more"_s.arg(entries.size() - DetailEntries));
}

} // namespace

RunProblemText RunProblemText::Of(const QString &problem, const QList<RunFailure> &failures,
                                  const QList<RunFailure> &skipped, bool restore)
{
    RunProblemText text;
    QStringList details;
    if (!problem.isEmpty())
        details.append(ByteText::Display(problem));
    AddDetails(details,
               restore ? u"Not restored in the last pass:"_s : u"Not sent in the last pass:"_s,
               failures);
    AddDetails(details, u"Skipped (names a list file cannot hold):"_s, skipped);
    text.details = details.join(u'\n');

    if (!problem.isEmpty()) {
        text.line = Tail(ByteText::Display(problem), LineLength);
    } else if (!failures.isEmpty()) {
        const QString what = restore ? u"not restored"_s : u"not sent"_s;
        // The name gets half the line so the count still fits; the cause itself is not cut.
        const QString first = Entry(failures.first(), LineLength / 2);
        if (failures.size() == 1)
            text.line = first + u" ("_s + what + u')';
        else
            text.line = u"%1 files %2, the first: "_s.arg(failures.size()).arg(what) + first;
    } else if (!skipped.isEmpty()) {
        const QString first = Entry(skipped.first(), LineLength / 2);
        if (skipped.size() == 1)
            text.line = u"Skipped: "_s + first;
        else
            text.line = u"%1 local names skipped, the first: "_s.arg(skipped.size()) + first;
    }
    // With no problem, failures or skipped names, both line and details are empty.
    return text;
}
