#include "ftp/command_ftp_client.h"
#include "ftp/reply_text.h"

#include "platform/failure.h"
#include "platform/host_port.h"
#include "platform/local_files.h"
#include "ftp/socket_errors.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <poll.h>
#include <sys/socket.h>

namespace {

const QString ClosedGracefully = QStringLiteral("Connection Closed Gracefully.");
constexpr int WsaTimedOut = 10060;
constexpr int BlockSize = 64 * 1024;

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

int winsockNumberForSocketError(QAbstractSocket::SocketError error)
{
    return SocketErrors::fromQt(error);
}

int winsockNumberForHostLookup(QHostInfo::HostInfoError)
{
    return 11001;  // host not found
}

bool containsLineBreakOrNul(const QByteArray& bytes)
{
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

// What is left of a time limit, for poll() and Qt's waits: 0 once it has run out.
int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::min<qint64>(deadline.remainingTime(), std::numeric_limits<int>::max()));
}

// A data connection closed this way tells the server the file did not end here.
void resetConnection(QTcpSocket& socket)
{
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd >= 0) {
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    socket.abort();
}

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

CommandFtpClient::CommandFtpClient() = default;

CommandFtpClient::~CommandFtpClient()
{
    disconnect();
}

bool CommandFtpClient::isConnected() const
{
    // The socket may have seen the peer's close in the event loop already; the connection still
    // counts as open until one of our own reads meets the close.
    return m_control != nullptr;
}

void CommandFtpClient::disconnect()
{
    if (m_control) {
        m_control->abort();
        m_control.reset();
    }
    m_buffer.clear();
    m_replyOwed = false;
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

template<typename Operation>
auto CommandFtpClient::masked(Operation&& operation) -> decltype(operation())
{
    try {
        return operation();
    } catch (const Failure& failure) {
        throw Failure(scrub(failure.message()));
    }
}

void CommandFtpClient::requireConnected() const
{
    if (!isConnected())
        throw Failure(ClosedGracefully);
}

void CommandFtpClient::connectAndLogin()
{
    if (isConnected())
        failClosed(QStringLiteral("Already connected."));

    m_asciiType = false;
    try {
        const HostPort target = splitHostPort(m_host, m_port);
        QHostAddress address;
        if (!address.setAddress(target.host)) {
            const QHostInfo info = QHostInfo::fromName(target.host);
            const QList<QHostAddress> found = info.addresses();
            for (const QHostAddress& candidate : found) {
                if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                    address = candidate;
                    break;
                }
            }
            if (address.isNull())
                failSocketError(winsockNumberForHostLookup(info.error()));
        }

        m_control = std::make_unique<QTcpSocket>();
        m_control->connectToHost(address, target.port);
        if (!m_control->waitForConnected(m_connectTimeoutMs)) {
            const auto error = m_control->error();
            failSocketError(error == QAbstractSocket::SocketTimeoutError
                                ? WsaTimedOut
                                : winsockNumberForSocketError(error));
        }

        if (readReply() != 220)
            failClosed(m_lastText);
        const int userCode = command("user " + m_user.toLatin1(), {230, 331});
        if (userCode == 331)
            command("pass " + m_password.toLatin1(), {230});
        command("type I", {200});
        command("syst", {200, 215, 500});
    } catch (const Failure& failure) {
        disconnect();
        throw Failure(scrub(failure.message()));
    } catch (...) {
        disconnect();
        throw;
    }
}

void CommandFtpClient::changeDir(const QString& directory)
{
    masked([&] { command("CWD " + directory.toLatin1(), {250}); });
}

int CommandFtpClient::sendCommand(const QString& line)
{
    return masked([&] {
        const QByteArray bytes = line.toLatin1();
        const int code = command(bytes, {});
        // Transfers judge a download's length against the announced size in a binary type only.
        if (code >= 200 && code < 300 && bytes.size() >= 6 && bytes.left(5).compare("type ", Qt::CaseInsensitive) == 0) {
            const char type = char(bytes[5] & ~0x20);
            m_asciiType = type == 'A' || type == 'E';
        }
        return code;
    });
}

