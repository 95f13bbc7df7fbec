/*
 * Lists one local folder with POSIX opendir, readdir and stat, and serves the entries as a
 * three-column table. Each name keeps its raw bytes as a byte text beside its display form.
 * SetFolder rebuilds the whole list inside a model reset, and SetShowHidden reads the same folder
 * again when the flag changes. Rows are sorted once, when the folder is read; data only looks them
 * up by row.
 */
#include "desktop/LocalFolderModel.h"

#include "settings/ByteText.h"
#include "settings/LocalFile.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QStyle>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

LocalFolderModel::LocalFolderModel(QObject *parent)
    : QAbstractTableModel(parent),
      folderIcon_(QApplication::style()->standardIcon(QStyle::SP_DirIcon)),
      fileIcon_(QApplication::style()->standardIcon(QStyle::SP_FileIcon))
{ }

bool LocalFolderModel::SetFolder(const QString &folder)
{
    // The reset brackets the whole read, so views never see a half-filled list. When opendir
    // fails, the list stays empty.
    beginResetModel();
    folder_ = folder;
    entries_.clear();
    DIR *dir = ::opendir(LocalFile::Native(folder).constData());
    if (dir) {
        // The slash is added only when it is missing, so a folder of "/" gives "/name" and not
        // "//name".
        const QByteArray base = LocalFile::Native(folder.endsWith(u'/') ? folder : folder + u'/');
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            // A name that starts with a dot counts as hidden.
            if (!showHidden_ && name.startsWith('.'))
                continue;
            Entry entry;
            entry.name = ByteText::Text(name);
            entry.shown = ByteText::Display(entry.name);
            struct stat st = {};
            const QByteArray path = base + name;
            // A link shows what it leads to; a dangling one as a file.
            if (::stat(path.constData(), &st) != 0 && ::lstat(path.constData(), &st) != 0)
                continue;
            entry.folder = S_ISDIR(st.st_mode);
            entry.size = st.st_size;
            // Only the whole seconds of the modification time are kept.
            entry.time = st.st_mtim.tv_sec;
            entries_.push_back(std::move(entry));
        }
        ::closedir(dir);
        // Folders sort before files. Within each group, display names compare regardless of case,
        // and a tie falls back to the exact names, so "readme" and "README" always keep the same
        // order.
        std::sort(entries_.begin(), entries_.end(), [](const Entry &a, const Entry &b) {
            if (a.folder != b.folder)
                return a.folder;
            const int order = a.shown.compare(b.shown, Qt::CaseInsensitive);
            return order != 0 ? order < 0 : a.name < b.name;
        });
    }
    endResetModel();
    // After closedir, dir is only compared with null to report whether the folder could be read.
    return dir != nullptr;
}

void LocalFolderModel::SetShowHidden(bool show)
{
    if (show == showHidden_)
        return;
    showHidden_ = show;
    // Reads the current folder again; the result of SetFolder is dropped.
    SetFolder(folder_);
}

int LocalFolderModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int LocalFolderModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LocalFolderModel::data(const QModelIndex &index, int role) const
{
    // A row past the end gives an empty value instead of indexing out of range.
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const Entry &e = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == NameColumn)
            return e.shown;
        if (index.column() == SizeColumn)
            return e.folder ? QString() : QLocale().formattedDataSize(e.size);
        // Any column other than name and size shows the time, so TimeColumn needs no case of its
        // own.
        return QLocale().toString(QDateTime::fromSecsSinceEpoch(e.time), QLocale::ShortFormat);
    case Qt::DecorationRole:
        if (index.column() != NameColumn)
            return QVariant();
        // The icons are made once in the constructor and shared by every row.
        return e.folder ? folderIcon_ : fileIcon_;
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    case NameRole:
        return e.name;
    default:
        return QVariant();
    }
}

QVariant LocalFolderModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NameColumn:
        return u"Name"_s;
    case SizeColumn:
        return u"Size"_s;
    default:
        return u"Date Modified"_s;
    }
}
