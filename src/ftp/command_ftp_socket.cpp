/*
 * Wraps one non-blocking descriptor and turns its readiness into activity() signals. A caller
 * tries read or write, and on EAGAIN arms that direction and tries again after the signal. Both
 * directions share the signal, so it does not say which became ready. Destruction picks the ending
 * from m_finished.
 */
#include "ftp/command_ftp_socket.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <fcntl.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

template<typename Owner>
std::unique_ptr<QSocketNotifier> notifier(int fd, QSocketNotifier::Type type, Owner* owner)
{
    auto n = std::make_unique<QSocketNotifier>(fd, type);
    n->setEnabled(false);
    // One wait at a time: a notifier left on would fire again for bytes nobody reads yet.
    QObject::connect(n.get(), &QSocketNotifier::activated, owner, [raw = n.get(), owner] {
        // Switched off before the signal, so a slot that arms again inside activity() keeps its
        // wait.
        raw->setEnabled(false);
        emit owner->activity();
    });
    return n;
}

} // namespace

CommandSocket::CommandSocket(int descriptor) : m_fd(descriptor)
{
    // Never a blocking read or write on the window thread: a console that stalls the data
    // connection must not hold every window.
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    m_read = notifier(m_fd, QSocketNotifier::Read, this);
    m_write = notifier(m_fd, QSocketNotifier::Write, this);
}

CommandSocket::~CommandSocket()
{
    if (m_finished)
        close();
    else
        reset();
}

void CommandSocket::close()
{
    // The notifiers go first, or they would watch a closed descriptor number that the system may
    // reuse.
    m_read.reset();
    m_write.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second close harmless, as when the destructor follows an explicit reset().
    m_fd = -1;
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

qint64 CommandSocket::write(const char* data, qint64 size, int& error)
{
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a closed connection could end the process by SIGPIPE;
        // now it returns EPIPE.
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
        // Linger on with zero seconds makes close drop unsent data and send RST.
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
