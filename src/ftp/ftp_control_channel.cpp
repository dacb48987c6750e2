#include "ftp/ftp_control_channel.h"

#include "ftp/reply_text.h"
#include "ftp/socket_errors.h"
#include "ftp/wait_point.h"
#include "platform/cancelled.h"
#include "platform/scope_exit.h"

#include <QHostInfo>
#include <QRegularExpression>
#include <QTcpSocket>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>

namespace {

constexpr int WsaTimedOut = 10060;
constexpr int WsaReset = 10054;
constexpr int WsaHostNotFound = 11001;

bool isStripped(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

QByteArray stripped(const QByteArray& line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isStripped(line[begin]))
        ++begin;
    while (end > begin && isStripped(line[end - 1]))
        --end;
    return line.mid(begin, end - begin);
}

// Exactly three digits make a code: "2301 x" or "9999999999" is no reply at all.
int lenientCode(const QByteArray& line)
{
    if (line.size() < 3 || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        return 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
    }
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

bool isDottedIPv4(const QString& host)
{
    static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    if (!dotted.match(host).hasMatch())
        return false;
    QHostAddress address;
    return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

// What is left of a deadline for a wait: -1 without one, at least 1 ms otherwise.
int waitMs(const QDeadlineTimer& deadline)
{
    if (deadline.isForever())
        return -1;
    return int(std::clamp<qint64>(deadline.remainingTime(), 1, std::numeric_limits<int>::max()));
}

QDeadlineTimer limit(int ms)
{
    return ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms);
}

} // namespace

// --- FtpReplyAssembler ---

bool FtpReplyAssembler::addLine(const QByteArray& rawLine)
{
    if (m_stage == Stage::Complete)
        reset();
    QByteArray line = rawLine;
    if (line.endsWith('\r'))
        line.chop(1);
    line = stripped(line);
    if (line.isEmpty())
        return false;

    m_text = QString::fromLatin1(line);
    m_code = lenientCode(line);
    if (m_stage == Stage::Empty) {
        m_firstCode = line.left(3);
        m_stage = line.size() >= 4 && line[3] == '-' ? Stage::MultiLine : Stage::Complete;
    } else if (line.size() < 4 || (line.startsWith(m_firstCode) && line[3] == ' ')) {
        m_stage = Stage::Complete;
    }
    return m_stage == Stage::Complete;
}

void FtpReplyAssembler::reset()
{
    *this = FtpReplyAssembler();
}

// --- FtpControlChannel ---

FtpControlChannel::FtpControlChannel(const FtpDialect& dialect, const int& replyLimitMs)
    : m_dialect(dialect), m_replyLimitMs(replyLimitMs)
{
}

FtpControlChannel::~FtpControlChannel()
{
    close();
}

void FtpControlChannel::attach(WaitPoint* wait)
{
    m_wait = wait;
    wire();
}

void FtpControlChannel::wire()
{
    for (QMetaObject::Connection& connection : m_wires)
        QObject::disconnect(connection);
    if (!m_socket || !m_wait)
        return;
    WaitPoint* wait = m_wait;
    QTcpSocket* socket = m_socket.get();
    m_wires[0] = QObject::connect(socket, &QAbstractSocket::connected, wait, &WaitPoint::wake);
    m_wires[1] = QObject::connect(socket, &QIODevice::bytesWritten, wait, &WaitPoint::wake);
    m_wires[2] = QObject::connect(socket, &QIODevice::readyRead, wait, &WaitPoint::wake);
    m_wires[3] = QObject::connect(socket, &QAbstractSocket::disconnected, wait, &WaitPoint::wake);
    m_wires[4] = QObject::connect(socket, &QAbstractSocket::errorOccurred, wait, &WaitPoint::wake);
}

void FtpControlChannel::onDisconnected()
{
    if (m_state == State::Open || m_state == State::Connecting)
        m_state = State::PeerClosed;
    if (onPeerClosed)
        onPeerClosed();
}

void FtpControlChannel::close()
{
    if (m_socket) {
        // Nothing of ours hears of a close we make ourselves.
        QObject::disconnect(m_socket.get(), nullptr, nullptr, nullptr);
        m_socket->abort();
        m_socket.reset();
    }
    if (m_copy >= 0)
        ::close(m_copy);
    m_copy = -1;
    m_state = State::Closed;
    m_owed = Owed::None;
    m_early.reset();
}

bool FtpControlChannel::peerClosed() const
{
    if (!m_socket || m_state == State::PeerClosed || m_socket->state() != QAbstractSocket::ConnectedState)
        return true;
    // The close may be in the kernel already while the socket object has not looked yet.
    char peeked = 0;
    return m_copy >= 0 && m_socket->bytesAvailable() == 0 && ::recv(m_copy, &peeked, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool FtpControlChannel::wasReset() const
{
    // The socket object reports a reset connection as an ordinary close; the kernel still knows
    // through our own copy of the descriptor: a reset leaves it closed, a close by the peer
    // waiting for ours.
    if (m_copy < 0)
        return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(m_copy, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
}

QHostAddress FtpControlChannel::localAddress() const
{
    return m_socket ? m_socket->localAddress() : QHostAddress();
}

QString FtpControlChannel::scrub(QString text, QStringView also) const
{
    // A server that echoes the password back must not put it into a failure report.
    return ReplyText::masked(std::move(text), {m_password, m_sentPassword, also});
}

Failure FtpControlChannel::socketFailure(int winsockNumber) const
{
    return Failure(m_dialect.socketErrorText(winsockNumber), SocketErrors::kindOf(winsockNumber));
}

Failure FtpControlChannel::closedFailure(Seen seen) const
{
    if (m_dialect.closeReport == FtpDialect::CloseReport::ResetOrGraceful) {
        if (seen == Seen::Reading && wasReset())
            return socketFailure(WsaReset);
        if (seen != Seen::Sending)
            return Failure::lost(m_dialect.closed);
    }
    const QAbstractSocket::SocketError error = m_socket ? m_socket->error() : QAbstractSocket::RemoteHostClosedError;
    if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::UnknownSocketError)
        return Failure::lost(m_dialect.closed);
    return socketFailure(SocketErrors::fromQt(error));
}

void FtpControlChannel::fail(const Failure& failure, State after)
{
    const Failure scrubbed = failure.withMessage(scrub(failure.message()));
    if (onBroken)
        onBroken();
    close();
    m_state = after;
    throw scrubbed;
}

void FtpControlChannel::requireOpen() const
{
    if (!m_socket)
        throw Failure::lost(m_dialect.closed);
}

QCoro::Task<void> FtpControlChannel::pause(QDeadlineTimer deadline, bool answerOwed)
{
    const WaitPoint::Outcome outcome = co_await m_wait->wait(waitMs(deadline));
    if (outcome != WaitPoint::Outcome::Interrupted)
        co_return;
    // The server still answers what was sent; that answer must not be taken for the next one's.
    if (answerOwed)
        oweAnswer();
    if (onInterrupted)
        onInterrupted();
}

void FtpControlChannel::oweAnswer()
{
    m_owed = m_owed == Owed::Closing || m_owed == Owed::AnswerAndClosing ? Owed::AnswerAndClosing : Owed::Answer;
}

// --- connecting ---

bool FtpControlChannel::takesLiterally(const QString& host) const
{
    return m_dialect.literal == FtpDialect::LiteralAddress::Any ? QHostAddress().setAddress(host) : isDottedIPv4(host);
}

QCoro::Task<std::optional<QHostAddress>> FtpControlChannel::resolve(QString host, int limitMs)
{
    if (takesLiterally(host))
        co_return QHostAddress(host);
    if (host.isEmpty())
        co_return std::nullopt;
    auto found = std::make_shared<std::optional<QHostInfo>>();
    WaitPoint* wait = m_wait;
    const int lookup = QHostInfo::lookupHost(host, wait, [found, wait](const QHostInfo& info) {
        *found = info;
        wait->wake();
    });
    ScopeExit abandon{[lookup] { QHostInfo::abortHostLookup(lookup); }};
    const QDeadlineTimer deadline = limit(limitMs);
    while (!*found) {
        if (deadline.hasExpired())
            fail(socketFailure(WsaTimedOut));
        co_await pause(deadline, false);
    }
    for (const QHostAddress& candidate : (*found)->addresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
            co_return candidate;
    }
    co_return std::nullopt;
}

QCoro::Task<void> FtpControlChannel::open(QHostAddress address, quint16 port, int limitMs)
{
    close();
    m_socket = std::make_unique<QTcpSocket>();
    if (m_dialect.readBufferSize > 0)
        m_socket->setReadBufferSize(m_dialect.readBufferSize);
    m_state = State::Connecting;
    wire();
    QTcpSocket* socket = m_socket.get();
    // Taken the moment the connection stands: a server that closes at once may have been heard
    // out before this coroutine runs again, and that is a close after connecting (the greeting
    // read then reports it), not a failed connect.
    QObject::connect(socket, &QAbstractSocket::connected, socket, [this, socket] {
        m_copy = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this] { onDisconnected(); });
    socket->connectToHost(address, port);
    const QDeadlineTimer deadline = limit(limitMs);
    while (m_copy < 0 && m_socket->state() != QAbstractSocket::ConnectedState) {
        if (m_socket->state() == QAbstractSocket::UnconnectedState) {
            fail(m_dialect.connectFailed.isEmpty() ? socketFailure(SocketErrors::fromQt(m_socket->error()))
                                                   : Failure::lost(m_dialect.connectFailed));
        }
        if (deadline.hasExpired())
            fail(socketFailure(WsaTimedOut));
        co_await pause(deadline, false);
        requireOpen();
    }
    if (m_state == State::Connecting)
        m_state = State::Open;
}

QCoro::Task<std::optional<FtpControlChannel::LogInRefusal>> FtpControlChannel::logIn(LogInRules rules, QByteArray user,
                                                                                    QByteArray password)
{
    m_password = QString::fromLatin1(password);
    // Whatever answers without a reply code is not an FTP server to log in to.
    const auto refuses = [this](const ReplyRule& rule, const FtpReply& reply) {
        return !rule.admits(reply.code) || (m_dialect.assembly == FtpDialect::Assembly::Rfc959 && reply.code < 0);
    };
    const FtpReply greeting = co_await readReply();
    if (refuses(rules.greeting, greeting))
        co_return LogInRefusal{LogInRefusal::Step::Greeting, QStringLiteral("The server's greeting"), greeting};
    const auto answer = [this](const QByteArray& word) {
        return QStringLiteral("The answer to ") + QString::fromLatin1(word.trimmed().toUpper());
    };
    QDeadlineTimer deadline(m_replyLimitMs);
    co_await sendLine(m_dialect.userWord + user);
    const FtpReply userReply = co_await readReply(deadline);
    if (refuses(rules.user, userReply))
        co_return LogInRefusal{LogInRefusal::Step::User, answer(m_dialect.userWord), userReply};
    if (userReply.code != 331)
        co_return std::nullopt;
    deadline = QDeadlineTimer(m_replyLimitMs);
    co_await sendLine(m_dialect.passWord + password);
    const FtpReply passReply = co_await readReply(deadline);
    if (refuses(rules.pass, passReply))
        co_return LogInRefusal{LogInRefusal::Step::Pass, answer(m_dialect.passWord), passReply};
    co_return std::nullopt;
}

// --- lines and replies ---

QCoro::Task<void> FtpControlChannel::sendLine(QByteArray line)
{
    requireOpen();
    if (FtpWire::hasLineBreakOrNul(line))
        throw Failure(m_dialect.lineBreak);
    // The peer closed while we were idle: what we would send goes nowhere.
    if (peerClosed())
        fail(closedFailure(Seen::Idle), State::ClosedByPeer);
    co_await settleOwed();

    if (!m_dialect.passWord.isEmpty() && line.startsWith(m_dialect.passWord))
        m_sentPassword = QString::fromLatin1(line.mid(m_dialect.passWord.size()));
    const QByteArray bytes = FtpWire::telnetEscaped(std::move(line)) + "\r\n";
    if (m_socket->write(bytes) != bytes.size())
        fail(socketFailure(SocketErrors::fromQt(m_socket->error())));
    const QDeadlineTimer deadline(m_replyLimitMs);
    while (m_socket->bytesToWrite() > 0) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            fail(closedFailure(Seen::Sending), State::ClosedByPeer);
        if (deadline.hasExpired())
            fail(socketFailure(WsaTimedOut));
        co_await pause(deadline, true);
        requireOpen();
    }
}

QCoro::Task<FtpReply> FtpControlChannel::readReply()
{
    return readReply(QDeadlineTimer(m_replyLimitMs));
}

QCoro::Task<FtpReply> FtpControlChannel::readReply(QDeadlineTimer deadline)
{
    requireOpen();
    const bool lenient = m_dialect.assembly == FtpDialect::Assembly::Lenient;
    for (;;) {
        std::shared_ptr<FtpReplyAssembler> assembler;
        FtpWire::ReplyRule rule;
        if (lenient) {
            assembler = std::make_shared<FtpReplyAssembler>();
            rule = [assembler](const FtpWire::Reply&, QByteArrayView line) {
                QByteArray raw = line.toByteArray();
                if (raw.endsWith('\n'))
                    raw.chop(1);
                return assembler->addLine(raw);
            };
        }
        const FtpWire::ReplyResult result = co_await FtpWire::readReply(*m_socket, *m_wait, deadline, m_dialect.limits, rule);
        switch (result.status) {
        case FtpWire::ReplyStatus::Complete: {
            if (lenient) {
                m_last.code = assembler->code();
                m_last.firstLine = assembler->text();
                m_last.lastLine = m_last.firstLine;
            } else {
                m_last.code = result.reply.code;
                m_last.firstLine = QString::fromLatin1(result.reply.firstLine);
                m_last.lastLine = QString::fromLatin1(result.reply.lastLine);
            }
            // A copy: the member itself would be moved from.
            FtpReply reply = m_last;
            co_return reply;
        }
        case FtpWire::ReplyStatus::LineTooLong:
            // Nothing after an endless line can be trusted to be in step with our commands.
            fail(Failure::protocol(m_dialect.lineTooLong));
        case FtpWire::ReplyStatus::TooManyLines:
            fail(Failure::protocol(m_dialect.tooManyLines));
        case FtpWire::ReplyStatus::TooLarge:
            fail(Failure::protocol(m_dialect.tooLarge));
        case FtpWire::ReplyStatus::TimedOut:
            fail(socketFailure(WsaTimedOut));
        case FtpWire::ReplyStatus::Closed:
            fail(closedFailure(Seen::Reading), State::ClosedByPeer);
        case FtpWire::ReplyStatus::Interrupted:
            oweAnswer();
            if (onInterrupted)
                onInterrupted();
            break;
        }
    }
}

QCoro::Task<FtpReply> FtpControlChannel::command(QByteArray line, ReplyRule accepted)
{
    // The reply's time limit runs from the command, not from each line the server sends.
    const QDeadlineTimer deadline(m_replyLimitMs);
    co_await sendLine(std::move(line));
    const FtpReply reply = co_await readReply(deadline);
    if (!accepted.admits(reply.code))
        throw refusal(reply);
    co_return reply;
}

void FtpControlChannel::failPeerClosed()
{
    fail(closedFailure(Seen::Reading), State::ClosedByPeer);
}

Failure FtpControlChannel::refusal(const FtpReply& reply) const
{
    Failure failure = Failure::refused(reply.code, scrub(reply.firstLine));
    failure.setServerClosed(peerClosed());
    return failure;
}

// --- what the server still owes ---

void FtpControlChannel::expectClosingReply()
{
    m_early.reset();
    m_owed = m_owed == Owed::None || m_owed == Owed::Closing ? Owed::Closing : Owed::AnswerAndClosing;
}

void FtpControlChannel::takeEarlyReply(const FtpReply& reply)
{
    m_early = reply;
    if (m_owed == Owed::Closing)
        m_owed = Owed::None;
}

QCoro::Task<FtpReply> FtpControlChannel::closingReply()
{
    FtpReply reply;
    if (m_early)
        reply = *m_early;
    else
        reply = co_await readReply();
    m_early.reset();
    if (m_owed == Owed::Closing)
        m_owed = Owed::None;
    else if (m_owed == Owed::AnswerAndClosing)
        m_owed = Owed::Answer;
    co_return reply;
}

QCoro::Task<std::optional<FtpReply>> FtpControlChannel::followingReply(int ms)
{
    // It comes at once or not at all: a lone reply is judged now instead of after the whole
    // time limit, and a late one is dropped before the next command.
    const bool follows = co_await lineWithin(ms);
    if (!follows) {
        m_owed = Owed::Closing;
        co_return std::nullopt;
    }
    const FtpReply reply = co_await readReply();
    co_return reply;
}

QCoro::Task<bool> FtpControlChannel::lineWithin(int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        if (!m_socket)
            co_return false;
        if (m_socket->canReadLine())
            co_return true;
        if (m_state == State::PeerClosed || m_socket->state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
            co_return false;
        co_await pause(deadline, true);
    }
}

QCoro::Task<void> FtpControlChannel::settleOwed()
{
    // The answer to a command the user aborted comes within a short while, or the conversation
    // is out of step: then the connection closes, and the next log-in starts afresh.
    if (m_owed == Owed::Answer || m_owed == Owed::AnswerAndClosing) {
        const bool closingToo = m_owed == Owed::AnswerAndClosing;
        m_owed = Owed::None;
        const bool came = co_await lineWithin(OwedReplyWaitMs);
        if (!came) {
            if (peerClosed())
                fail(closedFailure(Seen::Idle));
            fail(Failure::lost(m_dialect.unanswered));
        }
        m_socket->readAll();
        if (closingToo)
            m_owed = Owed::Closing;
    }
    // After a transfer that ended early the server still sends its closing reply (426, 226),
    // often a moment later; it must not be taken for the answer to the next command.
    if (m_owed == Owed::Closing) {
        m_owed = Owed::None;
        co_await lineWithin(OwedReplyWaitMs);
        requireOpen();
        m_socket->readAll();
    }
}

void FtpControlChannel::dropUnread()
{
    while (m_socket && m_socket->bytesAvailable() > 0)
        m_socket->readAll();
}
