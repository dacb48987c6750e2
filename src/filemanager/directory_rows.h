#pragma once

#include "ftp/browsing_ftp_client.h"

#include <QList>
#include <QString>
#include <Qt>

#include <optional>

class QTreeWidget;
class QTreeWidgetItem;

// The rows of an FTP window's directory list. A row keeps the entry as listed (name, size text,
// attributes); the "Size" column shows the size in units, the bytes in its tooltip. Commands
// read a row's listed values through here, never by parsing what the column shows.
namespace DirectoryRows {

// The name exactly as listed, kept on the "Name" column's cell (the caption shows control
// characters visibly).
inline constexpr int ListedNameRole = Qt::UserRole;
// The listed size text, kept on the "Size" column's cell.
inline constexpr int ListedSizeRole = Qt::UserRole;
// Set on the row that stands for the parent folder.
inline constexpr int ParentRole = Qt::UserRole + 1;
// The entry's place in the listing, which rows that compare equal keep.
inline constexpr int ListedIndexRole = Qt::UserRole + 2;

QTreeWidgetItem* makeRow(const TFTPDirectoryEntry& entry, int listedIndex);
// The ".." row: going up from the listed folder.
QTreeWidgetItem* makeParentRow();

// The name as listed (also for rows that only hold texts).
QString name(const QTreeWidgetItem* row);
// The size exactly as listed (also for rows that only hold texts).
QString sizeText(const QTreeWidgetItem* row);
QString attributes(const QTreeWidgetItem* row);
bool isDirectory(const QTreeWidgetItem* row);
bool isParent(const QTreeWidgetItem* row);

// A listed size as bytes: digits only, else nothing.
std::optional<qint64> bytes(const QString& sizeText);
// "4.50 MB" for a size in bytes; any other text as it is.
QString shownSize(const QString& sizeText);

// Whether a directory has a parent to go up to: any but "/" (and an unknown, empty one).
bool hasParent(const QString& directory);

// Name (case-insensitively), size (by bytes) or attributes; column -1 keeps the listed order.
// Whatever the column and direction, the ".." row comes first, then folders, then files; rows
// that compare equal keep their listed order.
struct Order {
    int column = -1;
    Qt::SortOrder direction = Qt::AscendingOrder;
    bool operator==(const Order&) const = default;
};
void sort(QList<QTreeWidgetItem*>& rows, Order order);
// Puts the list's rows in that order, keeping the selection and the current row.
void sortList(QTreeWidget& list, Order order);

} // namespace DirectoryRows