int CommandFtpClient::command(const QByteArray& line, std::initializer_list<int> accepted)
{
    // The reply's time limit runs from the command, not from each line the server sends.
    const QDeadlineTimer deadline(m_idleTimeoutMs);
    sendLine(line);
    const int code = readReply(deadline);
    if (accepted.size() != 0 && std::find(accepted.begin(), accepted.end(), code) == accepted.end())
        throw Failure(m_lastText);
    return code;
}

void CommandFtpClient::sendLine(const QByteArray& line)
{
    requireConnected();
    if (containsLineBreakOrNul(line))
        throw Failure(QStringLiteral("Refused to send a command containing a line break or NUL character."));

    if (m_replyOwed) {
        m_replyOwed = false;
        lineWithin(FollowingReplyWaitMs);
        m_buffer.clear();
    }
    const QByteArray bytes = line + "\r\n";
    if (m_control->state() != QAbstractSocket::ConnectedState) {
        // The peer closed while we were idle: what we would send goes nowhere, and the read
        // that follows meets the close.
        failClosed(ClosedGracefully);
    }
    if (m_control->write(bytes) != bytes.size())
        failSocketError(winsockNumberForSocketError(m_control->error()));
    while (m_control->bytesToWrite() > 0) {
        if (!m_control->waitForBytesWritten(m_idleTimeoutMs)) {
            const auto error = m_control->error();
            if (error == QAbstractSocket::SocketTimeoutError)
                failSocketError(WsaTimedOut);
            if (error == QAbstractSocket::RemoteHostClosedError)
                failClosed(ClosedGracefully);
            failSocketError(winsockNumberForSocketError(error));
        }
    }
}

bool CommandFtpClient::lineWithin(int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        if (m_buffer.contains('\n'))
            return true;
        if (m_control->bytesAvailable() > 0) {
            m_buffer += m_control->readAll();
            continue;
        }
        if (m_control->state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
            return false;
        if (!m_control->waitForReadyRead(std::max(1, remainingMs(deadline))) && m_control->bytesAvailable() == 0)
            return false;
    }
}

