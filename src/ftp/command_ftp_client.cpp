#include "ftp/command_ftp_client.h"
#include "ftp/reply_text.h"

#include "platform/failure.h"
#include "platform/host_port.h"
#include "platform/local_files.h"
#include "ftp/socket_errors.h"

#include "ftp/active_data_listener.h"
#include "ftp/ftp_data_channel.h"
#include "ftp/ftp_wire.h"
#include "ftp/wait_point.h"
#include "platform/cancelled.h"

#include <QFile>
#include <QHostInfo>
#include <QTcpSocket>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

namespace {

const QString ClosedGracefully = QStringLiteral("Connection Closed Gracefully.");
// Nobody reads it: the user's Abort shows no failure report.
const QString AbortedByUser = QStringLiteral("Aborted.");
constexpr int WsaTimedOut = 10060;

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

// What is left of a deadline for a wait: -1 without one, at least 1 ms otherwise.
int waitMs(const QDeadlineTimer& deadline)
{
    if (deadline.isForever())
        return -1;
    return int(std::clamp<qint64>(deadline.remainingTime(), 1, std::numeric_limits<int>::max()));
}

Failure streamError(const char* text)
{
    return Failure::localFile(errno, QString::fromLatin1(text));
}

// A download into its local file.
class FileSink : public DataSink
{
public:
    explicit FileSink(QFile& file) : m_file(file) {}
    qint64 take(const char* data, qint64 size) override
    {
        if (m_file.write(data, size) != size)
            throw streamError("Stream write error");
        return size;
    }
    void end() override
    {
        // The last bytes may still sit in the file's buffer: a full disk shows only now.
        if (!m_file.flush())
            throw streamError("Stream write error");
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            throw streamError("Stream write error");
    }

private:
    QFile& m_file;
};

// An upload from its local file.
class FileSource : public DataSource
{
public:
    explicit FileSource(QFile& file) : m_file(file) {}
    qint64 fill(char* data, qint64 size) override
    {
        const qint64 got = m_file.read(data, size);
        if (got < 0)
            throw streamError("Stream read error");
        return got;
    }

private:
    QFile& m_file;
};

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

// Marks the client busy for one operation, gives it a wait point of its own, and ties it to its
// caller's lifetime. An operation that was cancelled or aborted leaves the connection closed: it
// is out of step with our commands.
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
        client.m_wait = std::make_unique<WaitPoint>();
        client.watchControl();
        if (caller)
            m_watch = QObject::connect(caller, &QObject::destroyed, client.m_wait.get(),
                                       [&client] { client.cancel(Stop::Gone); });
    }
    ~Running()
    {
        QObject::disconnect(m_watch);
        if (m_client.m_stop != Stop::None) {
            // Out of step with our commands: closed now, opened again by the next operation
            // after the user's Abort.
            const bool reopen = m_client.m_stop == Stop::Aborted && m_client.m_loggedIn;
            std::vector<QByteArray> directories = std::move(m_client.m_directories);
            m_client.disconnect();
            m_client.m_reopen = reopen;
            if (reopen)
                m_client.m_directories = std::move(directories);
        }
        m_client.m_running = false;
        m_client.m_connecting = false;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    CommandFtpClient& m_client;
    QMetaObject::Connection m_watch;
};

CommandFtpClient::CommandFtpClient() = default;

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
    m_reopen = false;
    m_loggedIn = false;
    m_directories.clear();
    if (m_control) {
        QObject::disconnect(m_control.get(), nullptr, nullptr, nullptr);
        m_control->abort();
        m_control.reset();
    }
    if (m_controlCopy >= 0)
        ::close(m_controlCopy);
    m_controlCopy = -1;
    m_replyOwed = false;
    // A running operation finds the connection gone when it looks again.
    if (m_wait)
        m_wait->wake();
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
    // What goes away is told now, while it is still there; an abort from the event loop.
    if (why == Stop::Gone)
        m_wait->cancel();
    else
        m_wait->interrupt();
}

