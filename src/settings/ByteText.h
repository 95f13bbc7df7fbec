#pragma once

#include <QByteArray>
#include <QString>

// Every text of the core holds one byte per character (code units 0 to 255):
// list files, the settings file, local paths and remote names all keep the
// bytes they came with. A local path therefore reaches the OS as exactly the
// bytes the user's file system gave us, whatever their encoding.
class ByteText
{
public:
    // The bytes of a text, one per character; characters above 255 become '?'.
    static QByteArray Bytes(const QString &text);
    // A text holding these bytes, one character per byte.
    static QString Text(const QByteArray &bytes);
    static QString Text(const char *bytes, qsizetype size);
    // For people: the bytes read as UTF-8 (a terminal or a window shows this).
    static QString Display(const QString &text);
    // From people (command line, prompts, widgets): UTF-8 into bytes.
    static QString FromDisplay(const QString &text);
};
