#include "ftp/browsing_ftp_client.h"

#include "ftp/browsing_ftp_data.h"
#include "ftp/browsing_ftp_scopes.h"
#include "ftp/reply_text.h"
#include "platform/failure.h"
#include "platform/host_port.h"
#include "ftp/socket_errors.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr qsizetype kBlockSize = 65536;

bool isDottedIPv4(const QString& host)
{
    static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    if (!dotted.match(host).hasMatch())
        return false;
    QHostAddress address;
    return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

TCmdType outcomeOf(const QString& line)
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

bool inRange(int code, int from, int to) { return code >= from && code <= to; }

} // namespace

BrowsingFtpClient::BrowsingFtpClient(QObject* parent)
    : QObject(parent),
      m_control(new QTcpSocket(this)),
      m_timer(new QTimer(this)),
      m_alive(std::make_shared<bool>(true)),
      m_block(new char[kBlockSize])
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_timerFired = true;
        if (m_loop)
            m_loop->quit();
    });
    // A reply line never needs more than this; a server that floods without line ends is
    // caught by the line cap instead of growing the buffer.
    m_control->setReadBufferSize(4 * kBlockSize);
    // Control lines are not traffic for the data waits: a reply has a time limit of its own,
    // and a server that talks instead of sending the data must not keep the wait going.
    connect(m_control, &QTcpSocket::readyRead, this, [this] { wake(); });
    connect(m_control, &QTcpSocket::connected, this, [this] { wake(); });
    connect(m_control, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { wake(); });
    connect(m_control, &QTcpSocket::disconnected, this, [this] { onControlDisconnected(); });
}

BrowsingFtpClient::~BrowsingFtpClient()
{
    // An operation still waiting on our stack finds the token cleared and ends without
    // touching this object again.
    *m_alive = false;
    if (m_loop)
        m_loop->quit();
    m_closingOurselves = true;
    m_data.reset();
    m_listener.reset();
    // Closed without QUIT and without OnDisconnect: the program is ending.
    m_control->abort();
}

// --- waiting ---

void BrowsingFtpClient::wake()
{
    m_woken = true;
    if (m_loop)
        m_loop->quit();
}

void BrowsingFtpClient::noteTraffic()
{
    m_sinceTraffic.restart();
}

bool BrowsingFtpClient::waitForActivity(int limitMs, int dispatchOnlyMs, const QElapsedTimer* clock)
{
    const QElapsedTimer& since = clock ? *clock : m_sinceTraffic;
    const qint64 left = dispatchOnlyMs >= 0 ? dispatchOnlyMs : limitMs - since.elapsed();
    if (dispatchOnlyMs < 0 && left <= 0)
        return false;
    std::shared_ptr<bool> alive = m_alive;
    QEventLoop loop;
    m_loop = &loop;
    m_woken = false;
    m_timerFired = false;
    m_timer->start(int(std::min<qint64>(left, std::numeric_limits<int>::max())));
    loop.exec();
    if (!*alive)
        throw Failure(QStringLiteral("Socket send aborted"));
    m_loop = nullptr;
    m_timer->stop();
    if (!m_woken && !m_timerFired) {
        // The application is quitting (every event loop was told to exit): end as an abort,
        // and close without QUIT since nothing will read the answer.
        m_abortRequested = true;
        m_quitting = true;
        return true;
    }
    if (dispatchOnlyMs >= 0)
        return true;
    return m_woken || since.elapsed() < limitMs;
}

void BrowsingFtpClient::dispatchWindowEvents()
{
    if (m_sinceDispatch.isValid() && m_sinceDispatch.elapsed() < 15)
        return;
    waitForActivity(0, 0);
    m_sinceDispatch.restart();
}

void BrowsingFtpClient::timedOut()
{
    closeControl(true);
    raise(SocketErrors::text(10060));
}

void BrowsingFtpClient::closeControl(bool fireDisconnect)
{
    m_data.reset();
    m_listener.reset();
    m_closingOurselves = true;
    m_control->abort();
    m_closingOurselves = false;
    m_closedByServer = false;
    m_closingReplyOwed = false;
    const bool wasConnected = m_connected;
    m_connected = false;
    if (wasConnected && fireDisconnect && OnDisconnect)
        OnDisconnect();
}

void BrowsingFtpClient::onControlDisconnected()
{
    if (m_closingOurselves)
        return;
    m_closedByServer = true;
    wake();
    QTimer::singleShot(0, this, [this] { checkServerClose(); });
}

// A close by the server seen while no operation runs: the client closes its side. The parsed
// listing stays.
void BrowsingFtpClient::checkServerClose()
{
    if (!m_closedByServer || m_operationDepth > 0)
        return;
    m_closedByServer = false;
    if (!m_connected)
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

void BrowsingFtpClient::failClosedByServer()
{
    const QAbstractSocket::SocketError error = m_control->error();
    closeControl(true);
    if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::UnknownSocketError)
        raise(QStringLiteral("Connection closed by the server"));
    raise(SocketErrors::text(SocketErrors::fromQt(error)));
}