void CommandFtpClient::watchControl()
{
    if (!m_control || !m_wait)
        return;
    WaitPoint* wait = m_wait.get();
    QObject::connect(m_control.get(), &QAbstractSocket::connected, wait, &WaitPoint::wake);
    QObject::connect(m_control.get(), &QIODevice::bytesWritten, wait, &WaitPoint::wake);
    QObject::connect(m_control.get(), &QIODevice::readyRead, wait, &WaitPoint::wake);
    QObject::connect(m_control.get(), &QAbstractSocket::disconnected, wait, &WaitPoint::wake);
    QObject::connect(m_control.get(), &QAbstractSocket::errorOccurred, wait, &WaitPoint::wake);
}

QCoro::Task<bool> CommandFtpClient::pause(QDeadlineTimer deadline)
{
    const WaitPoint::Outcome outcome = co_await m_wait->wait(waitMs(deadline));
    if (m_stop == Stop::Gone)
        throw Cancelled{};
    if (outcome == WaitPoint::Outcome::Interrupted || m_stop != Stop::None)
        throw Failure::aborted(AbortedByUser);
    co_return outcome == WaitPoint::Outcome::TimedOut;
}

bool CommandFtpClient::controlWasReset() const
{
    // The socket object reports a reset connection as an ordinary close; the kernel still knows
    // through our own copy of the descriptor: a reset leaves it closed, a close by the peer
    // waiting for ours.
    if (m_controlCopy < 0)
        return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(m_controlCopy, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
}

bool CommandFtpClient::controlPeerClosed() const
{
    if (!m_control || m_control->state() != QAbstractSocket::ConnectedState)
        return true;
    char peeked = 0;
    return m_controlCopy >= 0 && ::recv(m_controlCopy, &peeked, 1, MSG_PEEK | MSG_DONTWAIT) == 0
        && m_control->bytesAvailable() == 0;
}

void CommandFtpClient::failClosed(const Failure& failure)
{
    disconnect();
    throw failure;
}

void CommandFtpClient::failSocketError(int winsockNumber)
{
    disconnect();
    throw Failure(socketErrorMessage(winsockNumber), SocketErrors::kindOf(winsockNumber));
}

Failure CommandFtpClient::refusal() const
{
    return Failure::refused(m_lastCode, m_lastText);
}

QString CommandFtpClient::scrub(QString text) const
{
    // A server that echoes the password back must not put it into a failure report.
    return ReplyText::masked(std::move(text), {m_password});
}

void CommandFtpClient::requireConnected() const
{
    if (!isConnected())
        throw Failure::lost(ClosedGracefully);
}

QCoro::Task<void> CommandFtpClient::connectAndLogin(Caller caller)
{
    Running running(*this, caller, /*connecting=*/true);
    if (isConnected())
        failClosed(Failure(QStringLiteral("Already connected.")));

    try {
        co_await logIn();
    } catch (const Failure& failure) {
        disconnect();
        throw failure.withMessage(scrub(failure.message()));
    } catch (...) {
        disconnect();
        throw;
    }
}

QCoro::Task<void> CommandFtpClient::logIn()
{
    m_asciiType = false;
    m_directories.clear();
    const HostPort target = splitHostPort(m_host, m_port);
    const QHostAddress address = co_await resolve(target.host);
    co_await open(address, target.port);
    const int greeting = co_await readReply();
    if (greeting != 220)
        failClosed(refusal());
    const int userCode = co_await command("user " + m_user.toLatin1(), {230, 331});
    if (userCode == 331)
        co_await command("pass " + m_password.toLatin1(), {230});
    co_await command("type I", {200});
    co_await command("syst", {200, 215, 500});
    m_loggedIn = true;
}

QCoro::Task<void> CommandFtpClient::reopenAfterAbort()
{
    if (!m_reopen || m_control)
        co_return;
    m_reopen = false;
    const std::vector<QByteArray> directories = m_directories;
    try {
        co_await logIn();
        // Back where the aborted session was: a relative name (a FLASHBIOS file) means the
        // same file as before.
        for (const QByteArray& directory : directories)
            co_await command("CWD " + directory, {250});
        m_directories = directories;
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
    m_lookupId = QHostInfo::lookupHost(host, m_wait.get(), [this, found](const QHostInfo& info) {
        m_lookupId = -1;
        *found = info;
        m_wait->wake();
    });
    // No limit of its own: the system's resolver has one, and Abort ends the wait.
    while (!*found)
        co_await pause(QDeadlineTimer(QDeadlineTimer::Forever));
    for (const QHostAddress& candidate : (*found)->addresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
            co_return candidate;
    }
    failSocketError(winsockNumberForHostLookup());
}

QCoro::Task<void> CommandFtpClient::open(QHostAddress address, quint16 port)
{
    m_control = std::make_unique<QTcpSocket>();
    watchControl();
    // Taken the moment the connection stands: a server that closes at once may have been heard
    // out before this coroutine runs again, and that is a close after connecting (the greeting
    // read then reports it), not a failed connect.
    QObject::connect(m_control.get(), &QAbstractSocket::connected, m_control.get(), [this] {
        m_controlCopy = ::fcntl(int(m_control->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    });
    m_control->connectToHost(address, port);
    const QDeadlineTimer deadline(m_connectTimeoutMs);
    while (m_controlCopy < 0 && m_control->state() != QAbstractSocket::ConnectedState) {
        if (m_control->state() == QAbstractSocket::UnconnectedState)
            failSocketError(SocketErrors::fromQt(m_control->error()));
        if (deadline.hasExpired())
            failSocketError(WsaTimedOut);
        co_await pause(deadline);
        requireConnected();
    }
}

QCoro::Task<void> CommandFtpClient::changeDir(QString directory, Caller caller)
{
    Running running(*this, caller, false);
    try {
        co_await reopenAfterAbort();
        const QByteArray bytes = directory.toLatin1();
        co_await command("CWD " + bytes, {250});
        // An absolute path makes the ones before it moot; a session that wanders further is
        // not taken back.
        if (bytes.startsWith('/'))
            m_directories.clear();
        if (m_directories.size() < MaxDirectoriesKept)
            m_directories.push_back(bytes);
    } catch (const Failure& failure) {
        throw failure.withMessage(scrub(failure.message()));
    }
}

QCoro::Task<int> CommandFtpClient::sendCommand(QString line, Caller caller)
{
    Running running(*this, caller, false);
    try {
        co_await reopenAfterAbort();
        const QByteArray bytes = line.toLatin1();
        const int code = co_await command(bytes, {});
        // Transfers judge a download's length against the announced size in a binary type only.
        if (code >= 200 && code < 300 && bytes.size() >= 6 && bytes.left(5).compare("type ", Qt::CaseInsensitive) == 0) {
            const char type = char(bytes[5] & ~0x20);
            m_asciiType = type == 'A' || type == 'E';
        }
        co_return code;
    } catch (const Failure& failure) {
        throw failure.withMessage(scrub(failure.message()));
    }
}

QCoro::Task<int> CommandFtpClient::command(QByteArray line, Accepted accepted)
{
    // The reply's time limit runs from the command, not from each line the server sends.
    const QDeadlineTimer deadline(m_idleTimeoutMs);
    co_await sendLine(line);
    const int code = co_await readReply(deadline);
    if (!accepted.admits(code)) {
        Failure failure = refusal();
        failure.setServerClosed(controlPeerClosed());
        throw failure;
    }
    co_return code;
}

QCoro::Task<void> CommandFtpClient::sendLine(QByteArray line)
{
    requireConnected();
    if (FtpWire::hasLineBreakOrNul(line))
        throw Failure(RefusedLineBreak);
    // The peer closed while we were idle: what we would send goes nowhere.
    if (controlPeerClosed())
        failClosed(Failure::lost(ClosedGracefully));

    if (m_replyOwed) {
        m_replyOwed = false;
        co_await lineWithin(FollowingReplyWaitMs);
        requireConnected();
        m_control->readAll();
    }
    const QByteArray bytes = FtpWire::telnetEscaped(std::move(line)) + "\r\n";
    if (m_control->write(bytes) != bytes.size())
        failSocketError(SocketErrors::fromQt(m_control->error()));
    const QDeadlineTimer deadline(m_idleTimeoutMs);
    while (m_control->bytesToWrite() > 0) {
        if (m_control->state() != QAbstractSocket::ConnectedState) {
            if (m_control->error() == QAbstractSocket::RemoteHostClosedError)
                failClosed(Failure::lost(ClosedGracefully));
            failSocketError(SocketErrors::fromQt(m_control->error()));
        }
        if (deadline.hasExpired())
            failSocketError(WsaTimedOut);
        co_await pause(deadline);
        requireConnected();
    }
}

QCoro::Task<bool> CommandFtpClient::lineWithin(int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        if (!m_control)
            co_return false;
        if (m_control->canReadLine())
            co_return true;
        if (m_control->state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
            co_return false;
        co_await pause(deadline);
    }
}

QCoro::Task<int> CommandFtpClient::readReply()
{
    return readReply(QDeadlineTimer(m_idleTimeoutMs));
}

QCoro::Task<int> CommandFtpClient::readReply(QDeadlineTimer deadline)
{
    requireConnected();
    // The command connection's own reading: lines stripped, empty ones skipped, a short line
    // ends a multi-line reply, the code comes from the last line.
    auto reply = std::make_shared<FtpReplyAssembler>();
    const FtpWire::ReplyRule rule = [reply](const FtpWire::Reply&, QByteArrayView line) {
        QByteArray raw = line.toByteArray();
        if (raw.endsWith('\n'))
            raw.chop(1);
        return reply->addLine(raw);
    };
    const FtpWire::ReplyLimits limits{MaxLineLength, MaxReplyLines, MaxReplyBytes};
    const FtpWire::ReplyResult result = co_await FtpWire::readReply(*m_control, *m_wait, deadline, limits, rule);
    switch (result.status) {
    case FtpWire::ReplyStatus::Complete:
        break;
    case FtpWire::ReplyStatus::LineTooLong:
        // Nothing after an endless line can be trusted to be in step with our commands.
        failClosed(Failure::protocol(QStringLiteral("Reply line longer than %1 bytes.").arg(MaxLineLength)));
    case FtpWire::ReplyStatus::TooManyLines:
        failClosed(Failure::protocol(QStringLiteral("Reply longer than %1 lines.").arg(MaxReplyLines)));
    case FtpWire::ReplyStatus::TooLarge:
        failClosed(Failure::protocol(QStringLiteral("Reply longer than %1 bytes.").arg(MaxReplyBytes)));
    case FtpWire::ReplyStatus::TimedOut:
        failSocketError(WsaTimedOut);
    case FtpWire::ReplyStatus::Closed:
        if (controlWasReset())
            failSocketError(10054);
        failClosed(Failure::lost(ClosedGracefully));
    case FtpWire::ReplyStatus::Interrupted:
        throw Failure::aborted(AbortedByUser);
    }
    m_lastCode = reply->code();
    m_lastText = reply->text();
    co_return m_lastCode;
}

QCoro::Task<void> CommandFtpClient::getFile(QString remotePath, const LocalFolder& folder, QByteArray name, Caller caller)
{
    Running running(*this, caller, false);
    try {
        co_await reopenAfterAbort();
        int error = 0;
        LocalFile created = folder.createNew(name, 0666, &error);
        if (!created.isOpen())
            throw Failure(error == EEXIST ? QStringLiteral("Destination file already exists.")
                                          : QStringLiteral("Cannot create file ") + folder.pathOf(name));
        QFile file;
        if (!file.open(created.descriptor(), QIODevice::WriteOnly))
            throw Failure(QStringLiteral("Cannot create file ") + folder.pathOf(name));
        co_await transfer("retr " + remotePath.toLatin1(), file, true);
        file.close();
        if (!created.close())
            throw Failure(QStringLiteral("Cannot write to file \"%1\". %2").arg(folder.pathOf(name), LocalFiles::errorText(errno)));
    } catch (const Failure& failure) {
        throw failure.withMessage(scrub(failure.message()));
    }
}

QCoro::Task<void> CommandFtpClient::putFile(const LocalFolder& folder, QByteArray name, QString remotePath, Caller caller)
{
    Running running(*this, caller, false);
    try {
        co_await reopenAfterAbort();
        QString why;
        LocalFile opened = folder.openForReading(name, &why);
        QFile file;
        if (!opened.isOpen() || !file.open(opened.descriptor(), QIODevice::ReadOnly))
            throw Failure(QStringLiteral("Cannot open file ") + folder.pathOf(name));
        co_await transfer("STOR " + remotePath.toLatin1(), file, false);
    } catch (const Failure& failure) {
        throw failure.withMessage(scrub(failure.message()));
    }
}

QCoro::Task<void> CommandFtpClient::transfer(QByteArray commandLine, QFile& file, bool receiving)
{
    requireConnected();
    if (FtpWire::hasLineBreakOrNul(commandLine))
        throw Failure(RefusedLineBreak);
    // A close by the peer while idle leaves nobody to talk to.
    if (controlPeerClosed())
        failClosed(Failure::lost(ClosedGracefully));

    FtpDataChannel channel(*m_wait);
    if (!channel.listen(*m_control)) {
        if (channel.listenError() == QAbstractSocket::UnknownSocketError)
            throw Failure(QStringLiteral("Active data connections need an IPv4 control connection."));
        throw Failure(socketErrorMessage(SocketErrors::fromQt(channel.listenError())));
    }
    co_await command(channel.portLine(), {200});
    co_await command(commandLine, {125, 150});
    const qint64 announced = receiving && !m_asciiType ? ReplyText::announcedBytes(m_lastText) : -1;
    co_await acceptData(channel);
    const qint64 received = co_await moveData(channel, file, receiving);
    co_await closeTransfer(received, announced);
}

QCoro::Task<void> CommandFtpClient::acceptData(FtpDataChannel& channel)
{
    // Connections from elsewhere are turned away and are no traffic; a server that cannot
    // connect says so on the control connection.
    switch (co_await channel.accept(*m_control, QDeadlineTimer(m_idleTimeoutMs))) {
    case ActiveDataListener::AcceptStatus::Accepted:
        co_return;
    case ActiveDataListener::AcceptStatus::ControlSpoke:
    case ActiveDataListener::AcceptStatus::ControlClosed:
        co_await readReply();
        {
            Failure failure = refusal();
            failure.setServerClosed(controlPeerClosed());
            throw failure;
        }
    case ActiveDataListener::AcceptStatus::TimedOut:
        failSocketError(WsaTimedOut);
    case ActiveDataListener::AcceptStatus::Interrupted:
        throw Failure::aborted(AbortedByUser);
    case ActiveDataListener::AcceptStatus::Failed:
        throw Failure(socketErrorMessage(SocketErrors::fromQt(channel.listenError())));
    }
}

QCoro::Task<qint64> CommandFtpClient::moveData(FtpDataChannel& channel, QFile& file, bool receiving)
{
    const DataLoop loop{m_idleTimeoutMs, [this] {
                            if (m_stop == Stop::Gone)
                                throw Cancelled{};
                            if (m_stop != Stop::None)
                                throw Failure::aborted(AbortedByUser);
                            requireConnected();
                        }};
    // A failure of the data connection itself, or of the local file.
    std::optional<Failure> broken;
    qint64 moved = 0;
    try {
        DataEnd end;
        if (receiving) {
            FileSink sink(file);
            end = co_await channel.receive(sink, loop);
        } else {
            FileSource source(file);
            end = co_await channel.send(source, loop);
        }
        moved = end.moved;
        if (!end.complete())
            broken = Failure(socketErrorMessage(end.winsockNumber()), end.kind());
    } catch (const Failure& failure) {
        // After the user's Abort the connection closes as it is; nothing more is read.
        if (failure.kind() == Failure::Kind::Aborted)
            throw;
        broken = failure;
    }
    if (broken) {
        // Reset, not closed: a server must not keep what it got of an upload as the whole file.
        channel.close();
        if (broken->kind() == Failure::Kind::TimedOut)
            failClosed(*broken);
        // The server's final reply is on its way; read it so the next command is not answered by it.
        co_await readReply();
        throw *broken;
    }
    channel.finish();
    co_return moved;
}

QCoro::Task<void> CommandFtpClient::closeTransfer(qint64 received, qint64 announced)
{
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
            throw Failure::refused(426, closing);
        }
        const int after = co_await readReply();
        code = after == 226 ? 226 : -1;
    }
    if (code != 225 && code != 226 && code != 250) {
        Failure failure = refusal();
        failure.setServerClosed(controlPeerClosed());
        throw failure;
    }
    const QString mismatch = ReplyText::sizeMismatch(received, announced);
    // After "426" the server itself says the data connection broke: only the whole announced
    // file makes that a success.
    if (cutOff && (announced < 0 || !mismatch.isEmpty()))
        throw Failure::refused(426, closing);
    if (!mismatch.isEmpty())
        throw Failure(mismatch, received < announced ? Failure::Kind::ConnectionLost : Failure::Kind::Protocol);
}
