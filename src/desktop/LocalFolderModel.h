#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <vector>

// The entries of one local folder for the item picker: folders first, then
// files, each group by name regardless of case. Read at once with the exact
// bytes of the names (see ByteText), so every name can be picked back.
class LocalFolderModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, TimeColumn, ColumnCount };
    // Data role of the name column: the entry's name as a byte text.
    static constexpr int NameRole = Qt::UserRole + 1;

    explicit LocalFolderModel(QObject *parent = nullptr);

    // Lists folder (a byte text). False, with the list empty, when it cannot
    // be read.
    bool SetFolder(const QString &folder);
    const QString &Folder() const { return folder_; }
    void SetShowHidden(bool show);

    bool IsFolder(int row) const { return entries_[static_cast<std::size_t>(row)].folder; }
    QString Name(int row) const { return entries_[static_cast<std::size_t>(row)].name; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Entry {
        QString name; // bytes
        QString shown;
        bool folder = false;
        std::int64_t size = 0;
        std::int64_t time = 0;
    };

    QString folder_;
    std::vector<Entry> entries_;
    QIcon folderIcon_;
    QIcon fileIcon_;
    bool showHidden_ = false;
};
