// Reading and writing the control connection of the browsing client.

#include "ftp/browsing_ftp_client.h"
#include "ftp/reply_text.h"
#include "ftp/ftp_wire.h"
#include "ftp/wait_point.h"

#include "platform/failure.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>

namespace {

// A reply or listing line beyond this fails the operation instead of growing memory.
constexpr qint64 kOwedReplyWaitMs = 1000;
constexpr int kMaxReplyLines = 10000;

} // namespace

// One whole reply by the shared reader (RFC 959 assembly), which has to come within the time
// limit and the size limits: a server that keeps talking cannot hold the client. Whatever
// breaks the conversation closes the control connection.
QCoro::Task<BrowsingFtpClient::Reply> BrowsingFtpClient::readReply()
{
    m_closedWhileReading = false;
    const QDeadlineTimer deadline(idleTimeoutMs);
    for (;;) {
        // 65536 bytes with the line end at most.
        const FtpWire::ReplyLimits limits{65535, kMaxReplyLines, qint64(1) << 20};
        const FtpWire::ReplyResult result = co_await FtpWire::readReply(*m_control, *m_wait, deadline, limits);
        switch (result.status) {
        case FtpWire::ReplyStatus::Complete: {
            Reply reply;
            reply.code = result.reply.code;
            reply.firstLine = QString::fromLatin1(result.reply.firstLine);
            reply.lastLine = QString::fromLatin1(result.reply.lastLine);
            co_return reply;
        }
        case FtpWire::ReplyStatus::LineTooLong:
            closeControl(true);
            raise(QStringLiteral("Reply line longer than 65536 bytes"), Failure::Kind::Protocol);
        case FtpWire::ReplyStatus::TooManyLines:
            closeControl(true);
            raise(QStringLiteral("Reply longer than %1 lines").arg(kMaxReplyLines), Failure::Kind::Protocol);
        case FtpWire::ReplyStatus::TooLarge:
            closeControl(true);
            raise(QStringLiteral("Reply longer than 1 MiB"), Failure::Kind::Protocol);
        case FtpWire::ReplyStatus::TimedOut:
            timedOut();
        case FtpWire::ReplyStatus::Closed:
            m_closedWhileReading = true;
            failClosedByServer();
        case FtpWire::ReplyStatus::Interrupted:
            if (!m_abortRequested)
                break;
            // A Connect closes the connection itself.
            if (m_connecting)
                throw Failure::aborted(QStringLiteral("Connection aborted"), true);
            abortedInReply();
        }
    }
}

void BrowsingFtpClient::abortedInReply()
{
    // The server still answers the command; that answer must not be taken for the next one's.
    m_replyOwed = true;
    if (m_running != AbortKind::None)
        checkAbort(m_running);
    throw Failure::aborted(QStringLiteral("Command aborted"));
}

QCoro::Task<> BrowsingFtpClient::awaitOwedLine()
{
    QElapsedTimer waited;
    waited.start();
    while (!m_control->canReadLine() && !m_closedByServer && m_control->state() == QAbstractSocket::ConnectedState
           && waited.elapsed() < kOwedReplyWaitMs) {
        co_await m_wait->wait(int(std::max<qint64>(1, kOwedReplyWaitMs - waited.elapsed())));
        if (m_abortRequested)
            abortedInReply();
    }
}

QCoro::Task<> BrowsingFtpClient::dropPendingReplies()
{
    // The answer to a command the user aborted comes within a short while, or the conversation
    // is out of step: then the connection closes, and the next Connect starts afresh.
    if (m_replyOwed) {
        m_replyOwed = false;
        co_await awaitOwedLine();
        if (!m_control->canReadLine()) {
            if (m_closedByServer || m_control->state() != QAbstractSocket::ConnectedState)
                failClosedByServer();
            closeControl(true);
            raise(QStringLiteral("The server did not answer an aborted command; connect again"), Failure::Kind::ConnectionLost);
        }
        m_control->readAll();
    }
    // After a transfer or listing that ended early the server still sends its closing reply
    // (426, 226), often a moment later; it must not be taken for the answer to the next
    // command, so give it a little time to arrive first.
    if (m_closingReplyOwed) {
        m_closingReplyOwed = false;
        co_await awaitOwedLine();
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
    m_control->write(FtpWire::telnetEscaped(line.toLatin1()) + "\r\n");
    // The time limit is the server's silence since we asked, not how long the user idled first.
    noteTraffic();
}

QCoro::Task<BrowsingFtpClient::Reply> BrowsingFtpClient::command(const QString& line)
{
    sendLine(line);
    Reply reply = co_await readReply();
    m_replyLine = reply.firstLine;
    co_return reply;
}

// Exactly three digits begin a reply; anything else is no reply at all (-1).
int BrowsingFtpClient::replyCode(const QByteArray& line)
{
    return FtpWire::replyCode(line);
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
