/*
 * Picks single facts out of FTP reply lines, a byte count or a quoted path, and builds the texts
 * shown when sizes disagree or secrets must be hidden. announcedBytes only locates the digits and
 * leaves their conversion to decimal, which caps instead of wrapping, so a huge figure stays large
 * and positive. The functions keep no state and can be called in any order.
 */
#include "ftp/reply_text.h"

#include <limits>

namespace ReplyText {

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

} // namespace

qint64 announcedBytes(QStringView line)
{
    // The reply code is no size: "150 BYTE stream" announces nothing.
    if (line.size() >= 4 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]) && (line[3] == u' ' || line[3] == u'-'))
        line = line.mid(4);
    qsizetype from = line.size();
    // The from > 0 test also keeps from - 1 from becoming -1, which lastIndexOf reads as the end
    // of the line: a "byte" at index 0 would then be found over and over.
    while (from > 0) {
        const qsizetype at = line.lastIndexOf(u"byte", from - 1, Qt::CaseInsensitive);
        if (at < 0)
            break;
        from = at;
        qsizetype after = at + 4;
        if (after < line.size() && (line[after] == u's' || line[after] == u'S'))
            ++after;
        if (after < line.size() && (isLetter(line[after]) || isDigit(line[after])))
            continue;  // "bytecode", "bytesize": not the word
        qsizetype end = at;
        while (end > 0 && line[end - 1] == u' ')
            --end;
        qsizetype begin = end;
        while (begin > 0 && isDigit(line[begin - 1]))
            --begin;
        // No digits before the word, or digits glued to a letter as in "a12 bytes", make no size;
        // the search goes on to the left.
        if (begin == end || (begin > 0 && isLetter(line[begin - 1])))
            continue;
        return decimal(line.sliced(begin, end - begin));
    }
    return -1;
}

QString quotedPath(QStringView line)
{
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    const qsizetype open = line.indexOf(QLatin1Char('"'));
    if (open < 0)
        return {};
    const qsizetype close = line.lastIndexOf(QLatin1Char('"'));
    if (close == open)
        return line.sliced(open + 1).toString();
    QString path;
    const QStringView inner = line.sliced(open + 1, close - open - 1);
    path.reserve(inner.size());
    // The first quote of a pair is added and the second skipped, so a""b gives a"b. A lone quote
    // is kept.
    for (qsizetype i = 0; i < inner.size(); ++i) {
        path += inner[i];
        if (inner[i] == QLatin1Char('"') && i + 1 < inner.size() && inner[i + 1] == QLatin1Char('"'))
            ++i;
    }
    return path;
}

qint64 decimal(QStringView digits)
{
    qint64 value = 0;
    for (QChar c : digits) {
        const int digit = c.unicode() - '0';
        // Tested before multiplying, since signed overflow is undefined. After 922337203685477580
        // a 7 still gives the exact maximum, while an 8 returns the cap.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return value;
}

QString masked(QString text, std::initializer_list<QStringView> secrets)
{
    for (QStringView secret : secrets)
        if (secret.size() >= 4)
            text.replace(secret.toString(), QStringLiteral("****"));
    return text;
}

QString sizeMismatch(qint64 received, qint64 announced)
{
    if (announced < 0 || received == announced)
        return {};
    if (received < announced)
        return QStringLiteral("Connection closed before the whole file arrived: %1 of %2 bytes").arg(received).arg(announced);
    return QStringLiteral("Received %1 bytes where %2 were announced.").arg(received).arg(announced);
}

} // namespace ReplyText
