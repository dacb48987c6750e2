/*
 * Prepares command lines for the FTP control connection and assembles the server's replies.
 * readReply() takes whole lines from the socket's buffer through takeLine(), checks each against
 * the limits and then asks the rule whether the reply is complete. It suspends on the wait point
 * only when no whole line is buffered, and the socket's signals wake it. Lines after the reply are
 * left in the socket.
 */
#include "ftp/ftp_wire.h"

#include "ftp/wait_point.h"
#include "platform/scope_exit.h"

#include <QTcpSocket>

#include <algorithm>

namespace FtpWire {

bool hasLineBreakOrNul(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c == u'\r' || c == u'\n' || c == QChar(0); });
}

bool hasLineBreakOrNul(QByteArrayView bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

QByteArray telnetEscaped(QByteArray line)
{
    // The bytes 41 FF 42 go out as 41 FF FF 42. Escape a line once only: a second pass would
    // double the pair again.
    if (line.contains('\xff'))
        line.replace("\xff", 1, "\xff\xff", 2);
    return line;
}

int replyCode(QByteArrayView line)
{
    // The bounds check lets short lines through: "22" fails at the third digit, "2200" at the
    // fourth, while a bare "220" gives 220.
    const auto digit = [&line](qsizetype i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
    if (!digit(0) || !digit(1) || !digit(2) || digit(3))
        return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

bool opensMultiLineReply(QByteArrayView first)
{
    return replyCode(first) >= 0 && first.size() >= 4 && first[3] == '-';
}

bool endsReply(QByteArrayView first, QByteArrayView line)
{
    // `first` must hold at least three bytes; under the default rule it has already passed
    // opensMultiLineReply(). After "220-Hello", the line "220 Done" ends the reply, while
    // "220-More" and "221 Done" do not.
    return line.size() >= 4 && line.first(3) == first.first(3) && line[3] == ' ';
}

bool takeLine(QTcpSocket& socket, qsizetype maxLine, QByteArray& line, bool& tooLong)
{
    tooLong = false;
    if (!socket.canReadLine()) {
        // The unfinished line stays in the socket, and `line` keeps its old content.
        tooLong = socket.bytesAvailable() > maxLine;
        return false;
    }
    line.clear();
    // Short steps: a line is usually a few dozen bytes, and the cap is only ever reached by
    // what really arrived.
    char chunk[512];
    for (;;) {
        // readLine() keeps one byte for a closing NUL, so a step yields at most 511 bytes: a line
        // of 1200 arrives as 511, 511 and 178.
        const qint64 n = socket.readLine(chunk, sizeof chunk);
        if (n <= 0)
            return false;  // cannot happen while canReadLine() held
        line.append(chunk, n);
        // The LF is not counted. With maxLine 10, ten bytes and the LF pass, eleven bytes fail.
        // What was taken is not put back, so the connection cannot be read on from here.
        if (line.size() > maxLine + 1 || (line.size() > maxLine && !line.endsWith('\n'))) {
            tooLong = true;
            return false;
        }
        if (line.endsWith('\n'))
            return true;
    }
}

QCoro::Task<ReplyResult> readReply(QTcpSocket& socket, WaitPoint& wait, QDeadlineTimer deadline, ReplyLimits limits, ReplyRule rule)
{
    const QMetaObject::Connection ready = QObject::connect(&socket, &QIODevice::readyRead, &wait, [&wait] { wait.wake(); });
    const QMetaObject::Connection closed = QObject::connect(&socket, &QAbstractSocket::disconnected, &wait, [&wait] { wait.wake(); });
    const QMetaObject::Connection error = QObject::connect(&socket, &QAbstractSocket::errorOccurred, &wait,
                                                           [&wait](QAbstractSocket::SocketError) { wait.wake(); });
    // Runs on each return and when the wait throws. Otherwise the connections would pile up reply
    // by reply and wake the wait point for later waits of others.
    ScopeExit disconnect{[&] {
        QObject::disconnect(ready);
        QObject::disconnect(closed);
        QObject::disconnect(error);
    }};

    ReplyResult result;
    Reply& reply = result.reply;
    qint64 bytes = 0;
    QByteArray line;
    for (;;) {
        bool tooLong = false;
        if (takeLine(socket, limits.maxLine, line, tooLong)) {
            bytes += line.size();
            ++reply.lines;
            if (reply.lines == 1) {
                reply.firstLine = line;
                reply.code = replyCode(line);
            }
            reply.lastLine = line;
            // A server that never ends its reply is out of step with our commands for good.
            if (reply.lines > limits.maxLines) {
                result.status = ReplyStatus::TooManyLines;
                co_return result;
            }
            if (bytes > limits.maxBytes) {
                result.status = ReplyStatus::TooLarge;
                co_return result;
            }
            // Without a rule, a first line that is no reply at all also completes, with code -1,
            // so the caller has to look at the code as well as the status.
            const bool complete = rule ? rule(reply, line)
                                       : reply.lines == 1 ? !opensMultiLineReply(line) : endsReply(reply.firstLine, line);
            if (complete)
                co_return result;
            continue;
        }
        if (tooLong) {
            result.status = ReplyStatus::LineTooLong;
            co_return result;
        }
        // Asked only after the buffer gave no line: a reply that arrived whole before the server
        // closed is still returned as complete. The same holds for the deadline below.
        if (socket.state() != QAbstractSocket::ConnectedState) {
            result.status = ReplyStatus::Closed;
            co_return result;
        }
        if (deadline.hasExpired()) {
            result.status = ReplyStatus::TimedOut;
            co_return result;
        }
        // A socket with a bounded buffer stops reading from the system when it is full, and
        // lines taken from the buffer alone never turn that back on; setting the bound again
        // does, now that there is room.
        if (const qint64 bound = socket.readBufferSize(); bound > 0 && socket.bytesAvailable() < bound) {
            // Qt ignores a call that sets the bound already in force, hence the detour over one
            // byte more.
            socket.setReadBufferSize(bound + 1);
            socket.setReadBufferSize(bound);
        }
        // At least 1 ms, as the deadline may pass between the check above and this line. A wait
        // that times out goes round once more, so a line that came at the last moment is still
        // taken.
        const qint64 left = deadline.isForever() ? -1 : std::max<qint64>(1, deadline.remainingTime());
        const WaitPoint::Outcome outcome = co_await wait.wait(int(std::min<qint64>(left, std::numeric_limits<int>::max())));
        if (outcome == WaitPoint::Outcome::Interrupted) {
            result.status = ReplyStatus::Interrupted;
            co_return result;
        }
    }
}

} // namespace FtpWire
