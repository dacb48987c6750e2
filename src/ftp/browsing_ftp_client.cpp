#include "ftp/browsing_ftp_client.h"

#include "ftp/ftp_data_channel.h"
#include "ftp/browsing_ftp_scopes.h"
#include "ftp/reply_text.h"
#include "platform/failure.h"
#include "platform/host_port.h"
#include "ftp/socket_errors.h"
#include "ftp/ftp_wire.h"
#include "ftp/wait_point.h"

#include <QHostAddress>
#include <QTimer>

namespace {

// A reply line never needs more than this; a server that floods without line ends is caught by
// the line cap instead of growing the buffer.
constexpr qsizetype kReplyBuffer = 4 * 65536;

// Upper-case words, RFC 959 replies, the socket's word on a close.
const FtpDialect& browsingDialect()
{
    static const FtpDialect dialect = [] {
        FtpDialect d;
        d.userWord = "USER ";
        d.passWord = "PASS ";
        d.readBufferSize = kReplyBuffer;
        // 65536 bytes with the line end at most.
        d.limits = {65535, 10000, qint64(1) << 20};
        d.socketErrorText = SocketErrors::text;
        d.closed = QStringLiteral("Connection closed by the server");
        d.connectFailed = QStringLiteral("Connection Failed");
        d.lineBreak = QStringLiteral("A name or command may not contain a line break or NUL character");
        d.lineTooLong = QStringLiteral("Reply line longer than 65536 bytes");
        d.tooManyLines = QStringLiteral("Reply longer than 10000 lines");
        d.tooLarge = QStringLiteral("Reply longer than 1 MiB");
        d.unanswered = QStringLiteral("The server did not answer an aborted command; connect again");
        return d;
    }();
    return dialect;
}

} // namespace

TCmdType BrowsingFtpClient::outcomeOf(const QString& line)
{
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    const QStringView word = blank < 0 ? QStringView(line) : QStringView(line).left(blank);
    if (word == u"CWD")
        return TCmdType::ChangeDir;
    if (word == u"MKD")
        return TCmdType::MakeDir;
    if (word == u"DELE")
        return TCmdType::Delete;
    if (word == u"RMD")
        return TCmdType::RemoveDir;
    if (line == u"PWD")
        return TCmdType::CurrentDir;
    return TCmdType::DoCommand;
}

namespace {

bool inRange(int code, int from, int to) { return code >= from && code <= to; }

const QString LogInDirectory = QStringLiteral("(log-in directory)");

} // namespace

BrowsingFtpClient::BrowsingFtpClient(QObject* parent)
    : QObject(parent),
      m_wait(new WaitPoint(this)),
      m_channel(browsingDialect(), idleTimeoutMs),
      m_data(std::make_unique<FtpDataChannel>(*m_wait))
{
    m_blockReceived = [this] {
        if (m_observer)
            m_observer->progress(m_bytesReceived, m_transferTotal);
    };
    m_blockSent = [this] {
        if (m_observer)
            m_observer->progress(m_bytesSent, m_transferTotal);
    };
    // Control lines are not traffic for the data waits: a reply has a time limit of its own,
    // and a server that talks instead of sending the data must not keep the wait going.
    m_channel.attach(m_wait);
    m_channel.onBroken = [this] { closeControl(true); };
    m_channel.onPeerClosed = [this] { QTimer::singleShot(0, this, [this] { checkServerClose(); }); };
    m_channel.onInterrupted = [this] {
        if (!m_abortRequested)
            return;
        // A Connect closes the connection itself.
        if (m_connecting)
            throw Failure::aborted(QStringLiteral("Connection aborted"), true);
        abortedInReply();
    };
}

std::unique_ptr<BrowsingFtpClient> BrowsingFtpClient::sibling() const
{
    auto other = std::make_unique<BrowsingFtpClient>();
    other->Host = Host;
    other->Port = Port;
    other->UserID = UserID;
    other->Password = Password;
    other->connectTimeoutMs = connectTimeoutMs;
    other->idleTimeoutMs = idleTimeoutMs;
    return other;
}

