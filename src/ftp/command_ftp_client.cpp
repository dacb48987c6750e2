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

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

namespace {

const QString ClosedGracefully = QStringLiteral("Connection Closed Gracefully.");
// Nobody reads it: the user's Abort shows no failure report.
const QString AbortedByUser = QStringLiteral("Aborted.");
constexpr int WsaTimedOut = 10060;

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

// Lower-case words, lines read leniently, and a close told by the kernel's word on a reset.
const FtpDialect& commandDialect()
{
    static const FtpDialect dialect = [] {
        FtpDialect d;
        d.assembly = FtpDialect::Assembly::Lenient;
        d.literal = FtpDialect::LiteralAddress::Any;
        d.closeReport = FtpDialect::CloseReport::ResetOrGraceful;
        d.userWord = "user ";
        d.passWord = "pass ";
        d.limits = {CommandFtpClient::MaxLineLength, CommandFtpClient::MaxReplyLines, CommandFtpClient::MaxReplyBytes};
        d.socketErrorText = socketErrorMessage;
        d.closed = ClosedGracefully;
        d.lineBreak = RefusedLineBreak;
        d.lineTooLong = QStringLiteral("Reply line longer than %1 bytes.").arg(CommandFtpClient::MaxLineLength);
        d.tooManyLines = QStringLiteral("Reply longer than %1 lines.").arg(CommandFtpClient::MaxReplyLines);
        d.tooLarge = QStringLiteral("Reply longer than %1 bytes.").arg(CommandFtpClient::MaxReplyBytes);
        d.unanswered = ClosedGracefully;
        return d;
    }();
    return dialect;
}

} // namespace

// Marks the client busy for one operation, gives it a wait point of its own, and ties it to its
// caller's lifetime. An operation that was cancelled or aborted leaves the connection closed: it
// is out of step with our commands.
class CommandFtpClient::Running
{
public:
    Running(CommandFtpClient& client, Caller caller, bool connecting) : m_client(client)
    {
        if (client.m_activity != Activity::Idle)
            throw Failure(QStringLiteral("Another command is still running on the command connection."));
        client.m_activity = connecting ? Activity::Connecting : Activity::Running;
        client.m_stop = Stop::None;
        client.m_wait = std::make_unique<WaitPoint>();
        client.m_channel.attach(client.m_wait.get());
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
            const bool reopen = m_client.m_stop == Stop::Aborted && m_client.m_session == Session::LoggedIn;
            std::vector<QByteArray> directories = std::move(m_client.m_directories);
            m_client.disconnect();
            if (reopen) {
                m_client.m_session = Session::ReopenAfterAbort;
                m_client.m_directories = std::move(directories);
            }
        }
        m_client.m_activity = Activity::Idle;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    CommandFtpClient& m_client;
    QMetaObject::Connection m_watch;
};

CommandFtpClient::CommandFtpClient() : m_channel(commandDialect(), m_idleTimeoutMs)
{
    m_channel.onInterrupted = [] { throw Failure::aborted(AbortedByUser); };
    m_channel.onBroken = [this] { disconnect(); };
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
    return m_channel.socket() != nullptr;
}

int CommandFtpClient::lastReplyCode() const
{
    return m_channel.lastReply().code;
}

QString CommandFtpClient::lastReplyText() const
{
    return m_channel.lastReply().lastLine;
}

