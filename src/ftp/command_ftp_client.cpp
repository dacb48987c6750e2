#include "ftp/command_ftp_client.h"
#include "ftp/reply_text.h"

#include "platform/failure.h"
#include "platform/host_port.h"
#include "ftp/socket_errors.h"

#include "ftp/command_ftp_socket.h"
#include "ftp/ftp_wire.h"
#include "platform/cancelled.h"

#include <QFile>
#include <QHostInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

namespace {

const QString ClosedGracefully = QStringLiteral("Connection Closed Gracefully.");
constexpr int WsaTimedOut = 10060;
constexpr int BlockSize = 64 * 1024;
// What one read from the control connection asks for at most.
constexpr int ReadChunk = 4096;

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
int codeOf(const QByteArray& line)
{
    if (line.size() < 3 || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        return 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
    }
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// The command connection's wording: a text only for 10004 to 10066, ending in a full stop.
QString socketErrorMessage(int number)
{
    QString text;
    if (number >= 10004 && number <= 10066) {
        text = SocketErrors::description(number);
        if (text.startsWith(QStringLiteral("Unknown Error No.")))
            text.clear();
        else if (!text.endsWith(QLatin1Char('.')))
            text += QLatin1Char('.');
    }
    return QStringLiteral("Socket Error # ") + QString::number(number) + QLatin1Char('\n') + text;
}

int winsockNumberForHostLookup()
{
    return 11001;  // host not found
}

const QString RefusedLineBreak = QStringLiteral("Refused to send a command containing a line break or NUL character.");

} // namespace

// --- FtpReplyAssembler ---

bool FtpReplyAssembler::addLine(const QByteArray& rawLine)
{
    if (m_complete)
        reset();
    QByteArray line = rawLine;
    if (line.endsWith('\r'))
        line.chop(1);
    line = stripped(line);
    if (line.isEmpty())
        return false;

    m_text = QString::fromLatin1(line);
    m_code = codeOf(line);
    if (!m_started) {
        m_started = true;
        m_firstCode = line.left(3);
        m_multiLine = line.size() >= 4 && line[3] == '-';
        m_complete = !m_multiLine;
        return m_complete;
    }
    m_complete = line.size() < 4 || (line.startsWith(m_firstCode) && line[3] == ' ');
    return m_complete;
}

void FtpReplyAssembler::reset()
{
    *this = FtpReplyAssembler();
}

// --- CommandFtpClient ---

// Marks the client busy for one operation, and ties the operation to its caller's lifetime.
class CommandFtpClient::Running
{
public:
    Running(CommandFtpClient& client, Caller caller, bool connecting) : m_client(client)
    {
        if (client.m_running)
            throw Failure(QStringLiteral("Another command is still running on the command connection."));
        client.m_running = true;
        client.m_connecting = connecting;
        client.m_stop = Stop::None;
        if (caller)
            m_watch = QObject::connect(caller, &QObject::destroyed, client.m_events.get(),
                                       [&client] { client.cancel(Stop::Gone); });
    }
    ~Running()
    {
        QObject::disconnect(m_watch);
        m_client.m_running = false;
        m_client.m_connecting = false;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    CommandFtpClient& m_client;
    QMetaObject::Connection m_watch;
};

// Suspends the running operation until something it armed stirs, its deadline passes, or it is
// cancelled (then it throws Cancelled). A wake-up may be early: every wait sits in a loop that
// looks again.
class CommandFtpClient::Wake
{
public:
    Wake(CommandFtpClient& client, const QDeadlineTimer& deadline) : m_client(client), m_deadline(deadline) {}
    bool await_ready() const noexcept { return m_client.m_stop != Stop::None; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_client.m_suspended = waiting;
        if (!m_deadline.isForever())
            m_client.m_timer->start(int(std::clamp<qint64>(m_deadline.remainingTime(), 0, std::numeric_limits<int>::max())));
    }
    void await_resume()
    {
        m_client.m_timer->stop();
        m_client.throwIfStopped();
    }

private:
    CommandFtpClient& m_client;
    QDeadlineTimer m_deadline;
};

CommandFtpClient::CommandFtpClient()
    : m_events(std::make_unique<QObject>())
    , m_timer(std::make_unique<QTimer>())
{
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_events.get(), [this] { poke(); });
}

CommandFtpClient::~CommandFtpClient()
{
    // Whoever awaits the running operation learns of its end now, while everything it could
    // still look at exists.
    cancel(Stop::Gone);
    disconnect();
}

bool CommandFtpClient::isConnected() const
{
    // The peer may have closed already; the connection still counts as open until one of our
    // own reads meets the close.
    return m_control != nullptr;
}

void CommandFtpClient::disconnect()
{
    m_control.reset();
    m_buffer.clear();
    m_replyOwed = false;
    // A running operation finds the connection gone when it looks again.
    poke();
}

void CommandFtpClient::abort()
{
    cancel(Stop::Aborted);
}

void CommandFtpClient::cancel(Stop why)
{
    if (!m_running)
        return;
    m_stop = why;
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    // A cut-off exchange leaves the connection out of step with our commands.
    m_control.reset();
    m_buffer.clear();
    m_replyOwed = false;
    // What goes away is told now, while it is still there; an abort from the event loop.
    if (why == Stop::Gone)
        resume();
    else
        poke();
}

void CommandFtpClient::throwIfStopped() const
{
    if (m_stop != Stop::None)
        throw Cancelled{m_stop == Stop::Aborted};
}

void CommandFtpClient::poke()
{
    if (!m_suspended || m_resumePosted)
        return;
    m_resumePosted = true;
    // From the event loop itself, never from inside a socket's or timer's own signal.
    QMetaObject::invokeMethod(
        m_events.get(),
        [this] {
            m_resumePosted = false;
            resume();
        },
        Qt::QueuedConnection);
}

void CommandFtpClient::resume()
{
    if (std::coroutine_handle<> waiting = std::exchange(m_suspended, nullptr))
        waiting.resume();
}

CommandFtpClient::Wake CommandFtpClient::wake(const QDeadlineTimer& deadline)
{
    return Wake(*this, deadline);
}

void CommandFtpClient::failClosed(const QString& message)
{
    disconnect();
    throw Failure(message);
}

void CommandFtpClient::failSocketError(int winsockNumber)
{
    disconnect();
    throw Failure(socketErrorMessage(winsockNumber));
}

QString CommandFtpClient::scrub(QString text) const
{
    // A server that echoes the password back must not put it into a failure report.
    return ReplyText::masked(std::move(text), {m_password});
}

void CommandFtpClient::requireConnected() const
{
    if (!isConnected())
        throw Failure(ClosedGracefully);
}

QCoro::Task<void> CommandFtpClient::connectAndLogin(Caller caller)
{
    Running running(*this, caller, /*connecting=*/true);
    if (isConnected())
        failClosed(QStringLiteral("Already connected."));

    m_asciiType = false;
    try {
        const HostPort target = splitHostPort(m_host, m_port);
        const QHostAddress address = co_await resolve(target.host);
        co_await open(address, target.port);
        const int greeting = co_await readReply();
        if (greeting != 220)
            failClosed(m_lastText);
        const int userCode = co_await command("user " + m_user.toLatin1(), {230, 331});
        if (userCode == 331)
            co_await command("pass " + m_password.toLatin1(), {230});
        co_await command("type I", {200});
        co_await command("syst", {200, 215, 500});
    } catch (const Failure& failure) {
        disconnect();
        throw Failure(scrub(failure.message()));
    } catch (...) {
        disconnect();
        throw;
    }
}

QCoro::Task<QHostAddress> CommandFtpClient::resolve(QString host)
{
    QHostAddress address;
    if (address.setAddress(host))
        co_return address;
    auto found = std::make_shared<std::optional<QHostInfo>>();
    m_lookupId = QHostInfo::lookupHost(host, m_events.get(), [this, found](const QHostInfo& info) {
        m_lookupId = -1;
        *found = info;
        poke();
    });
    // No limit of its own: the system's resolver has one, and Abort ends the wait.
    while (!*found)
        co_await wake(QDeadlineTimer(QDeadlineTimer::Forever));
    for (const QHostAddress& candidate : (*found)->addresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
            co_return candidate;
    }
    failSocketError(winsockNumberForHostLookup());
}

QCoro::Task<void> CommandFtpClient::open(QHostAddress address, quint16 port)
{
    int error = 0;
    std::unique_ptr<CommandSocket> socket = CommandSocket::startConnect(address, port, error);
    if (!socket)
        failSocketError(SocketErrors::fromErrno(error));
    QObject::connect(socket.get(), &CommandSocket::activity, m_events.get(), [this] { poke(); });
    const QDeadlineTimer deadline(m_connectTimeoutMs);
    for (;;) {
        const int result = socket->connectResult();
        if (result == 0)
            break;
        if (result != EINPROGRESS)
            failSocketError(SocketErrors::fromErrno(result));
        if (deadline.hasExpired())
            failSocketError(WsaTimedOut);
        socket->armWriting();
        co_await wake(deadline);
    }
    m_control = std::move(socket);
    m_buffer.clear();
}

QCoro::Task<void> CommandFtpClient::changeDir(QString directory, Caller caller)
{
    Running running(*this, caller, false);
    try {
        co_await command("CWD " + directory.toLatin1(), {250});
    } catch (const Failure& failure) {
        throw Failure(scrub(failure.message()));
    }
}

QCoro::Task<int> CommandFtpClient::sendCommand(QString line, Caller caller)
{
    Running running(*this, caller, false);
    try {
        const QByteArray bytes = line.toLatin1();
        const int code = co_await command(bytes, {});
        // Transfers judge a download's length against the announced size in a binary type only.
        if (code >= 200 && code < 300 && bytes.size() >= 6 && bytes.left(5).compare("type ", Qt::CaseInsensitive) == 0) {
            const char type = char(bytes[5] & ~0x20);
            m_asciiType = type == 'A' || type == 'E';
        }
        co_return code;
    } catch (const Failure& failure) {
        throw Failure(scrub(failure.message()));
    }
}

QCoro::Task<int> CommandFtpClient::command(QByteArray line, Accepted accepted)
{
    // The reply's time limit runs from the command, not from each line the server sends.
    const QDeadlineTimer deadline(m_idleTimeoutMs);
    co_await sendLine(line);
    const int code = co_await readReply(deadline);
    if (!accepted.admits(code))
        throw Failure(m_lastText);
    co_return code;
}

QCoro::Task<void> CommandFtpClient::sendLine(QByteArray line)
{
    requireConnected();
    if (FtpWire::hasLineBreakOrNul(line))
        throw Failure(RefusedLineBreak);
    // The peer closed while we were idle: what we would send goes nowhere.
    if (m_control->peerClosed())
        failClosed(ClosedGracefully);

    if (m_replyOwed) {
        m_replyOwed = false;
        co_await lineWithin(FollowingReplyWaitMs);
        m_buffer.clear();
        requireConnected();
    }
    const QByteArray bytes = line + "\r\n";
    const QDeadlineTimer deadline(m_idleTimeoutMs);
    qint64 sent = 0;
    while (sent < bytes.size()) {
        int error = 0;
        const qint64 written = m_control->write(bytes.constData() + sent, bytes.size() - sent, error);
        if (written > 0) {
            sent += written;
            continue;
        }
        if (written < 0 && error != EAGAIN) {
            if (error == EPIPE)
                failClosed(ClosedGracefully);
            failSocketError(SocketErrors::fromErrno(error));
        }
        if (deadline.hasExpired())
            failSocketError(WsaTimedOut);
        m_control->armWriting();
        co_await wake(deadline);
        requireConnected();
    }
}

QCoro::Task<bool> CommandFtpClient::lineWithin(int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        if (!m_control)
            co_return false;
        if (m_buffer.contains('\n'))
            co_return true;
        int error = 0;
        const qsizetype before = m_buffer.size();
        m_buffer.resize(before + ReadChunk);
        const qint64 got = m_control->read(m_buffer.data() + before, ReadChunk, error);
        m_buffer.resize(before + std::max<qint64>(got, 0));
        if (got > 0)
            continue;
        if (got == 0 || error != EAGAIN || deadline.hasExpired())
            co_return false;
        m_control->armReading();
        co_await wake(deadline);
    }
}