QByteArray CommandFtpClient::readLine(const QDeadlineTimer& deadline)
{
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            if (end > MaxLineLength)
                break;
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            return line;
        }
        if (m_buffer.size() > MaxLineLength)
            break;
        if (m_control->bytesAvailable() > 0) {
            m_buffer += m_control->readAll();
            continue;
        }
        if (m_control->state() != QAbstractSocket::ConnectedState)
            failClosed(ClosedGracefully);
        // The socket object reports a reset connection as an ordinary close: look first.
        const int fd = static_cast<int>(m_control->socketDescriptor());
        pollfd readable{fd, POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&readable, 1, remainingMs(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
            failSocketError(WsaTimedOut);
        char peeked = 0;
        if (ready > 0 && ::recv(fd, &peeked, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == ECONNRESET)
            failSocketError(10054);
        if (!m_control->waitForReadyRead(std::max(1, remainingMs(deadline)))) {
            if (m_control->bytesAvailable() > 0)
                continue;
            const auto error = m_control->error();
            if (error == QAbstractSocket::SocketTimeoutError)
                failSocketError(WsaTimedOut);
            if (error == QAbstractSocket::RemoteHostClosedError
                || m_control->state() != QAbstractSocket::ConnectedState)
                failClosed(ClosedGracefully);
            failSocketError(winsockNumberForSocketError(error));
        }
    }
    // Nothing after an endless line can be trusted to be in step with our commands.
    failClosed(QStringLiteral("Reply line longer than %1 bytes.").arg(MaxLineLength));
}

int CommandFtpClient::readReply()
{
    return readReply(QDeadlineTimer(m_idleTimeoutMs));
}

int CommandFtpClient::readReply(const QDeadlineTimer& deadline)
{
    requireConnected();
    FtpReplyAssembler reply;
    int lines = 0;
    qint64 bytes = 0;
    for (;;) {
        const QByteArray line = readLine(deadline);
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
    return m_lastCode;
}

void CommandFtpClient::getFile(const QString& remotePath, const QString& localFile)
{
    masked([&] {
        if (QFile::exists(localFile))
            throw Failure(QStringLiteral("Destination file already exists."));
        QFile file(localFile);
        if (!file.open(QIODevice::WriteOnly))
            throw Failure(QStringLiteral("Cannot create file ") + localFile);
        transfer("retr " + remotePath.toLatin1(), file, true);
    });
}

void CommandFtpClient::putFile(const QString& localFile, const QString& remotePath)
{
    masked([&] {
        QFile file(localFile);
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("Cannot open file ") + localFile);
        transfer("STOR " + remotePath.toLatin1(), file, false);
    });
}

void CommandFtpClient::getFile(const QString& remotePath, const LocalFolder& folder, const QByteArray& name)
{
    masked([&] {
        int error = 0;
        LocalFile created = folder.createNew(name, 0666, &error);
        if (!created.isOpen())
            throw Failure(error == EEXIST ? QStringLiteral("Destination file already exists.")
                                          : QStringLiteral("Cannot create file ") + folder.pathOf(name));
        QFile file;
        if (!file.open(created.descriptor(), QIODevice::WriteOnly))
            throw Failure(QStringLiteral("Cannot create file ") + folder.pathOf(name));
        transfer("retr " + remotePath.toLatin1(), file, true);
        file.close();
        if (!created.close())
            throw Failure(QStringLiteral("Cannot write to file \"%1\". %2").arg(folder.pathOf(name), LocalFiles::errorText(errno)));
    });
}

void CommandFtpClient::putFile(const LocalFolder& folder, const QByteArray& name, const QString& remotePath)
{
    masked([&] {
        QString why;
        LocalFile opened = folder.openForReading(name, &why);
        QFile file;
        if (!opened.isOpen() || !file.open(opened.descriptor(), QIODevice::ReadOnly))
            throw Failure(QStringLiteral("Cannot open file ") + folder.pathOf(name));
        transfer("STOR " + remotePath.toLatin1(), file, false);
    });
}

namespace {

// Waits for the peer's data connection, closing any from another address. What the control
// connection says meanwhile goes into `buffer` (which may hold some of it already).
std::unique_ptr<QTcpSocket> acceptFromPeer(QTcpServer& listener, const QHostAddress& peer,
                                           QTcpSocket& control, QByteArray& buffer, int idleTimeoutMs,
                                           bool& controlSpoke)
{
    constexpr int SliceMs = 50;
    auto hasText = [&buffer] {
        return buffer.size() > CommandFtpClient::MaxLineLength
            || std::any_of(buffer.cbegin(), buffer.cend(), [](char c) { return !isStripped(c); });
    };
    // Connections turned away are not traffic: a third host knocking must not stretch the wait.
    QElapsedTimer idle;
    idle.start();
    bool spoke = false;
    for (;;) {
        if (!spoke && idle.elapsed() >= idleTimeoutMs)
            return nullptr;
        bool timedOut = false;
        if (listener.waitForNewConnection(spoke ? 0 : SliceMs, &timedOut)) {
            while (QTcpSocket* incoming = listener.nextPendingConnection()) {
                std::unique_ptr<QTcpSocket> data(incoming);
                data->setParent(nullptr);
                if (data->peerAddress().isEqual(peer, QHostAddress::TolerantConversion))
                    return data;
                data->abort();
            }
            continue;
        }
        if (!timedOut)
            return nullptr;
        if (spoke) {
            controlSpoke = true;
            return nullptr;
        }
        // A server that cannot open the data connection says so on the control connection.
        if (control.bytesAvailable() > 0 || control.waitForReadyRead(0))
            buffer += control.readAll();
        if (hasText() || control.state() != QAbstractSocket::ConnectedState) {
            // One more look first: a data connection made just before the server spoke still counts.
            spoke = true;
            continue;
        }
    }
}

} // namespace

void CommandFtpClient::transfer(const QByteArray& commandLine, QFile& file, bool receiving)
{
    requireConnected();
    if (containsLineBreakOrNul(commandLine))
        throw Failure(QStringLiteral("Refused to send a command containing a line break or NUL character."));
    // A close by the peer while idle leaves no local address to announce.
    if (m_control->state() != QAbstractSocket::ConnectedState)
        failClosed(ClosedGracefully);

    QHostAddress local = m_control->localAddress();
    bool isIpv4 = false;
    const quint32 ipv4 = local.toIPv4Address(&isIpv4);
    if (!isIpv4)
        throw Failure(QStringLiteral("Active data connections need an IPv4 control connection."));
    const QHostAddress peer = m_control->peerAddress();

    QTcpServer listener;
    listener.setMaxPendingConnections(1);
    if (!listener.listen(QHostAddress(ipv4), 0))
        throw Failure(socketErrorMessage(winsockNumberForSocketError(listener.serverError())));
    const quint16 port = listener.serverPort();
    const QByteArray portLine = "PORT " + QByteArray::number((ipv4 >> 24) & 0xff) + ','
        + QByteArray::number((ipv4 >> 16) & 0xff) + ',' + QByteArray::number((ipv4 >> 8) & 0xff) + ','
        + QByteArray::number(ipv4 & 0xff) + ',' + QByteArray::number(port >> 8) + ','
        + QByteArray::number(port & 0xff);
    command(portLine, {200});
    command(commandLine, {125, 150});
    const qint64 announced = receiving && !m_asciiType ? ReplyText::announcedBytes(m_lastText) : -1;
    qint64 received = 0;

    bool controlSpoke = false;
    std::unique_ptr<QTcpSocket> data = acceptFromPeer(listener, peer, *m_control, m_buffer, m_idleTimeoutMs, controlSpoke);
    listener.close();
    if (!data) {
        if (controlSpoke) {
            readReply();
            throw Failure(m_lastText);
        }
        failSocketError(WsaTimedOut);
    }

    // A failure of the data connection itself leaves the server's final reply on its way; read
    // it before giving up so the next command is not answered by it.
    auto failData = [&](int winsockNumber, const QString& message) {
        // Reset, not closed: a server must not keep what it got of an upload as the whole file.
        resetConnection(*data);
        if (winsockNumber == WsaTimedOut)
            failClosed(message);
        readReply();
        throw Failure(message);
    };
    auto failDataSocket = [&](int winsockNumber) { failData(winsockNumber, socketErrorMessage(winsockNumber)); };

    if (receiving) {
        // Read the descriptor itself: the socket object reports a reset connection as an
        // ordinary close, which would pass a cut-off file for a complete one.
        const int fd = static_cast<int>(data->socketDescriptor());
        QByteArray block(BlockSize, Qt::Uninitialized);
        for (;;) {
            const ssize_t got = ::recv(fd, block.data(), BlockSize, 0);
            if (got > 0) {
                if (file.write(block.constData(), got) != got)
                    failData(0, QStringLiteral("Stream write error"));
                received += got;
                continue;
            }
            if (got == 0)
                break;
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error != EAGAIN && error != EWOULDBLOCK)
                failDataSocket(SocketErrors::fromErrno(error));
            pollfd readable{fd, POLLIN, 0};
            const int ready = ::poll(&readable, 1, m_idleTimeoutMs);
            if (ready == 0)
                failDataSocket(WsaTimedOut);
            if (ready < 0 && errno != EINTR)
                failDataSocket(SocketErrors::fromErrno(errno));
        }
        // The last bytes may still sit in the file's buffer: a full disk shows only now.
        if (!file.flush())
            failData(0, QStringLiteral("Stream write error"));
        file.close();
        if (file.error() != QFileDevice::NoError)
            failData(0, QStringLiteral("Stream write error"));
    } else {
        QByteArray block(BlockSize, Qt::Uninitialized);
        for (;;) {
            const qint64 got = file.read(block.data(), BlockSize);
            if (got < 0)
                failData(0, QStringLiteral("Stream read error"));
            if (got == 0)
                break;
            if (data->write(block.constData(), got) != got)
                failDataSocket(winsockNumberForSocketError(data->error()));
            while (data->bytesToWrite() > 0) {
                if (!data->waitForBytesWritten(m_idleTimeoutMs)) {
                    const auto error = data->error();
                    failDataSocket(error == QAbstractSocket::SocketTimeoutError ? WsaTimedOut
                                                                                : winsockNumberForSocketError(error));
                }
            }
        }
        data->disconnectFromHost();
        if (data->state() != QAbstractSocket::UnconnectedState)
            data->waitForDisconnected(m_idleTimeoutMs);
    }
    data->abort();
    data.reset();

    int code = readReply();
    const QString closing = m_lastText;
    const bool cutOff = code == 426;
    if (cutOff) {
        // The reply that may follow comes at once or not at all: a lone "426" is judged now
        // instead of after the whole time limit, and a late reply is dropped before the next
        // command.
        if (!lineWithin(FollowingReplyWaitMs)) {
            m_replyOwed = true;
            throw Failure(closing);
        }
        code = readReply() == 226 ? 226 : -1;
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
