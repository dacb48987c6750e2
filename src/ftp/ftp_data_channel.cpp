/*
 * Moves the bytes of an FTP transfer over an accepted data connection, in coroutines on the window
 * thread. Both loops try the non-blocking call first, then look once more with a poll that does
 * not wait, and only then arm a notifier and suspend on the wait point. listen() and a successful
 * accept() have to come before receive() or send(), which use the socket directly. The block
 * buffer and the idle clock belong to the channel, so one loop runs at a time. Afterwards the
 * caller picks the ending: finish() for a whole transfer, close() for a cut one.
 */
#include "ftp/ftp_data_channel.h"

#include "ftp/socket_errors.h"
#include "ftp/wait_point.h"
#include "platform/scope_exit.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int WsaTimedOut = 10060;
// How long a busy transfer keeps the window thread before other work gets a turn.
constexpr qint64 YieldEveryMs = 15;

std::unique_ptr<QSocketNotifier> notifier(int fd, QSocketNotifier::Type type, WaitPoint& wait)
{
    auto n = std::make_unique<QSocketNotifier>(qintptr(fd), type);
    // Qt creates a notifier switched on; it has to stay quiet until arm() asks for it.
    n->setEnabled(false);
    // One wait at a time: a notifier left on would fire again for bytes nobody reads yet, on
    // every pass of some other loop (a modal box opened meanwhile).
    QObject::connect(n.get(), &QSocketNotifier::activated, &wait, [raw = n.get(), &wait] {
        raw->setEnabled(false);
        wait.wake();
    });
    return n;
}

// The call's result, again after a signal; -1 with errno in `error` (EAGAIN: not now).
template<typename Call>
qint64 retried(Call call, int& error)
{
    for (;;) {
        const ssize_t done = call();
        if (done >= 0)
            return done;
        if (errno != EINTR) {
            // Both spellings of "not now" become EAGAIN, so the loops compare with one value. On
            // success `error` keeps what the caller put there.
            error = errno == EWOULDBLOCK ? EAGAIN : errno;
            return -1;
        }
    }
}

} // namespace

// --- DataSocket ---

DataSocket::DataSocket(int descriptor, WaitPoint& wait) : m_fd(descriptor)
{
    // Never a blocking read or write on the window thread: a peer that stalls the data
    // connection must not hold every window.
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    m_read = notifier(m_fd, QSocketNotifier::Read, wait);
    m_write = notifier(m_fd, QSocketNotifier::Write, wait);
}

DataSocket::~DataSocket()
{
    // A socket dropped halfway, say because a sink threw, goes with a reset. After close() the
    // descriptor is -1 and only the empty release() runs.
    reset();
}

qint64 DataSocket::read(char* data, qint64 size, int& error)
{
    return retried([&] { return ::recv(m_fd, data, size_t(size), 0); }, error);
}

qint64 DataSocket::write(const char* data, qint64 size, int& error)
{
    // Without MSG_NOSIGNAL a write to a connection the peer has closed raises SIGPIPE, which by
    // default ends the process; with it the call returns EPIPE like other errors.
    return retried([&] { return ::send(m_fd, data, size_t(size), MSG_NOSIGNAL); }, error);
}

bool DataSocket::ready(bool writing) const
{
    pollfd p{m_fd, short(writing ? POLLOUT : POLLIN), 0};
    // poll() also counts an error or a hang-up as an event, so a broken connection is "ready" and
    // the next read or write brings its errno.
    return m_fd >= 0 && ::poll(&p, 1, 0) > 0;
}

void DataSocket::arm(bool writing)
{
    QSocketNotifier* n = writing ? m_write.get() : m_read.get();
    if (n)
        n->setEnabled(true);
}

void DataSocket::disarm()
{
    for (QSocketNotifier* n : {m_read.get(), m_write.get()}) {
        if (n && n->isEnabled())
            n->setEnabled(false);
    }
}

void DataSocket::shutdownWriting()
{
    ::shutdown(m_fd, SHUT_WR);
}

void DataSocket::close()
{
    release();
}

