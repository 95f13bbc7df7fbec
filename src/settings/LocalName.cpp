/*
 * Checks names received from outside before they become one local path component. Printable makes
 * such names fit for messages by turning control characters into "?".
 */
#include "settings/LocalName.h"

using namespace Qt::Literals::StringLiterals;

namespace LocalName {

bool IsUnsafeComponent(const QString &component)
{
    if (component.isEmpty() || component == u"."_s || component == u".."_s)
        return true;
    for (const QChar c : component) {
        const char16_t u = c.unicode();
        // Characters below 0x20, DEL and "/" are refused; a backslash or a non-ASCII letter
        // passes.
        if (u < 0x20 || u == 0x7F || u == u'/')
            return true;
    }
    return false;
}

QString Printable(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    return out;
}

bool CheckName(const QString &name, QString &error)
{
    if (!IsUnsafeComponent(name))
        return true;
    error = u"Refused unsafe remote file name \""_s + Printable(name) + u"\""_s;
    return false;
}

} // namespace LocalName
