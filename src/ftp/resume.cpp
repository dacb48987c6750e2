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
            return failure.replyCode() >= 500 && failure.replyCode() <= 599 && failure.serverClosed();
        }
    case Failure::Kind::General:
    case Failure::Kind::LocalFile:
    case Failure::Kind::Protocol:
        break;
    }
    return false;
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