QCoro::Task<QByteArray> CommandFtpClient::readLine(QDeadlineTimer deadline)
{
    requireConnected();
    qsizetype searched = 0;
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', searched);
        if (end >= 0) {
            if (end > MaxLineLength)
                break;
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            co_return line;
        }
        searched = m_buffer.size();
        if (m_buffer.size() > MaxLineLength)
            break;
        int error = 0;
        const qsizetype before = m_buffer.size();
        m_buffer.resize(before + ReadChunk);
        const qint64 got = m_control->read(m_buffer.data() + before, ReadChunk, error);
        m_buffer.resize(before + std::max<qint64>(got, 0));
        if (got > 0)
            continue;
        if (got == 0 || error == EPIPE)
            failClosed(ClosedGracefully);
        if (error != EAGAIN)
            failSocketError(SocketErrors::fromErrno(error));
        if (deadline.hasExpired())
            failSocketError(WsaTimedOut);
        m_control->armReading();
        co_await wake(deadline);
        requireConnected();
    }
    // Nothing after an endless line can be trusted to be in step with our commands.
    failClosed(QStringLiteral("Reply line longer than %1 bytes.").arg(MaxLineLength));
}

QCoro::Task<int> CommandFtpClient::readReply()
{
    return readReply(QDeadlineTimer(m_idleTimeoutMs));
}

