/*
 * Splits one line of a directory listing into its fields and judges from them whether the entry is
 * shown. parseLine takes the name as the last field, so a name containing blanks comes out as its
 * last word only; recoverName works from the same raw line to get it whole. The functions keep no
 * state between calls.
 */
#include "filemanager/listing_parser.h"

#include <QList>

namespace Listing {

std::optional<Entry> parseLine(QStringView line)
{
    // Only the first, the last and the fifth-from-last field matter, so remember field bounds
    // instead of building a list of strings for every line of a large listing.
    struct Span { qsizetype from, to; };
    Span first{0, 0};
    Span ring[5];  // the last five fields seen
    qsizetype count = 0;
    const qsizetype n = line.size();
    qsizetype i = 0;
    for (;;) {
        const qsizetype start = i;
        while (i < n && line[i] != QLatin1Char(' '))
            ++i;
        const Span field{start, i};
        if (count == 0)
            first = field;
        // Field k lands in slot k % 5, overwriting field k - 5. With 9 fields, the last (index 8)
        // is in slot 3 and the size (index 4) in slot 4.
        ring[count % 5] = field;
        ++count;
        if (i >= n)
            break;
        while (i < n && line[i] == QLatin1Char(' '))
            ++i;
    }
    // This also keeps count - 5 below from going negative.
    if (count < 8)
        return std::nullopt;
    const Span last = ring[(count - 1) % 5];
    const Span size = ring[(count - 5) % 5];
    return Entry{line.sliced(first.from, first.to - first.from).toString(),
                 line.sliced(last.from, last.to - last.from).toString(),
                 line.sliced(size.from, size.to - size.from).toString()};
}

QString recoverName(QStringView line)
{
    for (int step = 0; step < 8; ++step) {
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        if (blank < 0)
            break;
        qsizetype i = blank;
        // Only a blank ends a field, but control characters right after it are dropped too.
        while (i < line.size() && line[i].unicode() <= 0x20)
            ++i;
        line = line.sliced(i);
    }
    return line.toString();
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
    // An empty name starts at i = -1 and ends here.
    if (i < 0 || name[i] != QLatin1Char('.'))
        return false;
    return name.sliced(i).compare(QLatin1String(".xbe"), Qt::CaseInsensitive) == 0;
}

bool isShown(const Entry& entry)
{
    return isDirectory(entry.attributes) || hasXbeExtension(entry.name);
}

} // namespace Listing