// --- shared steps ---

void BrowsingFtpClient::raise(const QString& message)
{
    throw Failure(scrub(message));
}

QString BrowsingFtpClient::scrub(QString text) const
{
    // A server that echoes the password back must not put it into a failure report.
    return ReplyText::masked(std::move(text), {Password, m_lastPassArgument});
}

void BrowsingFtpClient::checkArgument(const QString& text)
{
    for (QChar c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            throw Failure(QStringLiteral("A name or command may not contain a line break or NUL character"));
}

bool BrowsingFtpClient::requireConnection()
{
    if (m_connected)
        return true;
    bool handled = false;
    if (OnConnectionRequired)
        OnConnectionRequired(handled);
    if (!handled)
        throw Failure(QStringLiteral("Not Connected"));
    return false;
}

void BrowsingFtpClient::refused(TCmdType type, const Reply& reply)
{
    bool handled = false;
    if (OnFailure)
        OnFailure(handled, type);
    if (!handled)
        raise(reply.firstLine);
}

void BrowsingFtpClient::succeeded(TCmdType type)
{
    if (OnSuccess)
        OnSuccess(type);
}

QString BrowsingFtpClient::localIp()
{
    if (m_localIp.isEmpty()) {
        const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
        for (const QHostAddress& address : info.addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                m_localIp = address.toString();
                break;
            }
        if (m_localIp.isEmpty())
            return m_control->localAddress().protocol() == QAbstractSocket::IPv4Protocol ? m_control->localAddress().toString()
                                                                                          : QStringLiteral("0.0.0.0");
    }
    return m_localIp;
}

// --- Connect / Disconnect ---

void BrowsingFtpClient::Connect()
{
    if (m_connected)
        return;
    OperationScope operation(*this);
    checkArgument(UserID);
    checkArgument(Password);

    // The address field may carry the port ("192.168.1.20:2121"); Port serves without one.
    const HostPort target = splitHostPort(Host, Port);
    QHostAddress address;
    bool valid = false;
    if (isDottedIPv4(target.host)) {
        address = QHostAddress(target.host);
        valid = true;
    } else if (!target.host.isEmpty()) {
        ExchangeScope exchange(*this);
        auto result = std::make_shared<std::optional<QHostInfo>>();
        const int lookup = QHostInfo::lookupHost(target.host, this, [result, this](const QHostInfo& info) {
            *result = info;
            wake();
        });
        ScopeExit cancel{[lookup] { QHostInfo::abortHostLookup(lookup); }};
        noteTraffic();
        while (!result->has_value() && !m_abortRequested) {
            if (!waitForActivity(connectTimeoutMs))
                raise(SocketErrors::text(10060));
        }
        if (m_quitting)
            raise(QStringLiteral("Connection Failed"));
        for (const QHostAddress& found : (*result)->addresses())
            if (found.protocol() == QAbstractSocket::IPv4Protocol) {
                address = found;
                valid = true;
                break;
            }
    }
    if (!valid) {
        bool handled = false;
        if (OnInvalidHost)
            OnInvalidHost(handled);
        if (!handled)
            throw Failure(QStringLiteral("Null Remote Address"));
        return;
    }
    if (!isDottedIPv4(target.host) && OnHostResolved)
        OnHostResolved();

    {
        ExchangeScope exchange(*this);
        m_closedByServer = false;
        m_closingOurselves = true;
        m_control->abort();
        m_closingOurselves = false;
        m_control->connectToHost(address, target.port);
        noteTraffic();
        while (m_control->state() != QAbstractSocket::ConnectedState) {
            const bool failed = m_control->state() == QAbstractSocket::UnconnectedState || m_quitting;
            if (failed || !waitForActivity(connectTimeoutMs)) {
                m_closingOurselves = true;
                m_control->abort();
                m_closingOurselves = false;
                if (OnConnectionFailed)
                    OnConnectionFailed();
                throw Failure(failed ? QStringLiteral("Connection Failed") : SocketErrors::text(10060));
            }
        }
    }
    m_connected = true;
    m_closedByServer = false;
    m_asciiType = false;  // a new session starts in the server's default type

    const auto loginRefused = [this](const Reply& reply) {
        if (OnConnectionFailed)
            OnConnectionFailed();
        std::shared_ptr<bool> alive = m_alive;
        try {
            disconnectSteps();
        } catch (const Failure&) {
            // The refused log-in is what the user has to see, unless the client is gone.
            if (!*alive)
                throw;
        }
        raise(reply.firstLine);
    };
    // Whatever answers without a reply code is not an FTP server to log in to.
    const auto notAReply = [this](const QString& what, const Reply& reply) {
        if (OnConnectionFailed)
            OnConnectionFailed();
        closeControl(true);
        QString line = reply.firstLine;
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        raise(what + QStringLiteral(" is not an FTP reply: ") + line);
    };
    Reply user;
    {
        ExchangeScope exchange(*this);
        const Reply greeting = readReply();  // its code does not matter, as long as it has one
        if (greeting.code < 0)
            notAReply(QStringLiteral("The server's greeting"), greeting);
        user = command(QStringLiteral("USER ") + UserID);
    }
    if (user.code < 0)
        notAReply(QStringLiteral("The answer to USER"), user);
    if (inRange(user.code, 401, 599))
        loginRefused(user);
    if (user.code == 331) {
        Reply pass;
        {
            ExchangeScope exchange(*this);
            pass = command(QStringLiteral("PASS ") + Password);
        }
        if (pass.code < 0)
            notAReply(QStringLiteral("The answer to PASS"), pass);
        if (inRange(pass.code, 401, 599))
            loginRefused(pass);
    }
    m_where = QStringLiteral("(log-in directory)");
    if (OnConnect)
        OnConnect();
}

std::optional<BrowsingFtpClient::Reply> BrowsingFtpClient::disconnectSteps()
{
    m_directoryList.reset();
    Vendor = 2411;
    std::optional<Reply> reply;
    std::exception_ptr error;
    std::shared_ptr<bool> alive = m_alive;
    {
        ExchangeScope exchange(*this);
        try {
            dropPendingReplies();
            sendLine(QStringLiteral("QUIT"));
            reply = readReply();
        } catch (const Failure&) {
            // Destroyed during the wait: nothing of this object may be touched any more.
            if (!*alive)
                throw;
            // A server that simply hangs up on QUIT has done what was asked.
            if (!m_closedWhileReading)
                error = std::current_exception();
        }
    }
    closeControl(true);
    if (error)
        std::rethrow_exception(error);
    return reply;
}

void BrowsingFtpClient::Disconnect()
{
    if (!m_connected)
        return;
    OperationScope operation(*this);
    const std::optional<Reply> reply = disconnectSteps();
    if (reply && inRange(reply->code, 301, 599))
        raise(reply->firstLine);
}

// --- commands ---

bool BrowsingFtpClient::doCommand(const QString& line, bool raiseOnRefusal)
{
    const TCmdType type = outcomeOf(line);
    if (!requireConnection())
        return false;
    checkArgument(line);
    Reply reply;
    {
        ExchangeScope exchange(*this);
        dropPendingReplies();
        reply = command(line);
    }
    // Where the server is: unknown after any CWD until a PWD says it.
    if (type == TCmdType::ChangeDir || line.startsWith(QLatin1String("CDUP")))
        m_where.clear();
    else if (type == TCmdType::CurrentDir && inRange(reply.code, 200, 299))
        m_where = reply.firstLine;
    if (inRange(reply.code, 400, 599)) {
        bool handled = false;
        if (OnFailure)
            OnFailure(handled, type);
        if (!handled && raiseOnRefusal)
            raise(reply.firstLine);
        return false;
    }
    if (line.startsWith(QLatin1String("TYPE ")))
        m_asciiType = line == u"TYPE A" || line.startsWith(QLatin1String("TYPE A "));
    succeeded(type);
    return true;
}

void BrowsingFtpClient::DoCommand(const QString& line)
{
    OperationScope operation(*this);
    doCommand(line, true);
}

void BrowsingFtpClient::ChangeDir(const QString& directory)
{
    DoCommand(QStringLiteral("CWD ") + directory);
}

void BrowsingFtpClient::MakeDir(const QString& directory)
{
    DoCommand(QStringLiteral("MKD ") + directory);
}

void BrowsingFtpClient::Delete(const QString& fileName)
{
    DoCommand(QStringLiteral("DELE ") + fileName);
}

void BrowsingFtpClient::RemoveDir(const QString& directory)
{
    DoCommand(QStringLiteral("RMD ") + directory);
}

QString BrowsingFtpClient::CurrentDir()
{
    OperationScope operation(*this);
    if (!doCommand(QStringLiteral("PWD"), true))
        return {};
    return ReplyText::quotedPath(m_replyLine);
}

void BrowsingFtpClient::Mode(int mode)
{
    static const char* const lines[] = {"TYPE A", "TYPE I", "TYPE L 8"};
    if (mode < 1 || mode > 3)
        throw Failure(QStringLiteral("Unknown transfer mode %1").arg(mode));
    DoCommand(QString::fromLatin1(lines[mode - 1]));
}

void BrowsingFtpClient::Rename(const QString& oldName, const QString& newName)
{
    OperationScope operation(*this);
    if (!requireConnection())
        return;
    checkArgument(oldName);
    checkArgument(newName);
    Reply reply;
    bool refusedStep = false;
    {
        ExchangeScope exchange(*this);
        dropPendingReplies();
        reply = command(QStringLiteral("RNFR ") + oldName);
        refusedStep = inRange(reply.code, 352, 599);
        if (!refusedStep) {
            reply = command(QStringLiteral("RNTO ") + newName);
            refusedStep = inRange(reply.code, 301, 599);
        }
    }
    if (refusedStep) {
        refused(TCmdType::Rename, reply);
        return;
    }
    succeeded(TCmdType::Rename);
}

void BrowsingFtpClient::Abort()
{
    if (m_running != AbortKind::None) {
        m_abortRequested = true;
        wake();
    }
}
