#pragma once

#include <QString>

// Version texts as the update server sends them ("1.21\n") and the numbers
// they compare by.
class UpdateVersion
{
public:
    // The text with every "." removed, read as a decimal integer: leading
    // white space skipped, an optional sign, digits up to the first other
    // character; no digits give 0, and values beyond int are clamped.
    // "1.20" gives 120, "1.2.0" 120, "1.3" 13, an error page 0.
    static int Number(const QString &text);
    // The reply as a version text to show and to keep: its first line
    // without surrounding white space, at most 255 characters.
    static QString Clean(const QString &reply);
};
