#include "ftp/listing_parser.h"

namespace Listing {

QString recoverName(QStringView line)
{
    for (int step = 0; step < 8; ++step) {
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        if (blank < 0)
            break;
        qsizetype i = blank;
        while (i < line.size() && line[i].unicode() <= 0x20)
            ++i;
        line = line.sliced(i);
    }
    return line.toString();
}

void recoverEntry(QStringView line, TFTPDirectoryEntry& entry)
{
    entry.name = recoverName(line);
    const qsizetype nameWords = QStringView(entry.name).split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    if (nameWords < 2)
        return;
    // Only the usual nine columns (eight fields before the name) say where the size stands.
    const QList<QStringView> fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() - nameWords == 8)
        entry.size = fields[4].toString();
}

bool isDirectory(QStringView attributes)
{
    return !attributes.isEmpty() && (attributes[0] == QLatin1Char('d') || attributes[0] == QLatin1Char('D'));
}

bool hasXbeExtension(QStringView name)
{
    qsizetype i = name.size() - 1;
    while (i >= 0 && name[i] != QLatin1Char('.') && name[i] != QLatin1Char('\\') && name[i] != QLatin1Char(':'))
        --i;
    if (i < 0 || name[i] != QLatin1Char('.'))
        return false;
    return name.sliced(i).compare(QLatin1String(".xbe"), Qt::CaseInsensitive) == 0;
}

bool isShown(const TFTPDirectoryEntry& entry)
{
    return isDirectory(entry.attributes) || hasXbeExtension(entry.name);
}

} // namespace Listing