QCoro::Task<int> CommandFtpClient::readReply(QDeadlineTimer deadline)
{
    requireConnected();
    FtpReplyAssembler reply;
    int lines = 0;
    qint64 bytes = 0;
    for (;;) {
        const QByteArray line = co_await readLine(deadline);
        bytes += line.size() + 1;
        // A server that never ends its reply is not in step with our commands any more.
        if (++lines > MaxReplyLines)
            failClosed(QStringLiteral("Reply longer than %1 lines.").arg(MaxReplyLines));
        if (bytes > MaxReplyBytes)
            failClosed(QStringLiteral("Reply longer than %1 bytes.").arg(MaxReplyBytes));
        if (reply.addLine(line))
            break;
    }
    m_lastCode = reply.code();
    m_lastText = reply.text();
    co_return m_lastCode;
}

QCoro::Task<void> CommandFtpClient::getFile(QString remotePath, QString localFile, Caller caller)
{
    Running running(*this, caller, false);
    try {
        if (QFile::exists(localFile))
            throw Failure(QStringLiteral("Destination file already exists."));
        QFile file(localFile);
        if (!file.open(QIODevice::WriteOnly))
            throw Failure(QStringLiteral("Cannot create file ") + localFile);
        co_await transfer("retr " + remotePath.toLatin1(), file, true);
    } catch (const Failure& failure) {
        throw Failure(scrub(failure.message()));
    }
}

