#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// How the FTP windows read a LIST line and decide what the directory list shows.
namespace Listing {

struct Entry {
    QString attributes;
    QString name;
    QString size;
};

// Fields are split at runs of blanks; a leading blank leaves an empty first field. A line of
// at least 8 fields is an entry: attributes = first field, name = last, size = four before it.
std::optional<Entry> parseLine(QStringView line);

// The name with its blanks kept: the line without its first eight fields. Each step drops
// the text up to the next blank and then every blank and control character after it; a line
// that runs out of blanks earlier keeps what is left.
QString recoverName(QStringView line);

// "d" or "D" first; an empty attribute text is no directory.
bool isDirectory(QStringView attributes);
// The extension is the text from the name's last "." when no "\" or ":" follows it.
bool hasXbeExtension(QStringView name);
// Directories and XBE executables are listed, nothing else.
bool isShown(const Entry& entry);

} // namespace Listing
