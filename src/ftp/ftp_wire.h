#pragma once

// What both FTP clients share of the control connection: the line check made before anything is
// sent, and the reader of one whole reply.

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QStringView>

#include <QCoroTask>

#include <functional>

class QTcpSocket;
class WaitPoint;

namespace FtpWire {

// A name, path or command line holding CR, LF or NUL would smuggle a second command onto the
// connection: such a text is refused (each client with its own wording) and nothing is sent.
bool hasLineBreakOrNul(QStringView text);
bool hasLineBreakOrNul(QByteArrayView bytes);

// The control connection is a Telnet stream (RFC 959): a 0xFF byte of a line is its IAC and goes
// out doubled, so the server reads it as the byte itself.
QByteArray telnetEscaped(QByteArray line);

// The code of a reply line: exactly three digits at its start, not followed by a fourth; -1 when
// the line is no reply.
int replyCode(QByteArrayView line);

// RFC 959 assembly: a first line "NNN-" opens a multi-line reply, which a later line beginning
// with the same three digits and a blank ends; any other first line is the whole reply.
bool opensMultiLineReply(QByteArrayView first);
bool endsReply(QByteArrayView first, QByteArrayView laterLine);

struct Reply {
    int code = -1;         // from the first line; -1: the first line is no reply
    QByteArray firstLine;  // line end included
    QByteArray lastLine;   // line end included; the first line for a one-line reply
    int lines = 0;
};

// Limits of one reply: a line of more than maxLine bytes before its LF (a CR counts), more lines
// or more bytes than these, fail it
// instead of growing memory; the whole reply has to be there by the deadline, however long the
// server keeps talking, so the limit counts from the command.
struct ReplyLimits {
    qsizetype maxLine = 65536;
    int maxLines = 10000;
    qint64 maxBytes = 1 << 20;
};

enum class ReplyStatus {
    Complete,
    LineTooLong,
    TooManyLines,
    TooLarge,
    TimedOut,
    Closed,       // the server closed the connection first (error() tells how)
    Interrupted,  // the wait point was interrupted (Abort)
};

struct ReplyResult {
    ReplyStatus status = ReplyStatus::Complete;
    Reply reply;  // what was read, also when incomplete
};

// Decides, line by line, whether a reply is complete; given the line just read (line end
// included) and the reply so far. The default is endsReply() against the first line.
using ReplyRule = std::function<bool(const Reply& soFar, QByteArrayView line)>;

// Reads one line (LF included) of at most maxLine bytes from what the socket has buffered, in
// small steps: the limit is never allocated up front. Returns false when no whole line is there
// yet; sets tooLong when the socket holds more than maxLine bytes without a line end, or the line
// is longer.
bool takeLine(QTcpSocket& socket, qsizetype maxLine, QByteArray& line, bool& tooLong);

// Reads one whole reply from `socket`, suspending on `wait` (the socket's readyRead and
// disconnected wake it for the duration of the read). Whatever follows the reply stays in the
// socket for the next read. Throws Cancelled when the wait point is cancelled.
QCoro::Task<ReplyResult> readReply(QTcpSocket& socket, WaitPoint& wait, QDeadlineTimer deadline, ReplyLimits limits = {},
                                   ReplyRule rule = {});

} // namespace FtpWire
