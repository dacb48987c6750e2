#include "ftp/resume.h"

#include "ftp/reply_text.h"

#include <algorithm>

namespace Resume {

qint64 downloadOffset(qint64 partSize, bool asciiType)
{
    return asciiType || partSize <= 0 ? 0 : partSize;
}

bool restAccepted(int code)
{
    return code == 350;
}

bool partLongerThanFile(qint64 partSize, qint64 fileSize)
{
    return fileSize >= 0 && partSize > fileSize;
}

qint64 sizeFromReply(int code, QStringView line)
{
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

qint64 uploadOffset(qint64 remoteSize, qint64 localSize)
{
    return remoteSize > 0 && remoteSize < localSize ? remoteSize : 0;
}

UploadStep firstUploadStep(qint64 offset)
{
    return offset > 0 ? UploadStep::RestStor : UploadStep::Fresh;
}

UploadStep afterRefusal(UploadStep step)
{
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

bool isTransient(QStringView message)
{
    message = message.trimmed();
    // The client's own words for a connection that went.
    // (A reconnect that is refused counts too: a console restarting its server.)
    if (message == QLatin1String("Connection Failed") || message.startsWith(QLatin1String("Connection closed by the server"))
        || message.startsWith(QLatin1String("Connection closed before the whole file arrived")))
        return true;
    // A socket error: "10054:Connection reset by peer".
    const qsizetype colon = message.indexOf(QLatin1Char(':'));
    if (colon == 5) {
        bool ok = false;
        const int number = message.first(5).toInt(&ok);
        if (ok) {
            switch (number) {
            case 10050:  // network is down
            case 10051:  // network is unreachable
            case 10052:  // network dropped connection on reset
            case 10053:  // software caused connection abort
            case 10054:  // connection reset by peer
            case 10057:  // socket is not connected
            case 10058:  // cannot send after socket shutdown
            case 10060:  // connection timed out
            case 10061:  // connection refused: a console restarting its server
            case 10064:  // host is down
            case 10065:  // no route to host
                return true;
            default:
                return false;
            }
        }
    }
    // The server's own: service closing, no data connection, transfer aborted.
    if (message.size() < 4 || (message[3] != QLatin1Char(' ') && message[3] != QLatin1Char('-')))
        return false;
    const QStringView code = message.first(3);
    return code == QLatin1String("421") || code == QLatin1String("425") || code == QLatin1String("426");
}

int retryDelayMs(int retry, int baseMs)
{
    return baseMs << std::clamp(retry - 1, 0, 16);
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
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString resumingLine(const QString& name, qint64 offset)
{
    return QStringLiteral("Resuming %1 at %2").arg(name, formatOffset(offset));
}

QString retryLine(const QString& shownPath, int retry, int tries, int delayMs)
{
    const QString delay = delayMs % 1000 == 0 ? QString::number(delayMs / 1000) : QString::number(delayMs / 1000.0);
    return QStringLiteral("Connection lost at %1; retry %2 of %3 in %4 s").arg(shownPath).arg(retry).arg(tries).arg(delay);
}

} // namespace Resume
