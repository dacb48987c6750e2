/*
 * Makes the rows of a directory list, reads their listed values back and sorts them. A row carries
 * the listed name and size text as item data beside the captions, and the reading functions fall
 * back to the caption where a row has no such data. Sorting compares through these same functions,
 * so a size is ordered by its bytes and not by its rounded text.
 */
#include "filemanager/directory_rows.h"

#include "ftp/folder_copy.h"
#include "ftp/listing_parser.h"

#include <QSet>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>

namespace DirectoryRows {

QTreeWidgetItem* makeRow(const TFTPDirectoryEntry& entry, int listedIndex)
{
    const QString shown = Listing::shownName(entry.name);
    auto* row = new QTreeWidgetItem(QStringList{shown, shownSize(entry.size), entry.attributes});
    row->setData(0, ListedNameRole, entry.name);
    // This role has the same number as the one for the name; only the column keeps the two apart.
    row->setData(1, ListedSizeRole, entry.size);
    row->setData(0, ListedIndexRole, listedIndex);
    // A name or attribute text cut by its column is read whole here.
    row->setToolTip(0, shown);
    row->setToolTip(2, entry.attributes);
    const std::optional<qint64> n = bytes(entry.size);
    row->setToolTip(1, n ? FolderCopy::count(*n) + (*n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"))
                         : entry.size);
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

QTreeWidgetItem* makeParentRow()
{
    auto* row = new QTreeWidgetItem(QStringList{QStringLiteral("..")});
    row->setData(0, ParentRole, true);
    row->setData(0, ListedIndexRole, -1);
    row->setToolTip(0, QStringLiteral("Up one folder"));
    return row;
}

QString name(const QTreeWidgetItem* row)
{
    const QVariant listed = row->data(0, ListedNameRole);
    return listed.isValid() ? listed.toString() : row->text(0);
}

QString sizeText(const QTreeWidgetItem* row)
{
    const QVariant listed = row->data(1, ListedSizeRole);
    return listed.isValid() ? listed.toString() : row->text(1);
}

QString attributes(const QTreeWidgetItem* row)
{
    return row->text(2);
}

// The ".." row is ruled out first, so commands meant for listed folders never take it for one.
bool isDirectory(const QTreeWidgetItem* row)
{
    return !isParent(row) && Listing::isDirectory(attributes(row));
}

bool isParent(const QTreeWidgetItem* row)
{
    return row->data(0, ParentRole).toBool();
}

std::optional<qint64> bytes(const QString& sizeText)
{
    // Eighteen digits always fit a qint64, so the conversion cannot overflow; a longer text counts
    // as no number. Signs, spaces and separators are refused too: "1,024" gives nothing.
    if (sizeText.isEmpty() || sizeText.size() > 18)
        return std::nullopt;
    for (QChar c : sizeText)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    return sizeText.toLongLong();
}

QString shownSize(const QString& sizeText)
{
    const std::optional<qint64> n = bytes(sizeText);
    return n ? FolderCopy::formatBytes(*n) : sizeText;
}

bool hasParent(const QString& directory)
{
    return !directory.isEmpty() && directory != QLatin1String("/");
}

namespace {

int tier(const QTreeWidgetItem* row)
{
    return isParent(row) ? 0 : isDirectory(row) ? 1 : 2;
}

int listedIndex(const QTreeWidgetItem* row)
{
    return row->data(0, ListedIndexRole).toInt();
}

// <0, 0, >0 by the column alone.
int compareColumn(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column)
{
    switch (column) {
    case 0:
        return QString::compare(name(a), name(b), Qt::CaseInsensitive);
    case 1: {
        // Sizes that are no number come before every number, among themselves by their text.
        const std::optional<qint64> x = bytes(sizeText(a)), y = bytes(sizeText(b));
        if (x && y)
            return *x < *y ? -1 : *x > *y ? 1 : 0;
        if (x || y)
            return x ? 1 : -1;
        return QString::compare(sizeText(a), sizeText(b));
    }
    case 2:
        return QString::compare(attributes(a), attributes(b));
    default:
        return 0;
    }
}

} // namespace

void sort(QList<QTreeWidgetItem*>& rows, Order order)
{
    // Only the column's result is turned round by the direction; tier and listed place are not.
    // Two files of 10 bytes listed at 2 and 5 stay in that order whether sizes go up or down.
    // Column -1 compares everything equal, leaving tier and listed place to decide.
    std::stable_sort(rows.begin(), rows.end(), [order](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        const int ta = tier(a), tb = tier(b);
        if (ta != tb)
            return ta < tb;
        const int c = compareColumn(a, b, order.column);
        if (c != 0)
            return order.direction == Qt::AscendingOrder ? c < 0 : c > 0;
        return listedIndex(a) < listedIndex(b);
    });
}

void sortList(QTreeWidget& list, Order order)
{
    // Taking rows out of the list loses its current row and selection, so both are noted first.
    // The items themselves live on: the list gives them up to `rows` and gets them back below.
    QTreeWidgetItem* current = list.currentItem();
    QList<QTreeWidgetItem*> rows;
    QSet<QTreeWidgetItem*> selected;
    for (QTreeWidgetItem* row : list.selectedItems())
        selected.insert(row);
    const bool updates = list.updatesEnabled();
    list.setUpdatesEnabled(false);
    while (list.topLevelItemCount() > 0)
        rows << list.takeTopLevelItem(0);
    sort(rows, order);
    list.addTopLevelItems(rows);
    // NoUpdate moves the current row without touching the selection, which is then restored row by
    // row.
    if (current)
        list.setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* row : rows)
        row->setSelected(selected.contains(row));
    list.setUpdatesEnabled(updates);
}

} // namespace DirectoryRows
