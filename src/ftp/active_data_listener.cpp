/*
 * Opens a listening socket for one data connection and hands over the first connection that comes
 * from the control connection's peer. Call listenBeside first, since portLine reads the address
 * and port it sets, then accept. Incoming descriptors queue up in m_pending, and accept sleeps on
 * the caller's wait point until a connection, the control socket or a listener error wakes it.
 */
#include "ftp/active_data_listener.h"

#include "ftp/wait_point.h"
#include "platform/scope_exit.h"

#include <QTcpSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace {

QHostAddress peerOf(int descriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // On failure the null address matches no connected server, so accept closes that descriptor.
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    QHostAddress peer;
    peer.setAddress(reinterpret_cast<const sockaddr*>(&address));
    return peer;
}

} // namespace

ActiveDataListener::ActiveDataListener(QObject* parent) : QTcpServer(parent)
{
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        m_failed = true;
        if (m_wait)
            m_wait->wake();
    });
}

ActiveDataListener::~ActiveDataListener()
{
    // Descriptors accept never took are still owned here.
    for (int fd : m_pending)
        ::close(fd);
}

bool ActiveDataListener::listenBeside(const QTcpSocket& control)
{
    bool isIpv4 = false;
    const quint32 ip = control.localAddress().toIPv4Address(&isIpv4);
    if (!isIpv4)
        return false;
    m_local = QHostAddress(ip);
    return listen(m_local, 0);
}

QByteArray ActiveDataListener::portLine() const
{
    const quint32 ip = m_local.toIPv4Address();
    const quint16 port = serverPort();
    // Port 50000 is sent as 195,80, since 195 * 256 + 80 = 50000.
    return "PORT " + QByteArray::number(ip >> 24) + ',' + QByteArray::number((ip >> 16) & 0xff) + ','
        + QByteArray::number((ip >> 8) & 0xff) + ',' + QByteArray::number(ip & 0xff) + ',' + QByteArray::number(port >> 8)
        + ',' + QByteArray::number(port & 0xff);
}

void ActiveDataListener::incomingConnection(qintptr descriptor)
{
    // Queued even when accept isn't running yet, so an early connection isn't lost.
    m_pending.push_back(int(descriptor));
    if (m_wait)
        m_wait->wake();
}

QCoro::Task<ActiveDataListener::AcceptResult> ActiveDataListener::accept(QTcpSocket& control, WaitPoint& wait, QDeadlineTimer deadline)
{
    // Read before any waiting, because a socket loses its peer address once it disconnects.
    const QHostAddress server = control.peerAddress();
    m_wait = &wait;
    const QMetaObject::Connection ready = QObject::connect(&control, &QIODevice::readyRead, &wait, [&wait] { wait.wake(); });
    const QMetaObject::Connection closed = QObject::connect(&control, &QAbstractSocket::disconnected, &wait, [&wait] { wait.wake(); });
    // Runs on each co_return and on an exception, so no later signal reaches a wait point that may
    // be gone.
    ScopeExit forget{[&] {
        m_wait = nullptr;
        QObject::disconnect(ready);
        QObject::disconnect(closed);
    }};
    for (;;) {
        while (!m_pending.empty()) {
            const int fd = m_pending.front();
            m_pending.pop_front();
            if (peerOf(fd).isEqual(server, QHostAddress::ConvertV4MappedToIPv4))
                co_return AcceptResult{AcceptStatus::Accepted, fd};
            ::close(fd);
        }
        if (m_failed)
            co_return AcceptResult{AcceptStatus::Failed};
        // The line is left unread for the caller.
        if (control.canReadLine())
            co_return AcceptResult{AcceptStatus::ControlSpoke};
        if (control.state() != QAbstractSocket::ConnectedState)
            co_return AcceptResult{AcceptStatus::ControlClosed};
        if (deadline.hasExpired())
            co_return AcceptResult{AcceptStatus::TimedOut};
        // At least 1 ms while a deadline is set; a forever deadline stays -1, which the maximum
        // would otherwise turn into 1.
        const qint64 left = deadline.isForever() ? -1 : std::max<qint64>(1, deadline.remainingTime());
        const WaitPoint::Outcome outcome = co_await wait.wait(int(std::min<qint64>(left, std::numeric_limits<int>::max())));
        // Other outcomes loop, so a connection that arrives just as time runs out is still taken
        // before the deadline check.
        if (outcome == WaitPoint::Outcome::Interrupted)
            co_return AcceptResult{AcceptStatus::Interrupted};
    }
}