QCoro::Task<void> CommandFtpClient::putFile(QString localFile, QString remotePath, Caller caller)
{
    Running running(*this, caller, false);
    try {
        QFile file(localFile);
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("Cannot open file ") + localFile);
        co_await transfer("STOR " + remotePath.toLatin1(), file, false);
    } catch (const Failure& failure) {
        throw Failure(scrub(failure.message()));
    }
}

// Waits for the peer's data connection, closing any from another address. What the control
// connection says meanwhile goes into the reply buffer (which may hold some of it already).
QCoro::Task<std::unique_ptr<CommandSocket>> CommandFtpClient::acceptFromPeer(CommandListener& listener, QHostAddress peer,
                                                                             bool& controlSpoke)
{
    auto hasText = [this] {
        return m_buffer.size() > MaxLineLength
            || std::any_of(m_buffer.cbegin(), m_buffer.cend(), [](char c) { return !isStripped(c); });
    };
    // Connections turned away are not traffic: a third host knocking must not stretch the wait.
    const QDeadlineTimer limit(m_idleTimeoutMs);
    bool spoke = false;
    for (;;) {
        while (std::unique_ptr<CommandSocket> incoming = listener.accept()) {
            if (incoming->peerAddress().isEqual(peer, QHostAddress::TolerantConversion))
                co_return incoming;
        }
        if (spoke) {
            controlSpoke = true;
            co_return std::unique_ptr<CommandSocket>();
        }
        // A server that cannot open the data connection says so on the control connection.
        bool closed = false;
        for (;;) {
            int error = 0;
            const qsizetype before = m_buffer.size();
            m_buffer.resize(before + ReadChunk);
            const qint64 got = m_control->read(m_buffer.data() + before, ReadChunk, error);
            m_buffer.resize(before + std::max<qint64>(got, 0));
            if (got > 0 && m_buffer.size() <= MaxLineLength)
                continue;
            closed = got == 0 || (got < 0 && error != EAGAIN);
            break;
        }
        if (hasText() || closed) {
            // One more look first: a data connection made just before the server spoke still counts.
            spoke = true;
            continue;
        }
        if (limit.hasExpired())
            co_return std::unique_ptr<CommandSocket>();
        listener.armAccepting();
        m_control->armReading();
        co_await wake(limit);
        requireConnected();
    }
}

