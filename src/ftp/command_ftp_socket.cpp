#include "ftp/command_ftp_socket.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool toSockaddr(const QHostAddress& address, quint16 port, sockaddr_storage& storage, socklen_t& length)
{
    std::memset(&storage, 0, sizeof storage);
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(ipv4);
        length = sizeof *in;
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof *in6;
        return true;
    }
    return false;
}

QHostAddress fromSockaddr(const sockaddr_storage& storage)
{
    QHostAddress address;
    address.setAddress(reinterpret_cast<const sockaddr*>(&storage));
    return address;
}

template<typename Owner>
std::unique_ptr<QSocketNotifier> notifier(int fd, QSocketNotifier::Type type, Owner* owner)
{
    auto n = std::make_unique<QSocketNotifier>(fd, type);
    n->setEnabled(false);
    // One wait at a time: a notifier left on would fire again for bytes nobody reads yet.
    QObject::connect(n.get(), &QSocketNotifier::activated, owner, [raw = n.get(), owner] {
        raw->setEnabled(false);
        emit owner->activity();
    });
    return n;
}

} // namespace

CommandSocket::CommandSocket(int descriptor) : m_fd(descriptor)
{
    m_read = notifier(m_fd, QSocketNotifier::Read, this);
    m_write = notifier(m_fd, QSocketNotifier::Write, this);
}

CommandSocket::~CommandSocket()
{
    close();
}

void CommandSocket::close()
{
    m_read.reset();
    m_write.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::unique_ptr<CommandSocket> CommandSocket::startConnect(const QHostAddress& address, quint16 port, int& error)
{
    sockaddr_storage storage;
    socklen_t length = 0;
    if (!toSockaddr(address, port, storage, length)) {
        error = EAFNOSUPPORT;
        return nullptr;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    auto socket = std::make_unique<CommandSocket>(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS) {
        error = errno;
        return nullptr;
    }
    return socket;
}

int CommandSocket::connectResult() const
{
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
        return errno;
    if (pending != 0)
        return pending;
    sockaddr_storage peer;
    socklen_t peerLength = sizeof peer;
    if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return errno == ENOTCONN ? EINPROGRESS : errno;
    return 0;
}

qint64 CommandSocket::read(char* data, qint64 size, int& error)
{
    for (;;) {
        const ssize_t got = ::recv(m_fd, data, size_t(size), 0);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        error = errno == EWOULDBLOCK ? EAGAIN : errno;
        return -1;
    }
}

bool CommandSocket::peerClosed() const
{
    char peeked = 0;
    const ssize_t got = ::recv(m_fd, &peeked, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

qint64 CommandSocket::write(const char* data, qint64 size, int& error)
{
    for (;;) {
        const ssize_t sent = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        error = errno == EWOULDBLOCK ? EAGAIN : errno;
        return -1;
    }
}

void CommandSocket::shutdownWriting()
{
    ::shutdown(m_fd, SHUT_WR);
}

void CommandSocket::reset()
{
    if (m_fd >= 0) {
        linger hard{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close();
}

void CommandSocket::armReading()
{
    if (m_read)
        m_read->setEnabled(true);
}

void CommandSocket::armWriting()
{
    if (m_write)
        m_write->setEnabled(true);
}

QHostAddress CommandSocket::localAddress() const
{
    sockaddr_storage storage;
    socklen_t length = sizeof storage;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return QHostAddress();
    return fromSockaddr(storage);
}

QHostAddress CommandSocket::peerAddress() const
{
    sockaddr_storage storage;
    socklen_t length = sizeof storage;
    if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return QHostAddress();
    return fromSockaddr(storage);
}

// --- CommandListener ---

CommandListener::CommandListener(int descriptor, quint16 port) : m_fd(descriptor), m_port(port)
{
    m_read = notifier(m_fd, QSocketNotifier::Read, this);
}

CommandListener::~CommandListener()
{
    m_read.reset();
    ::close(m_fd);
}

std::unique_ptr<CommandListener> CommandListener::listen(const QHostAddress& address, int& error)
{
    sockaddr_storage storage;
    socklen_t length = 0;
    if (!toSockaddr(address, 0, storage, length)) {
        error = EAFNOSUPPORT;
        return nullptr;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 1) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    const quint16 port = storage.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port)
                                                      : ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return std::unique_ptr<CommandListener>(new CommandListener(fd, port));
}

std::unique_ptr<CommandSocket> CommandListener::accept()
{
    for (;;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            return std::make_unique<CommandSocket>(fd);
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        return nullptr;
    }
}

void CommandListener::armAccepting()
{
    if (m_read)
        m_read->setEnabled(true);
}
