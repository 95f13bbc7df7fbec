/*
 * Creates a uniquely named folder under TMPDIR, or under /tmp when TMPDIR is unset or empty, and
 * deletes it with all its contents on destruction. File(), Write() and Read() work on names
 * relative to that folder.
 */
#include "support/TempFolder.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <filesystem>

TempFolder::TempFolder()
{
    const char *base = std::getenv("TMPDIR");
    QByteArray tmpl = QByteArray(base && *base ? base : "/tmp") + "/larkvault-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place. The process aborts when it fails, since every helper
    // builds on the folder.
    if (::mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    path_ = ByteText::Text(tmpl);
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(std::filesystem::path(LocalFile::Native(path_).toStdString()), ec);
}

QString TempFolder::File(const QString &name) const
{
    return path_ + QLatin1Char('/') + name;
}

QString TempFolder::Write(const QString &name, const QByteArray &content) const
{
    const QString path = File(name);
    std::error_code ec;
    std::filesystem::create_directories(
        std::filesystem::path(LocalFile::Native(path).toStdString()).parent_path(), ec);
    LocalFile file;
    // Truncate makes a rewrite replace older, longer content. A failed open or write also aborts
    // the process.
    if (!file.Open(path, LocalFile::ForWrite | LocalFile::Create | LocalFile::Truncate)
        || !file.WriteAll(content.constData(), content.size()))
        std::abort();
    return path;
}

QByteArray TempFolder::Read(const QString &name) const
{
    QByteArray content;
    LocalFile::ReadAll(File(name), content);
    return content;
}
