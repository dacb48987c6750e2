/*
 * Decides whether and where a broken FTP transfer goes on, and whether a finished one is whole,
 * from plain values and without any I/O. For a download, the origin record decoded from beside the
 * part is compared with what the server says now, planDownload picks the offsets, judgeOverlap
 * checks the first bytes that arrive and judgeDownload the final count. For an upload,
 * uploadResumeAt picks the offset, firstUploadStep and afterRefusal walk through the ways to
 * store, and judgeUpload compares the sizes. No state is held between calls, so the caller carries
 * each answer to the next question. Where the evidence for resuming is missing or contradictory,
 * the plans fall back to byte 0.
 */
#include "ftp/resume.h"

#include "ftp/reply_text.h"

#include <QList>

namespace Resume {

bool restAccepted(int code)
{
    return code == 350;
}

qint64 sizeFromReply(int code, QStringView line)
{
    // The length test comes first because sliced(4) needs at least four characters.
    if (code != 213 || line.size() < 5)
        return -1;
    // "213 " and the digits, nothing else but the line end.
    QStringView rest = line.sliced(4).trimmed();
    if (rest.isEmpty())
        return -1;
    for (const QChar c : rest)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    return ReplyText::decimal(rest);
}

UploadStep firstUploadStep(qint64 offset)
{
    return offset > 0 ? UploadStep::RestStor : UploadStep::Fresh;
}

UploadStep afterRefusal(UploadStep step)
{
    // Each refusal moves one way down and never back, so an upload that starts at RestStor has at
    // most three tries before Failed, and one that starts at Fresh has one.
    switch (step) {
    case UploadStep::RestStor:
        return UploadStep::Append;
    case UploadStep::Append:
        return UploadStep::Fresh;
    case UploadStep::Fresh:
    case UploadStep::Failed:
        break;
    }
    return UploadStep::Failed;
}

// --- the same file, both ways ---

namespace {

bool allDigits(QStringView text)
{
    // Empty text is refused here so that callers can count on at least one digit, as in a time
    // stamp that ends in a bare dot.
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// A record's fields: one a line, in this order, each Latin-1 with "\" and line ends escaped.
constexpr const char* kOriginTag = "part-of 1";

QByteArray escaped(const QString& text)
{
    QByteArray out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\')
            out += "\\\\";
        else if (u == '\n')
            out += "\\n";
        else if (u == '\r')
            out += "\\r";
        else if (u < 0x100)
            out += char(u);
        else
            out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
    }
    return out;
}

std::optional<QString> unescaped(QByteArrayView line)
{
    QString out;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != '\\') {
            out += QChar(uchar(c));
            continue;
        }
        if (++i >= line.size())
            return std::nullopt;
        switch (line[i]) {
        case '\\': out += QLatin1Char('\\'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 'u': {
            // i stands on the 'u', so the four digits take i + 1 to i + 4 and the last of them
            // must still lie inside the line.
            if (i + 4 >= line.size())
                return std::nullopt;
            bool ok = false;
            const uint u = QByteArray(line.sliced(i + 1, 4).data(), 4).toUInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            out += QChar(char16_t(u));
            i += 4;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

QByteArray encodeOrigin(const Origin& o)
{
    // The order of the fields is the format: decodeOrigin finds them by line index. A change to
    // the fields or their order needs the same change there, and a new tag so that older records
    // are turned down.
    QByteArray out = kOriginTag;
    out += '\n' + escaped(o.address) + '\n' + escaped(o.user) + '\n' + escaped(o.path) + '\n' + QByteArray::number(o.size) + '\n'
           + escaped(o.modified) + '\n';
    return out;
}

std::optional<Origin> decodeOrigin(QByteArrayView bytes)
{
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n') {
            lines.append(bytes.sliced(start, i - start));
            start = i + 1;
        }
    // start equals the size only when the last byte is a line end, so a record cut off in its last
    // line is refused, as is one with a line too many or too few.
    if (start != bytes.size() || lines.size() != 6 || lines[0] != kOriginTag)
        return std::nullopt;
    Origin o;
    const std::optional<QString> address = unescaped(lines[1]);
    const std::optional<QString> user = unescaped(lines[2]);
    const std::optional<QString> path = unescaped(lines[3]);
    const std::optional<QString> modified = unescaped(lines[5]);
    if (!address || !user || !path || !modified)
        return std::nullopt;
    o.address = *address;
    o.user = *user;
    o.path = *path;
    o.modified = *modified;
    // Eighteen digits always fit in a qint64, whose maximum has nineteen, so toLongLong cannot
    // overflow. "-1" is the one negative value taken, for a size the server did not tell.
    const QByteArrayView size = lines[4];
    if (size == "-1")
        o.size = -1;
    else if (allDigits(QString::fromLatin1(size)) && size.size() <= 18)
        o.size = QByteArray(size.data(), size.size()).toLongLong();
    else
        return std::nullopt;
    return o;
}

QString modifiedFromReply(int code, QStringView line)
{
    if (code != 213 || line.size() < 5)
        return {};
    const QStringView stamp = line.sliced(4).trimmed();
    // YYYYMMDDHHMMSS, a fraction of a second after a dot where the server keeps one.
    const qsizetype dot = stamp.indexOf(QLatin1Char('.'));
    const QStringView whole = dot < 0 ? stamp : stamp.first(dot);
    // The fraction is checked but kept in the result, so sameOrigin tells "20261226023800.123"
    // from the same second without a fraction.
    if (whole.size() != 14 || !allDigits(whole) || (dot >= 0 && !allDigits(stamp.sliced(dot + 1))))
        return {};
    return stamp.toString();
}

bool sameOrigin(const Origin& recorded, const Origin& now)
{
    // Two empty paths compare equal but say only that neither directory is known, so they must not
    // count as the same file.
    return !recorded.path.isEmpty() && recorded == now;
}

DownloadPlan planDownload(qint64 partSize, bool asciiType, const std::optional<Origin>& recorded, const Origin& now)
{
    // A missing part, given as -1, is caught by the overlap test as well. That test also keeps
    // restAt above 0 in the plan returned at the end.
    if (asciiType || partSize <= kOverlap || !recorded || !sameOrigin(*recorded, now))
        return {};
    if (now.size >= 0 && partSize > now.size)
        return {};
    // A part of 200000 bytes gives resumeAt 200000 and restAt 134464: the last 65536 bytes are
    // fetched again for judgeOverlap. A part as long as the file passes too, and then only the
    // overlap is left to fetch.
    return {partSize, partSize - kOverlap};
}

DownloadQuestions questionsBeforeDownload(qint64 partSize, qint64 listedSize)
{
    if (listedSize < 0 || partSize > kOverlap)
        return {};
    // A record without a time stamp is safe here: a part that could go on is longer than the
    // overlap, so longer than the recorded size, and planDownload never goes on from it.
    return {false, listedSize > kOverlap};
}

Overlap judgeOverlap(QByteArrayView received, QByteArrayView partAtRest, QByteArrayView partHead)
{
    // Views are equal only with the same length and bytes, so a short read matches neither unless
    // the part's slice is just as short. Where both slices hold the same bytes, Matches wins.
    if (received == partAtRest)
        return Overlap::Matches;
    if (received == partHead)
        return Overlap::FromStart;
    return Overlap::Other;
}

Announced announcedSize(QStringView line)
{
    // A "kbytes" figure gets through as -1, because the "k" stands between the digits and "byte".
    const qint64 bytes = ReplyText::announcedBytes(line);
    if (bytes >= 0)
        return {bytes, 0};
    // pure-ftpd: "150 57735.9 kbytes to download", the size / 1024 to one decimal.
    const qsizetype at = line.indexOf(QLatin1String(" kbytes"), 0, Qt::CaseInsensitive);
    if (at <= 0)
        return {};
    qsizetype begin = at;
    while (begin > 0 && ((line[begin - 1] >= QLatin1Char('0') && line[begin - 1] <= QLatin1Char('9')) || line[begin - 1] == QLatin1Char('.')))
        --begin;
    const QStringView figure = line.sliced(begin, at - begin);
    const qsizetype dot = figure.indexOf(QLatin1Char('.'));
    // begin < 4 keeps the reply code from being read as a size, as in "150 kbytes", and guarantees
    // that line[begin - 1] exists.
    if (begin < 4 || figure.isEmpty() || line[begin - 1] != QLatin1Char(' '))
        return {};
    const QStringView whole = dot < 0 ? figure : figure.first(dot);
    const QStringView tenths = dot < 0 ? QStringView() : figure.sliced(dot + 1);
    if (!allDigits(whole) || (dot >= 0 && (tenths.size() != 1 || !allDigits(tenths))) || whole.size() > 12)
        return {};
    // Counting in tenths keeps this in integers: 57735.9 becomes 577359, then 59121561 bytes. The
    // limit of 12 digits above keeps the product by 1024 far below the qint64 maximum. Half a
    // tenth of a KiB is 51.2 bytes, and a slack of 52 also covers the fraction lost in the
    // division.
    const qint64 tenthsOfKiB = ReplyText::decimal(whole) * 10 + (tenths.isEmpty() ? 0 : tenths[0].unicode() - '0');
    // Rounded to the nearest tenth: the size lies within half a tenth of a KiB of the figure.
    return {tenthsOfKiB * 1024 / 10, tenths.isEmpty() ? 512 : 52};
}

QString judgeDownload(qint64 from, qint64 received, qint64 fileSize, Announced announced)
{
    if (fileSize >= 0)
        return ReplyText::sizeMismatch(from + received, fileSize);
    if (announced.bytes < 0)
        return {};
    const auto near = [&](qint64 count) { return count >= announced.bytes - announced.slack && count <= announced.bytes + announced.slack; };
    // With from 134464 and 65536 bytes received, an announced 200000 agrees with the sum and an
    // announced 65536 with the rest alone; both mean a whole file.
    if (near(from + received) || (from > 0 && near(received)))
        return {};
    // Measured against the whole file, as the user sees it.
    if (from + received < announced.bytes - announced.slack)
        return ReplyText::sizeMismatch(from + received, announced.bytes);
    return QStringLiteral("Received %1 bytes where %2 were announced.").arg(from + received).arg(announced.bytes);
}

bool sameUpload(const Cut& cut, const Cut& now)
{
    // from and sent are left out: they describe one attempt, not the file.
    return !cut.directory.isEmpty() && cut.address == now.address && cut.user == now.user && cut.directory == now.directory
           && cut.remoteName == now.remoteName && cut.localPath == now.localPath && cut.localSize == now.localSize
           && cut.localModified == now.localModified && cut.localSize >= 0;
}

qint64 uploadResumeAt(const std::optional<Cut>& cut, const Cut& now, qint64 remoteSize)
{
    if (!cut || !sameUpload(*cut, now))
        return 0;
    // For a file of 1000000 bytes cut with from 0 and sent 500000, a remote size of 400000 goes on
    // there. At 600000 the server holds more than the cut attempt sent, so the bytes are not known
    // to be this file's, and the upload starts over.
    if (remoteSize <= 0 || remoteSize >= now.localSize || remoteSize < cut->from || remoteSize > cut->sent)
        return 0;
    return remoteSize;
}

QString judgeUpload(const QString& remoteName, qint64 consoleSize, qint64 localSize)
{
    if (consoleSize < 0 || consoleSize == localSize)
        return {};
    return QStringLiteral("The console holds %1 bytes of %2 where the file has %3: the upload is not complete")
        .arg(consoleSize)
        .arg(remoteName)
        .arg(localSize);
}

bool isTransient(const Failure& failure)
{
    switch (failure.kind()) {
    case Failure::Kind::ConnectionLost:
    case Failure::Kind::TimedOut:
        return true;
    case Failure::Kind::Refused:
        switch (failure.replyCode()) {
        case 421:  // service closing
        case 425:  // no data connection (a session whose helper died answers every PORT so)
        case 426:  // transfer cut
        case 450:  // file busy
        case 451:  // local error on the server's side
            return true;
        default:
            // A plain 550 is final, but the same code followed by a hang-up is worth a new
            // session. Codes outside this range and the list above are final.
            return failure.replyCode() >= 500 && failure.replyCode() <= 599 && failure.serverClosed();
        }
    case Failure::Kind::General:
    case Failure::Kind::LocalFile:
    case Failure::Kind::Protocol:
    case Failure::Kind::Aborted:  // the user's word, even where the connection went with it
        break;
    }
    return false;
}

QString formatOffset(qint64 bytes)
{
    if (bytes < 1024)
        return bytes == 1 ? QStringLiteral("1 byte") : QString::number(bytes) + QStringLiteral(" bytes");
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // Step up while the rounded figure would read 1024 or more.
    while (unit < 4 && value >= 1023.95) {
        value /= 1024.0;
        ++unit;
    }
    // 1048524 bytes read "1023.9 KB", and one byte more reads "1.0 MB". The loop stops at the last
    // unit, so larger values only grow in PB.
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString resumingLine(const QString& name, qint64 offset)
{
    // Both values go into one arg call, which fills the markers in a single pass, so a "%2" inside
    // the name stays as it is.
    return QStringLiteral("Resuming %1 at %2").arg(name, formatOffset(offset));
}

QString retryLine(const QString& shownPath, const QString& reason)
{
    return QStringLiteral("Connection lost at %1: %2").arg(shownPath, reason);
}

QString waitingLine(int retry, int delayMs)
{
    // 8000 ms reads "8" and 1500 ms reads "1.5".
    const QString delay = delayMs % 1000 == 0 ? QString::number(delayMs / 1000) : QString::number(delayMs / 1000.0);
    return QStringLiteral("Waiting for the console: retry %1 in %2 s").arg(retry).arg(delay);
}

} // namespace Resume