void DataSocket::reset()
{
    if (m_fd >= 0) {
        // Lingering on with zero seconds makes close() discard unsent bytes and send RST instead
        // of FIN.
        linger hard{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    release();
}

void DataSocket::release()
{
    // The notifiers go before the descriptor: once closed, its number can be given to another file
    // or socket, which they would then watch. The -1 at the end makes a second release harmless.
    m_read.reset();
    m_write.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// --- DataEnd ---

DataEnd DataEnd::failed(int systemError) const
{
    // The copy keeps `moved`, so the caller still learns how far a failed transfer got.
    DataEnd copy = *this;
    copy.status = systemError == 0 ? Status::TimedOut : Status::Failed;
    copy.error = systemError;
    return copy;
}

int DataEnd::winsockNumber() const
{
    return status == Status::TimedOut ? WsaTimedOut : SocketErrors::fromErrno(error);
}

Failure::Kind DataEnd::kind() const
{
    // Goes by the number, not the status: an errno that translates to 10060 counts as timed out
    // just like the idle limit.
    return winsockNumber() == WsaTimedOut ? Failure::Kind::TimedOut : Failure::Kind::ConnectionLost;
}

// --- FtpDataChannel ---

FtpDataChannel::FtpDataChannel(WaitPoint& wait) : m_wait(wait), m_block(new char[BlockFeedback::IoBlockSize]) {}

FtpDataChannel::~FtpDataChannel() = default;

bool FtpDataChannel::listen(const QTcpSocket& control)
{
    m_socket.reset();
    m_listener = std::make_unique<ActiveDataListener>();
    if (m_listener->listenBeside(control))
        return true;
    // Saved before the listener goes, since listenError() can ask it only while it exists.
    m_listenError = m_listener->serverError();
    m_listener.reset();
    return false;
}

QAbstractSocket::SocketError FtpDataChannel::listenError() const
{
    return m_listener ? m_listener->serverError() : m_listenError;
}

QByteArray FtpDataChannel::portLine() const
{
    return m_listener ? m_listener->portLine() : QByteArray();
}

// Needs a listen() that returned true. On any status but Accepted the listener stays, so the
// caller may wait again or call close().
QCoro::Task<ActiveDataListener::AcceptStatus> FtpDataChannel::accept(QTcpSocket& control, QDeadlineTimer deadline)
{
    const ActiveDataListener::AcceptResult accepted = co_await m_listener->accept(control, m_wait, deadline);
    if (accepted.status == ActiveDataListener::AcceptStatus::Accepted) {
        m_socket = std::make_unique<DataSocket>(accepted.descriptor, m_wait);
        m_listener.reset();
    }
    co_return accepted.status;
}

void FtpDataChannel::finish()
{
    // close() has to come before the pointer is dropped, or the destructor would reset a
    // connection whose transfer is whole.
    if (m_socket)
        m_socket->close();
    m_socket.reset();
    m_listener.reset();
}

void FtpDataChannel::close()
{
    m_socket.reset();
    m_listener.reset();
}

bool FtpDataChannel::readyAfterPause(bool writing, const DataLoop& loop)
{
    // Nothing more for now: the bytes short of a step are a block of their own.
    if (loop.feedback)
        loop.feedback->settle();
    // One more look before going round the event loop; it never blocks the window thread.
    return m_socket->ready(writing);
}

QCoro::Task<bool> FtpDataChannel::awaitReady(bool writing, const DataLoop& loop)
{
    // Counted from the last traffic, not from this call: with a limit of 60000 ms and 59000 ms of
    // silence behind us, the wait gets 1000 ms.
    const qint64 left = loop.idleMs - m_sinceTraffic.elapsed();
    if (left <= 0)
        co_return false;
    m_socket->arm(writing);
    // Runs also when the wait or check() throws. The socket is tested because close() may have
    // dropped it while this coroutine was suspended.
    ScopeExit disarm{[this] {
        if (m_socket)
            m_socket->disarm();
    }};
    const WaitPoint::Outcome outcome = co_await m_wait.wait(int(std::min<qint64>(left, std::numeric_limits<int>::max())));
    // A timeout counts only when the idle time has really passed. After one that came early the
    // loop tries the socket again and returns here with what is left.
    if (outcome == WaitPoint::Outcome::TimedOut && m_sinceTraffic.elapsed() >= loop.idleMs)
        co_return false;
    loop.check();
    co_return true;
}

void FtpDataChannel::moved(DataEnd& end, qint64 bytes, const DataLoop& loop)
{
    end.moved += bytes;
    // Restarts for a block of which the sink counts 0 bytes too: the limit measures silence on the
    // connection, not progress of the file.
    m_sinceTraffic.restart();
    if (loop.feedback)
        loop.feedback->moved(bytes);
}

QCoro::Task<> FtpDataChannel::yieldNowAndThen()
{
    // Counts from the end of the last yield: a block finished 14 ms after it goes on without
    // suspending, one at 15 ms yields.
    if (m_sinceYield.isValid() && m_sinceYield.elapsed() < YieldEveryMs)
        co_return;
    co_await m_wait.yield();
    m_sinceYield.restart();
}

QCoro::Task<DataEnd> FtpDataChannel::receive(DataSink& sink, const DataLoop& loop)
{
    m_sinceTraffic.start();
    DataEnd end;
    // Asked once per transfer. It must not exceed BlockFeedback::IoBlockSize, the size of the
    // buffer the read fills.
    const qint64 readSize = sink.readSize();
    for (;;) {
        loop.check();
        int error = 0;
        const qint64 got = m_socket->read(m_block.get(), readSize, error);
        if (got > 0) {
            moved(end, sink.take(m_block.get(), got), loop);
            co_await yieldNowAndThen();
        } else if (got == 0) {
            // May throw, and then no Complete is returned: a peer that closes early looks here
            // just like one that is done.
            sink.end();
            if (loop.feedback)
                loop.feedback->settle();
            co_return end;
        } else if (error != EAGAIN) {
            co_return end.failed(error);
        } else if (!readyAfterPause(false, loop) && !co_await awaitReady(false, loop)) {
            co_return end.failed(0);
        }
    }
}

QCoro::Task<DataEnd> FtpDataChannel::send(DataSource& source, const DataLoop& loop)
{
    m_sinceTraffic.start();
    DataEnd end;
    for (;;) {
        loop.check();
        const qint64 got = source.fill(m_block.get(), BlockFeedback::IoBlockSize);
        if (got <= 0)
            break;
        // The system may take part of a block. If 300 of 1000 bytes go, `offset` becomes 300 and
        // the next write offers the other 700; the source is asked again only when the block is
        // out.
        for (qint64 offset = 0; offset < got;) {
            loop.check();
            int error = 0;
            const qint64 sent = m_socket->write(m_block.get() + offset, got - offset, error);
            if (sent > 0) {
                offset += sent;
                // These bytes are in the system's send buffer; the count does not say that the
                // peer has them.
                moved(end, sent, loop);
                co_await yieldNowAndThen();
            } else if (sent < 0 && error != EAGAIN) {
                co_return end.failed(error);
            } else if (!readyAfterPause(true, loop) && !co_await awaitReady(true, loop)) {
                co_return end.failed(0);
            }
        }
    }
    if (loop.feedback)
        loop.feedback->settle();
    // End of file for the peer: the queued bytes still go out before the FIN.
    m_socket->shutdownWriting();
    co_return end;
}
