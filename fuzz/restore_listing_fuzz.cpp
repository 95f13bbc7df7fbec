// The listing file restore_set.lst as the selection tree reads it, with
// nodes ticked where the input says. Every node can be found again by its
// path, a selection names only listing lines, and the restore list written
// on confirming reads back as exactly the selected lines with ",0".
//
// Input: byte 0 seeds the ticks; the rest is the listing file.
#include "FuzzSupport.h"

#include "restore/RestoreSelectionModel.h"
#include "settings/ByteText.h"
#include "settings/CCommonFunctions.h"

#include <cstring>

using namespace Qt::Literals::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const FuzzSupport::ScratchFile listing("restore-set");
    static const FuzzSupport::ScratchFile restoreList("restore-list");
    static const FuzzSupport::ScratchFile statusList("rstatus-list");
    listing.Write(data + 1, size - 1);

    RestoreSelectionModel model;
    FUZZ_CHECK(model.Load(listing.Path()));
    const QStringList &lines = model.ListingLines();

    // Every node below the root "\\" stands for a path that finds it again,
    // as the command line's restore of a path does; paths the walk never
    // writes (empty components, "/", a file used as a folder) are left out.
    for (int node = 1; node < model.NodeCount(); ++node) {
        FUZZ_CHECK(model.Parent(node) >= 0 && model.Parent(node) < node);
        const QString path = model.RemotePath(node);
        bool plain = path.startsWith(u'\\') && !path.endsWith(u'\\') && !path.contains(u'/')
                     && !path.contains(u"\\\\"_s);
        for (int up = model.Parent(node); up != RestoreSelectionModel::TreeRoot && plain;
             up = model.Parent(up))
            plain = !model.IsFile(up);
        if (!plain)
            continue;
        model.ClearChecks();
        FUZZ_CHECK(model.TickPath(path));
    }

    // The size text never outgrows its buffer, however long the field.
    for (const QString &line : lines) {
        const QStringView sizeField = QStringView(line).mid(line.lastIndexOf(u',') + 1);
        char small[8];
        std::memset(small, 'x', sizeof small);
        const qsizetype n = RestoreSelectionModel::FormatSize(sizeField, small, sizeof small);
        FUZZ_CHECK(n >= 0 && n < qsizetype(sizeof small) && small[n] == '\0');
        FUZZ_CHECK(!RestoreSelectionModel::SizeText(sizeField).isEmpty());
    }

    model.ClearChecks();
    FuzzSupport::Choices choices(data[0]);
    for (int node = 1; node < model.NodeCount(); ++node)
        model.SetChecked(node, choices.Between(0, 3) == 0);
    const std::vector<qsizetype> selected = model.SelectedLines();
    for (const qsizetype i : selected)
        FUZZ_CHECK(i >= 0 && i < lines.size());
    const QStringList records = model.SelectedRecords();
    FUZZ_CHECK(records.size() == qsizetype(selected.size()));

    restoreList.Write(QByteArray("old\n"));
    statusList.Write(QByteArray("old\n"));
    FUZZ_CHECK(model.Confirm(restoreList.Path(), statusList.Path()));
    CCommonFunctions cf;
    QStringList status;
    FUZZ_CHECK(cf.ReadLines(status, statusList.Path()) == 0); // deleted
    QStringList written;
    const bool present = cf.ReadLines(written, restoreList.Path()) == 1;
    FUZZ_CHECK(present == !records.isEmpty());
    FUZZ_CHECK(written == records);
    return 0;
}
