#pragma once

#include "ftp/browsing_ftp_client.h"

#include <QString>
#include <QStringView>

#include <optional>

// What the FTP windows make of the client's parsed listing: the names with their blanks, and
// which entries the directory list shows. The line parse itself is the client's.
namespace Listing {

// The name with its blanks kept: the line without its first eight fields. Each step drops
// the text up to the next blank and then every blank and control character after it; a line
// that runs out of blanks earlier keeps what is left.
QString recoverName(QStringView line);

// The name exactly as an "ls -l" line gives it, blanks at either end kept: the text one blank
// after the time or year field, found as a size, a month, a day and a time or year in a row.
// Nothing when the line has no such fields or no name after them: where the name begins
// cannot then be told. The size is the field before the month.
struct Columns {
    QString name;
    QString size;
};
std::optional<Columns> nameColumn(QStringView line);

// The entry as the window shows it: the recovered name and, when that name holds blanks on a
// line of the usual nine columns, the size from the fifth field. The line parse counts from
// the end of the line and would show a field of the date as the size of such a name.
void recoverEntry(QStringView line, TFTPDirectoryEntry& entry);

// The name and size an FTP window shows for a listing line's entry: the name column exactly,
// where the line has one (see nameColumn), else the recovery above.
void readEntry(QStringView line, TFTPDirectoryEntry& entry);

// A name as a row shows it, so that names differing only in blanks or control bytes can be
// told apart: a blank at either end as U+2423, a C0 control byte and DEL as its control
// picture (U+2400 + byte, U+2421), a C1 control byte as U+FFFD. None of these is a Latin-1
// character, so no name on the wire shows the same. Blanks inside the name stay blanks.
QString shownName(QStringView name);

// "d" or "D" first; an empty attribute text is no directory.
bool isDirectory(QStringView attributes);
// The extension is the text from the name's last "." when no "\" or ":" follows it.
bool hasXbeExtension(QStringView name);
// Directories and XBE executables are listed, nothing else.
bool isShown(const TFTPDirectoryEntry& entry);

} // namespace Listing
