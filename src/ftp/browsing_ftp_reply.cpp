// Reading and writing the control connection of the browsing client.

#include "ftp/browsing_ftp_client.h"
#include "ftp/reply_text.h"
#include "ftp/ftp_wire.h"

#include "platform/failure.h"


// One whole reply (RFC 959 assembly), which has to come within the time limit and the size
// limits: a server that keeps talking cannot hold the client. Whatever breaks the conversation
// closes the control connection.
QCoro::Task<BrowsingFtpClient::Reply> BrowsingFtpClient::readReply()
{
    return m_channel.readReply();
}

void BrowsingFtpClient::abortedInReply()
{
    // The server still answers the command; the channel drops that answer before the next one.
    if (m_running != AbortKind::None)
        checkAbort(m_running);
    throw Failure::aborted(QStringLiteral("Command aborted"));
}

QCoro::Task<> BrowsingFtpClient::dropPendingReplies()
{
    co_await m_channel.settleOwed();
    m_channel.dropUnread();
}

QCoro::Task<BrowsingFtpClient::Reply> BrowsingFtpClient::command(const QString& line)
{
    const Reply reply = co_await m_channel.command(line.toLatin1());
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