BrowsingFtpClient::~BrowsingFtpClient()
{
    // A waiting operation unwinds now, while everything it touches on the way still exists.
    cancel();
    m_data->close();
    // Closed without QUIT and without OnDisconnect: the program is ending.
    m_channel.close();
}

void BrowsingFtpClient::cancel()
{
    m_wait->cancel();
}

void BrowsingFtpClient::cancelOperation()
{
    if (!m_wait->waiting())
        return;
    m_wait->cancelWaiting();
    closeControl(true);
}

// --- waiting ---

void BrowsingFtpClient::wake()
{
    m_wait->wake();
}

void BrowsingFtpClient::timedOut()
{
    closeControl(true);
    raise(SocketErrors::text(10060), Failure::Kind::TimedOut);
}

void BrowsingFtpClient::closeControl(bool fireDisconnect)
{
    m_data->close();
    const bool wasConnected = m_channel.isOpen();
    m_channel.close();
    if (wasConnected && fireDisconnect && OnDisconnect)
        OnDisconnect();
}

// A close by the server seen while no operation runs: the client closes its side. The parsed
// listing stays.
void BrowsingFtpClient::checkServerClose()
{
    if (m_channel.state() != FtpControlChannel::State::PeerClosed || m_operationDepth > 0)
        return;
    QString failure;
    try {
        closeControl(true);
        return;
    } catch (const Failure& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (OnBackgroundFailure)
        OnBackgroundFailure(failure);
}

// --- shared steps ---

void BrowsingFtpClient::raise(const QString& message, Failure::Kind kind, int detail)
{
    throw Failure(scrub(message), kind, detail);
}

void BrowsingFtpClient::raiseRefused(const Reply& reply)
{
    Failure failure(scrub(reply.firstLine), Failure::Kind::Refused, reply.code);
    failure.setServerClosed(serverHungUp());
    throw failure;
}

bool BrowsingFtpClient::serverHungUp() const
{
    return m_channel.peerClosed();
}

QString BrowsingFtpClient::scrub(QString text) const
{
    // A server that echoes the password back must not put it into a failure report.
    return m_channel.scrub(std::move(text), Password);
}

void BrowsingFtpClient::checkArgument(const QString& text)
{
    if (FtpWire::hasLineBreakOrNul(text))
        throw Failure(browsingDialect().lineBreak);
}

void BrowsingFtpClient::requireConnection()
{
    if (!connected())
        throw OperationFailure(Failure(QStringLiteral("Not Connected")), std::nullopt, OperationFailure::Cause::NotConnected);
}

void BrowsingFtpClient::refused(TCmdType type, const Reply& reply)
{
    try {
        raiseRefused(reply);
    } catch (const Failure& failure) {
        throw OperationFailure(failure, type);
    }
}

QString BrowsingFtpClient::localIp()
{
    bool isIpv4 = false;
    const quint32 ip = m_channel.localAddress().toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ip).toString() : QStringLiteral("0.0.0.0");
}

