/*
 * Reads the name and size out of one line of a Unix-style directory listing, and decides how a
 * name is displayed and which entries are shown. readEntry() first lets nameColumn() look for the
 * date, since the name begins one blank after it; only when that fails does recoverEntry() fall
 * back on counting columns. Neither way fills in the attributes, which isShown() needs.
 */
#include "ftp/listing_parser.h"

#include <vector>

namespace Listing {

QString recoverName(QStringView line)
{
    // Drops eight fields, so "-rw-r--r-- 1 u g 5 Jan 1 2020 a b" leaves "a b". A line with fewer
    // blanks gives what follows the last of them. Blanks at the start of a name are lost here.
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

namespace {

bool allDigits(QStringView s, qsizetype min, qsizetype max)
{
    if (s.size() < min || s.size() > max)
        return false;
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

bool isMonth(QStringView s)
{
    if (s.size() != 3)
        return false;
    // Any three letters pass, so month names in other languages do too; the fields around it have
    // to confirm the date.
    for (const QChar c : s)
        if (!c.isLetter())
            return false;
    return true;
}

bool isTimeOrYear(QStringView s)
{
    const qsizetype colon = s.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return allDigits(s, 4, 4);
    // "9:05", "14:30" and "2024" pass, "14:5" does not. The values are not checked for range.
    return allDigits(s.first(colon), 1, 2) && allDigits(s.sliced(colon + 1), 2, 2);
}

} // namespace

std::optional<Columns> nameColumn(QStringView line)
{
    // The fields with where each ends, up to the one a name could start after.
    struct Field {
        QStringView text;
        qsizetype end;
    };
    std::vector<Field> fields;
    qsizetype i = 0;
    while (i < line.size() && fields.size() < 10) {
        while (i < line.size() && line[i] == QLatin1Char(' '))
            ++i;
        const qsizetype start = i;
        while (i < line.size() && line[i] != QLatin1Char(' '))
            ++i;
        if (i > start)
            fields.push_back({line.sliced(start, i - start), i});
        // Attributes, links, owner, group, size, month, day, time: a date begins at the fifth
        // field at the latest (no group) and at the sixth at the most.
        for (size_t m = 4; m + 2 < fields.size() && m <= 5; ++m) {
            // `m` is where the month would stand, and it is tried only when the newest field would
            // be the time. So the earliest date wins, and a name that itself looks like a date is
            // not reached.
            if (m + 3 != fields.size())
                continue;
            if (allDigits(fields[m - 1].text, 1, 20) && isMonth(fields[m].text) && allDigits(fields[m + 1].text, 1, 2)
                && isTimeOrYear(fields[m + 2].text)) {
                // One blank separates date and name; further blanks belong to the name, so "2020
                // a" gives " a". A line that ends with the date or that blank has no name.
                const qsizetype nameStart = fields[m + 2].end + 1;
                if (nameStart >= line.size())
                    return std::nullopt;
                return Columns{line.sliced(nameStart).toString(), fields[m - 1].text.toString()};
            }
        }
    }
    return std::nullopt;
}

void recoverEntry(QStringView line, TFTPDirectoryEntry& entry)
{
    entry.name = recoverName(line);
    const qsizetype nameWords = QStringView(entry.name).split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    if (nameWords < 2)
        return;
    // Only the usual nine columns (eight fields before the name) say where the size stands.
    const QList<QStringView> fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // In "-rw-r--r-- 1 u g 5 1 Jan 2020 a b" the day stands before the month, so nameColumn()
    // finds no date. Ten fields less two name words make eight, and the size is "5". Otherwise
    // entry.size keeps what it held.
    if (fields.size() - nameWords == 8)
        entry.size = fields[4].toString();
}

void readEntry(QStringView line, TFTPDirectoryEntry& entry)
{
    if (std::optional<Columns> columns = nameColumn(line)) {
        entry.name = std::move(columns->name);
        entry.size = std::move(columns->size);
        return;
    }
    recoverEntry(line, entry);
}

QString shownName(QStringView name)
{
    QString shown;
    shown.reserve(name.size());
    qsizetype first = 0;
    while (first < name.size() && name[first] == QLatin1Char(' '))
        ++first;
    // Only blanks outside [first, end) are marked: in " a b " those at 0 and 4, not the one at 2.
    // In a name of blanks alone `first` reaches the end and all are marked.
    qsizetype end = name.size();
    while (end > first && name[end - 1] == QLatin1Char(' '))
        --end;
    // Each character gives exactly one: a tab (0x09) becomes U+2409. The result is for display; it
    // no longer names the file on the server.
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c == u' ' && (i < first || i >= end))
            shown += QChar(0x2423);
        else if (c < 0x20)
            shown += QChar(char16_t(0x2400 + c));
        else if (c == 0x7f)
            shown += QChar(0x2421);
        else if (c >= 0x80 && c < 0xa0)
            shown += QChar(0xfffd);
        else
            shown += QChar(c);
    }
    return shown;
}

bool isDirectory(QStringView attributes)
{
    return !attributes.isEmpty() && (attributes[0] == QLatin1Char('d') || attributes[0] == QLatin1Char('D'));
}

bool hasXbeExtension(QStringView name)
{
    qsizetype i = name.size() - 1;
    // Stops at the last dot, backslash or colon, so a dot in a folder name does not count:
    // "game.xbe.bak" and "a.xbe\b" fail, "GAME.XBE" passes. An empty name starts at -1 and fails.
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
