#pragma once

#include <QByteArray>
#include <QString>

// A throwaway folder under $TMPDIR, removed with everything in it at the end.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    // The folder, without a trailing "/".
    const QString &Path() const { return path_; }
    // Path() + "/" + name.
    QString File(const QString &name) const;
    // Writes content to name (folders below are created), returns its path.
    QString Write(const QString &name, const QByteArray &content) const;
    QByteArray Read(const QString &name) const;

private:
    QString path_;
};