QCoro::Task<void> CommandFtpClient::transfer(QByteArray commandLine, QFile& file, bool receiving)
{
    requireConnected();
    if (FtpWire::hasLineBreakOrNul(commandLine))
        throw Failure(RefusedLineBreak);
    // A close by the peer while idle leaves nobody to talk to.
    if (m_control->peerClosed())
        failClosed(ClosedGracefully);

    bool isIpv4 = false;
    const quint32 ipv4 = m_control->localAddress().toIPv4Address(&isIpv4);
    if (!isIpv4)
        throw Failure(QStringLiteral("Active data connections need an IPv4 control connection."));
    const QHostAddress peer = m_control->peerAddress();

    int listenError = 0;
    std::unique_ptr<CommandListener> listener = CommandListener::listen(QHostAddress(ipv4), listenError);
    if (!listener)
        throw Failure(socketErrorMessage(SocketErrors::fromErrno(listenError)));
    QObject::connect(listener.get(), &CommandListener::activity, m_events.get(), [this] { poke(); });
    const quint16 port = listener->port();
    const QByteArray portLine = "PORT " + QByteArray::number((ipv4 >> 24) & 0xff) + ','
        + QByteArray::number((ipv4 >> 16) & 0xff) + ',' + QByteArray::number((ipv4 >> 8) & 0xff) + ','
        + QByteArray::number(ipv4 & 0xff) + ',' + QByteArray::number(port >> 8) + ','
        + QByteArray::number(port & 0xff);
    co_await command(portLine, {200});
    co_await command(commandLine, {125, 150});
    const qint64 announced = receiving && !m_asciiType ? ReplyText::announcedBytes(m_lastText) : -1;
    qint64 received = 0;

    bool controlSpoke = false;
    std::unique_ptr<CommandSocket> data = co_await acceptFromPeer(*listener, peer, controlSpoke);
    listener.reset();
    if (!data) {
        if (controlSpoke) {
            co_await readReply();
            throw Failure(m_lastText);
        }
        failSocketError(WsaTimedOut);
    }
    QObject::connect(data.get(), &CommandSocket::activity, m_events.get(), [this] { poke(); });

    // A failure of the data connection itself: the winsock number (0 for a local one) and the
    // message.
    std::optional<std::pair<int, QString>> broken;
    auto dataSocketError = [](int winsockNumber) { return std::make_pair(winsockNumber, socketErrorMessage(winsockNumber)); };
    QByteArray block(BlockSize, Qt::Uninitialized);
    QDeadlineTimer idle(m_idleTimeoutMs);
    if (receiving) {
        for (;;) {
            int error = 0;
            const qint64 got = data->read(block.data(), BlockSize, error);
            if (got > 0) {
                if (file.write(block.constData(), got) != got) {
                    broken = std::make_pair(0, QStringLiteral("Stream write error"));
                    break;
                }
                received += got;
                idle = QDeadlineTimer(m_idleTimeoutMs);
                continue;
            }
            if (got == 0)
                break;
            if (error != EAGAIN) {
                broken = dataSocketError(SocketErrors::fromErrno(error));
                break;
            }
            if (idle.hasExpired()) {
                broken = dataSocketError(WsaTimedOut);
                break;
            }
            data->armReading();
            co_await wake(idle);
            requireConnected();
        }
        if (!broken) {
            // The last bytes may still sit in the file's buffer: a full disk shows only now.
            if (!file.flush())
                broken = std::make_pair(0, QStringLiteral("Stream write error"));
            file.close();
            if (!broken && file.error() != QFileDevice::NoError)
                broken = std::make_pair(0, QStringLiteral("Stream write error"));
        }
    } else {
        while (!broken) {
            const qint64 got = file.read(block.data(), BlockSize);
            if (got < 0) {
                broken = std::make_pair(0, QStringLiteral("Stream read error"));
                break;
            }
            if (got == 0)
                break;
            qint64 sent = 0;
            idle = QDeadlineTimer(m_idleTimeoutMs);
            while (sent < got) {
                int error = 0;
                const qint64 written = data->write(block.constData() + sent, got - sent, error);
                if (written > 0) {
                    sent += written;
                    idle = QDeadlineTimer(m_idleTimeoutMs);
                    continue;
                }
                if (written < 0 && error != EAGAIN) {
                    broken = dataSocketError(SocketErrors::fromErrno(error));
                    break;
                }
                if (idle.hasExpired()) {
                    broken = dataSocketError(WsaTimedOut);
                    break;
                }
                data->armWriting();
                co_await wake(idle);
                requireConnected();
            }
        }
        if (!broken)
            data->shutdownWriting();
    }

    if (broken) {
        // Reset, not closed: a server must not keep what it got of an upload as the whole file.
        data->reset();
        if (broken->first == WsaTimedOut)
            failClosed(broken->second);
        // The server's final reply is on its way; read it so the next command is not answered by it.
        co_await readReply();
        throw Failure(broken->second);
    }
    data.reset();

    int code = co_await readReply();
    const QString closing = m_lastText;
    const bool cutOff = code == 426;
    if (cutOff) {
        // The reply that may follow comes at once or not at all: a lone "426" is judged now
        // instead of after the whole time limit, and a late reply is dropped before the next
        // command.
        const bool follows = co_await lineWithin(FollowingReplyWaitMs);
        if (!follows) {
            m_replyOwed = true;
            throw Failure(closing);
        }
        const int after = co_await readReply();
        code = after == 226 ? 226 : -1;
    }
    if (code != 225 && code != 226 && code != 250)
        throw Failure(m_lastText);
    const QString mismatch = ReplyText::sizeMismatch(received, announced);
    // After "426" the server itself says the data connection broke: only the whole announced
    // file makes that a success.
    if (cutOff && (announced < 0 || !mismatch.isEmpty()))
        throw Failure(closing);
    if (!mismatch.isEmpty())
        throw Failure(mismatch);
}