std::optional<QString> BrowsingFtpClient::knownDirectory() const
{
    if (m_where.isNull())
        return std::nullopt;
    if (m_where == LogInDirectory)
        return QString();
    const QString path = ReplyText::quotedPath(m_where);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

// --- Connect / Disconnect ---

QCoro::Task<> BrowsingFtpClient::Connect()
{
    if (connected())
        co_return;
    OperationScope operation(*this);
    checkArgument(UserID);
    checkArgument(Password);
    m_connecting = true;
    m_abortRequested = false;
    m_wait->clearPending();
    ScopeExit done{[this] {
        m_connecting = false;
        m_abortRequested = false;
    }};
    try {
        co_await connectSteps();
    } catch (const Cancelled&) {
        throw;
    } catch (const Failure&) {
        if (!m_abortRequested)
            throw;
    }
    if (m_abortRequested) {
        // The user gave up on this console: the attempt ends as a failed connection.
        if (OnConnectionFailed)
            OnConnectionFailed();
        closeControl(true);
        throw Failure::aborted(QStringLiteral("Connection aborted"), true);
    }
}

QCoro::Task<> BrowsingFtpClient::connectSteps()
{
    co_await reachServer();
    m_asciiType = false;  // a new session starts in the server's default type
    co_await logIn();
    m_where = LogInDirectory;
    if (OnConnect)
        OnConnect();
}

QCoro::Task<> BrowsingFtpClient::reachServer()
{
    // The address field may carry the port ("192.168.1.20:2121"); Port serves without one.
    const HostPort target = splitHostPort(Host, Port);
    m_address = target.host + QLatin1Char(':') + QString::number(target.port);
    std::optional<QHostAddress> address;
    {
        ExchangeScope exchange(*this);
        address = co_await m_channel.resolve(target.host, connectTimeoutMs);
    }
    if (!address)
        throw OperationFailure(Failure(QStringLiteral("Null Remote Address")), std::nullopt, OperationFailure::Cause::InvalidHost);
    if (!m_channel.takesLiterally(target.host) && OnHostResolved)
        OnHostResolved();
    try {
        ExchangeScope exchange(*this);
        co_await m_channel.open(*address, target.port, connectTimeoutMs);
    } catch (const Failure&) {
        // The user's Abort ends the attempt as a failed connection, told once by Connect.
        if (!m_abortRequested && OnConnectionFailed)
            OnConnectionFailed();
        throw;
    }
}

QCoro::Task<> BrowsingFtpClient::logIn()
{
    // The greeting's code does not matter, as long as it has one.
    const FtpControlChannel::LogInRules rules{ReplyRule::any(), ReplyRule::refusing(401, 599), ReplyRule::refusing(401, 599)};
    std::optional<FtpControlChannel::LogInRefusal> refused;
    {
        ExchangeScope exchange(*this);
        refused = co_await m_channel.logIn(rules, UserID.toLatin1(), Password.toLatin1());
    }
    if (!refused || refused->step != FtpControlChannel::LogInRefusal::Step::Greeting)
        m_replyLine = m_channel.lastReply().firstLine;
    if (!refused)
        co_return;
    if (refused->reply.code < 0)
        notAReply(refused->what, refused->reply);
    co_await logInRefused(refused->reply);
}

QCoro::Task<> BrowsingFtpClient::logInRefused(Reply reply)
{
    if (OnConnectionFailed)
        OnConnectionFailed();
    try {
        co_await disconnectSteps();
    } catch (const Failure&) {
    }
    raiseRefused(reply);
}

void BrowsingFtpClient::notAReply(const QString& what, const Reply& reply)
{
    if (OnConnectionFailed)
        OnConnectionFailed();
    closeControl(true);
    QString line = reply.firstLine;
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    raise(what + QStringLiteral(" is not an FTP reply: ") + line, Failure::Kind::Protocol);
}

QCoro::Task<std::optional<BrowsingFtpClient::Reply>> BrowsingFtpClient::disconnectSteps()
{
    m_directoryList.reset();
    Vendor = 2411;
    std::optional<Reply> reply;
    std::exception_ptr error;
    {
        ExchangeScope exchange(*this);
        try {
            co_await dropPendingReplies();
            co_await m_channel.sendLine("QUIT");
            reply = co_await readReply();
        } catch (const Failure& failure) {
            // A server that simply hangs up on QUIT has done what was asked. The user's Abort:
            // the connection closes at once.
            if (failure.kind() == Failure::Kind::Aborted || m_channel.state() != FtpControlChannel::State::ClosedByPeer)
                error = std::current_exception();
        }
    }
    closeControl(true);
    if (error)
        std::rethrow_exception(error);
    co_return reply;
}

QCoro::Task<> BrowsingFtpClient::Disconnect()
{
    if (!connected())
        co_return;
    OperationScope operation(*this);
    const std::optional<Reply> reply = co_await disconnectSteps();
    if (reply && inRange(reply->code, 301, 599))
        raiseRefused(*reply);
}

// --- commands ---

QCoro::Task<std::optional<CommandResult>> BrowsingFtpClient::doCommand(QString line, bool raiseOnRefusal)
{
    const TCmdType type = outcomeOf(line);
    requireConnection();
    checkArgument(line);
    Reply reply;
    {
        ExchangeScope exchange(*this);
        co_await dropPendingReplies();
        reply = co_await command(line);
    }
    // Where the server is: the directory PWD names, or an absolute one CWD went to; unknown
    // after any other CWD until a PWD says it.
    if (type == TCmdType::ChangeDir || line.startsWith(QLatin1String("CDUP"))) {
        m_where.clear();
        if (line.startsWith(QLatin1String("CWD /")) && inRange(reply.code, 200, 299))
            m_where = line.sliced(4);
    } else if (type == TCmdType::CurrentDir && inRange(reply.code, 200, 299)) {
        m_where = ReplyText::quotedPath(reply.firstLine);
        if (m_where.isEmpty())
            m_where = QString();  // no quoted path: still unknown
    }
    if (inRange(reply.code, 400, 599)) {
        if (raiseOnRefusal)
            refused(type, reply);
        co_return std::nullopt;
    }
    if (line.startsWith(QLatin1String("TYPE ")))
        m_asciiType = line == u"TYPE A" || line.startsWith(QLatin1String("TYPE A "));
    co_return CommandResult{type, reply.firstLine};
}

QCoro::Task<CommandResult> BrowsingFtpClient::DoCommand(QString line)
{
    OperationScope operation(*this);
    co_return *co_await doCommand(line, true);
}

QCoro::Task<CommandResult> BrowsingFtpClient::ChangeDir(QString directory)
{
    return DoCommand(QStringLiteral("CWD ") + directory);
}

QCoro::Task<CommandResult> BrowsingFtpClient::MakeDir(QString directory)
{
    return DoCommand(QStringLiteral("MKD ") + directory);
}

QCoro::Task<CommandResult> BrowsingFtpClient::Delete(QString fileName)
{
    return DoCommand(QStringLiteral("DELE ") + fileName);
}

QCoro::Task<CommandResult> BrowsingFtpClient::RemoveDir(QString directory)
{
    return DoCommand(QStringLiteral("RMD ") + directory);
}

QCoro::Task<QString> BrowsingFtpClient::CurrentDir()
{
    OperationScope operation(*this);
    const CommandResult result = *co_await doCommand(QStringLiteral("PWD"), true);
    co_return ReplyText::quotedPath(result.reply);
}

QCoro::Task<CommandResult> BrowsingFtpClient::Mode(int mode)
{
    static const char* const lines[] = {"TYPE A", "TYPE I", "TYPE L 8"};
    if (mode < 1 || mode > 3)
        throw Failure(QStringLiteral("Unknown transfer mode %1").arg(mode));
    co_return co_await DoCommand(QString::fromLatin1(lines[mode - 1]));
}

QCoro::Task<CommandResult> BrowsingFtpClient::Rename(QString oldName, QString newName)
{
    OperationScope operation(*this);
    requireConnection();
    checkArgument(oldName);
    checkArgument(newName);
    Reply reply;
    bool refusedStep = false;
    {
        ExchangeScope exchange(*this);
        co_await dropPendingReplies();
        reply = co_await command(QStringLiteral("RNFR ") + oldName);
        refusedStep = inRange(reply.code, 352, 599);
        if (!refusedStep) {
            reply = co_await command(QStringLiteral("RNTO ") + newName);
            refusedStep = inRange(reply.code, 301, 599);
        }
    }
    if (refusedStep)
        refused(TCmdType::Rename, reply);
    co_return CommandResult{TCmdType::Rename, reply.firstLine};
}

void BrowsingFtpClient::Abort()
{
    if (m_connecting) {
        m_abortRequested = true;
        // At once: whichever wait of the connect runs ends now.
        m_wait->interrupt();
    } else if (m_running != AbortKind::None || m_exchanges > 0) {
        // Every wait ends now: a transfer's, and a reply's (whose late answer is dropped before
        // the next command).
        m_abortRequested = true;
        m_wait->interrupt();
    }
}
