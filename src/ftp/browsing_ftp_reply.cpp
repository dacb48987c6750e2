// Reading and writing the control connection of the browsing client.

#include "ftp/browsing_ftp_client.h"
#include "ftp/reply_text.h"

#include "platform/failure.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>

namespace {

// A reply or listing line beyond this fails the operation instead of growing memory.
constexpr qsizetype kMaxLine = 65536;
constexpr qint64 kOwedReplyWaitMs = 1000;
constexpr int kMaxReplyLines = 10000;
constexpr qint64 kMaxReplyBytes = 1 << 20;

} // namespace

QByteArray BrowsingFtpClient::readControlLine(const QElapsedTimer& since)
{
    for (;;) {
        if (m_control->canReadLine()) {
            // Look for the line end in growing windows of what is buffered, so that a line
            // costs about its own size and not the whole limit.
            const qint64 buffered = m_control->bytesAvailable();
            for (qint64 window = std::min<qint64>(buffered, 256);; window = std::min(buffered, window * 2)) {
                const qsizetype end = m_control->peek(std::min<qint64>(window, kMaxLine)).indexOf('\n');
                if (end >= 0)
                    return m_control->read(end + 1);
                if (window >= kMaxLine || window >= buffered)
                    break;
            }
            closeControl(true);
            raise(QStringLiteral("Reply line longer than 65536 bytes"));
        }
        if (m_control->bytesAvailable() > kMaxLine) {
            closeControl(true);
            raise(QStringLiteral("Reply line longer than 65536 bytes"));
        }
        if (m_closedByServer || m_control->state() != QAbstractSocket::ConnectedState) {
            m_closedWhileReading = true;
            failClosedByServer();
        }
        if (!waitForActivity(idleTimeoutMs, -1, &since))
            timedOut();
        if (m_quitting) {
            closeControl(false);
            raise(QStringLiteral("Socket readln aborted"));
        }
    }
}

// The first line, then further lines while the last one read is a continuation: it begins with
// a blank or has "-" in the fourth place. The whole reply has to come within the time limit and
// the size limits: a server that keeps talking cannot hold the client.
BrowsingFtpClient::Reply BrowsingFtpClient::readReply()
{
    m_closedWhileReading = false;
    QElapsedTimer since;
    since.start();
    const QByteArray first = readControlLine(since);
    QByteArray last = first;
    qint64 bytes = first.size();
    int lines = 1;
    while (continuesReply(last)) {
        last = readControlLine(since);
        bytes += last.size();
        if (++lines > kMaxReplyLines) {
            closeControl(true);
            raise(QStringLiteral("Reply longer than %1 lines").arg(kMaxReplyLines));
        }
        if (bytes > kMaxReplyBytes) {
            closeControl(true);
            raise(QStringLiteral("Reply longer than 1 MiB"));
        }
    }
    Reply reply;
    reply.code = replyCode(first);
    reply.firstLine = QString::fromLatin1(first);
    reply.lastLine = QString::fromLatin1(last);
    return reply;
}

void BrowsingFtpClient::dropPendingReplies()
{
    // After a transfer or listing that ended early the server still sends its closing reply
    // (426, 226), often a moment later; it must not be taken for the answer to the next
    // command, so give it a little time to arrive first.
    if (m_closingReplyOwed) {
        m_closingReplyOwed = false;
        QElapsedTimer waited;
        waited.start();
        while (!m_control->canReadLine() && !m_closedByServer && m_control->state() == QAbstractSocket::ConnectedState
               && !m_quitting && waited.elapsed() < kOwedReplyWaitMs)
            waitForActivity(idleTimeoutMs, int(kOwedReplyWaitMs - waited.elapsed()));
    }
    while (m_control->bytesAvailable() > 0)
        m_control->readAll();
}

void BrowsingFtpClient::sendLine(const QString& line)
{
    if (line.startsWith(QLatin1String("PASS ")))
        m_lastPassArgument = line.mid(5);
    if (m_closedByServer || m_control->state() != QAbstractSocket::ConnectedState) {
        m_closedWhileReading = true;
        failClosedByServer();
    }
    m_control->write(line.toLatin1() + "\r\n");
    // The time limit is the server's silence since we asked, not how long the user idled first.
    noteTraffic();
}

BrowsingFtpClient::Reply BrowsingFtpClient::command(const QString& line)
{
    sendLine(line);
    Reply reply = readReply();
    m_replyLine = reply.firstLine;
    return reply;
}

bool BrowsingFtpClient::continuesReply(const QByteArray& line)
{
    return line.startsWith(' ') || (line.size() >= 4 && line[3] == '-');
}

// Exactly three digits begin a reply; anything else is no reply at all (-1).
int BrowsingFtpClient::replyCode(const QByteArray& line)
{
    const auto digit = [&line](qsizetype i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
    if (!digit(0) || !digit(1) || !digit(2) || digit(3))
        return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// The size a server announces in its RETR reply, "(1048576 bytes)": the digits that end
// nearest before the first "BYTE" in any case; 0 without one.
qint64 BrowsingFtpClient::announcedSize(const QString& line)
{
    const qsizetype byteAt = line.indexOf(QLatin1String("BYTE"), 0, Qt::CaseInsensitive);
    if (byteAt < 0)
        return 0;
    qsizetype end = byteAt;
    const auto isDigit = [&line](qsizetype i) { return line[i] >= QLatin1Char('0') && line[i] <= QLatin1Char('9'); };
    while (end > 0 && !isDigit(end - 1))
        --end;
    qsizetype begin = end;
    while (begin > 0 && isDigit(begin - 1))
        --begin;
    return ReplyText::decimal(QStringView(line).sliced(begin, end - begin));
}
