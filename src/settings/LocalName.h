#pragma once

#include <QString>

// Names that come from outside (a server's listing, a restore list) before
// they become one component of a local path or a line of a list file.
namespace LocalName {
// Empty, ".", "..", or holding "/" or a control character: never a local
// path component.
bool IsUnsafeComponent(const QString &component);
// True for a usable file name; else false with a message naming it.
bool CheckName(const QString &name, QString &error);
// The text fit for a message or a status line: control characters become "?".
QString Printable(const QString &text);
} // namespace LocalName