void CommandFtpClient::disconnect()
{
    m_session = Session::Out;
    m_directories.clear();
    m_channel.close();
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
    if (m_activity == Activity::Idle)
        return;
    m_stop = why;
    // What goes away is told now, while it is still there; an abort from the event loop.
    if (why == Stop::Gone)
        m_wait->cancel();
    else
        m_wait->interrupt();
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

QString CommandFtpClient::scrub(QString text) const
{
    // A server that echoes the password back must not put it into a failure report.
    return m_channel.scrub(std::move(text), m_password);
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
    // No limit of its own: the system's resolver has one, and Abort ends the wait.
    const std::optional<QHostAddress> address = co_await m_channel.resolve(target.host, -1);
    if (!address)
        failSocketError(winsockNumberForHostLookup());
    co_await m_channel.open(*address, target.port, m_connectTimeoutMs);
    const FtpControlChannel::LogInRules rules{ReplyRule::oneOf(220), ReplyRule::oneOf(230, 331), ReplyRule::oneOf(230)};
    const std::optional<FtpControlChannel::LogInRefusal> refused = co_await m_channel.logIn(rules, m_user.toLatin1(), m_password.toLatin1());
    if (refused)
        failClosed(m_channel.refusal(refused->reply));
    co_await command("type I", ReplyRule::oneOf(200));
    co_await command("syst", ReplyRule::oneOf(200, 215, 500));
    m_session = Session::LoggedIn;
}

QCoro::Task<void> CommandFtpClient::reopenAfterAbort()
{
    if (m_session != Session::ReopenAfterAbort || isConnected())
        co_return;
    m_session = Session::Out;
    const std::vector<QByteArray> directories = m_directories;
    try {
        co_await logIn();
        // Back where the aborted session was: a relative name (a FLASHBIOS file) means the
        // same file as before.
        for (const QByteArray& directory : directories)
            co_await command("CWD " + directory, ReplyRule::oneOf(250));
        m_directories = directories;
    } catch (...) {
        disconnect();
        throw;
    }
}

QCoro::Task<void> CommandFtpClient::changeDir(QString directory, Caller caller)
{
    Running running(*this, caller, false);
    try {
        co_await reopenAfterAbort();
        const QByteArray bytes = directory.toLatin1();
        co_await command("CWD " + bytes, ReplyRule::oneOf(250));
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
        const int code = co_await command(bytes, ReplyRule::any());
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

QCoro::Task<int> CommandFtpClient::command(QByteArray line, ReplyRule accepted)
{
    const FtpReply reply = co_await m_channel.command(std::move(line), accepted);
    co_return reply.code;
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
    if (m_channel.peerClosed())
        failClosed(Failure::lost(ClosedGracefully));

    FtpDataChannel channel(*m_wait);
    if (!channel.listen(*m_channel.socket())) {
        if (channel.listenError() == QAbstractSocket::UnknownSocketError)
            throw Failure(QStringLiteral("Active data connections need an IPv4 control connection."));
        throw Failure(socketErrorMessage(SocketErrors::fromQt(channel.listenError())));
    }
    co_await command(channel.portLine(), ReplyRule::oneOf(200));
    co_await command(commandLine, ReplyRule::oneOf(125, 150));
    const qint64 announced = receiving && !m_asciiType ? ReplyText::announcedBytes(m_channel.lastReply().lastLine) : -1;
    co_await acceptData(channel);
    const qint64 received = co_await moveData(channel, file, receiving);
    co_await closeTransfer(received, announced);
}

QCoro::Task<void> CommandFtpClient::acceptData(FtpDataChannel& channel)
{
    // Connections from elsewhere are turned away and are no traffic; a server that cannot
    // connect says so on the control connection.
    switch (co_await channel.accept(*m_channel.socket(), QDeadlineTimer(m_idleTimeoutMs))) {
    case ActiveDataListener::AcceptStatus::Accepted:
        co_return;
    case ActiveDataListener::AcceptStatus::ControlSpoke:
    case ActiveDataListener::AcceptStatus::ControlClosed: {
        const FtpReply reply = co_await m_channel.readReply();
        throw m_channel.refusal(reply);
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
        co_await m_channel.readReply();
        throw *broken;
    }
    channel.finish();
    co_return moved;
}

QCoro::Task<void> CommandFtpClient::closeTransfer(qint64 received, qint64 announced)
{
    const FtpReply closingReply = co_await m_channel.readReply();
    int code = closingReply.code;
    const QString closing = closingReply.lastLine;
    const bool cutOff = code == 426;
    if (cutOff) {
        // A lone "426" is judged now instead of after the whole time limit.
        const std::optional<FtpReply> after = co_await m_channel.followingReply(FollowingReplyWaitMs);
        if (!after)
            throw Failure::refused(426, closing);
        code = after->code == 226 ? 226 : -1;
    }
    if (!ReplyRule::oneOf(225, 226, 250).admits(code))
        throw m_channel.refusal(m_channel.lastReply());
    const QString mismatch = ReplyText::sizeMismatch(received, announced);
    // After "426" the server itself says the data connection broke: only the whole announced
    // file makes that a success.
    if (cutOff && (announced < 0 || !mismatch.isEmpty()))
        throw Failure::refused(426, closing);
    if (!mismatch.isEmpty())
        throw Failure(mismatch, received < announced ? Failure::Kind::ConnectionLost : Failure::Kind::Protocol);
}
