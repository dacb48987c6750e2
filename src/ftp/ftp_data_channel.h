#pragma once

// The data side of an FTP session, for both clients: the active-mode listener, the accepted
// connection, and the loops that move a file or a listing over it. The data path works on the
// accepted descriptor itself: one read straight into the channel's one block buffer, one write
// from it, so a block is never copied through a socket object's own buffer.

#include "ftp/active_data_listener.h"
#include "ftp/block_feedback.h"
#include "platform/failure.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <QCoroTask>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTcpSocket;
class WaitPoint;

// One accepted data connection: a non-blocking descriptor of its own. Reads and writes report
// errno as the system gives it, so a connection the peer reset is never taken for an ordinary
// close. Readiness is asked for one wait at a time (arm) and wakes the wait point; a notifier
// that fires disarms itself, so a ready socket cannot keep a core busy while nobody reads it.
// Unless close() said the transfer is whole, it goes with a reset: a server must not keep a cut
// upload as the whole file.
class DataSocket
{
public:
    // Takes the descriptor over.
    DataSocket(int descriptor, WaitPoint& wait);
    ~DataSocket();
    DataSocket(const DataSocket&) = delete;
    DataSocket& operator=(const DataSocket&) = delete;

    // Bytes read (> 0), 0 when the peer closed, -1 with error set (EAGAIN: nothing yet).
    qint64 read(char* data, qint64 size, int& error);
    // Bytes written (>= 0) or -1 with error set.
    qint64 write(const char* data, qint64 size, int& error);
    // Whether a read (or a write) would go on now; never waits.
    bool ready(bool writing) const;
    void arm(bool writing);
    void disarm();
    // No more data from us (FIN); the descriptor stays open.
    void shutdownWriting();
    // The transfer is whole: an ordinary close.
    void close();
    // Closes with a reset, so the peer cannot take what it got for the whole of it.
    void reset();

private:
    void release();

    int m_fd;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
};

// Where received data goes: a file, a part file, a listing.
class DataSink
{
public:
    virtual ~DataSink() = default;
    // The most one read takes: a listing parsed as it comes gains nothing from larger ones.
    virtual qint64 readSize() const { return BlockFeedback::IoBlockSize; }
    // Keeps a block that arrived and returns how many of its bytes count as moved; throws when
    // it cannot keep them.
    virtual qint64 take(const char* data, qint64 size) = 0;
    // The peer ended the data; throws when what came cannot be whole.
    virtual void end() {}
};

// Where sent data comes from.
class DataSource
{
public:
    virtual ~DataSource() = default;
    // Up to `size` bytes into `data`, 0 at the end; throws when they cannot be read.
    virtual qint64 fill(char* data, qint64 size) = 0;
};

// How a loop ended, as far as the data connection goes; a sink, a source or the check throw.
struct DataEnd {
    enum class Status { Complete, TimedOut, Failed };
    Status status = Status::Complete;
    int error = 0;     // errno, when Failed
    qint64 moved = 0;  // the bytes the loop counted
    bool complete() const { return status == Status::Complete; }
    // This end failed with errno `systemError`, or reached the idle limit (0).
    DataEnd failed(int systemError) const;
    // The Winsock number users know it by: 10060 for the time limit.
    int winsockNumber() const;
    // Any error of an established data connection is the connection going.
    Failure::Kind kind() const;
};

// What a loop runs by.
struct DataLoop {
    // Silence on the data connection for this long ends the loop.
    int idleMs = 60000;
    // Runs before every read or write and after every wait; throws to end the loop at once
    // (the user's Abort, the control connection gone).
    std::function<void()> check;
    // The per-block events, or none.
    BlockFeedback* feedback = nullptr;
};

class FtpDataChannel
{
public:
    explicit FtpDataChannel(WaitPoint& wait);
    ~FtpDataChannel();
    FtpDataChannel(const FtpDataChannel&) = delete;
    FtpDataChannel& operator=(const FtpDataChannel&) = delete;

    // Listens beside the control connection (ActiveDataListener::listenBeside); false with
    // listenError() set otherwise.
    bool listen(const QTcpSocket& control);
    QAbstractSocket::SocketError listenError() const;
    QByteArray portLine() const;
    // Waits for the control peer's data connection; on Accepted it is open and the listener
    // gone.
    QCoro::Task<ActiveDataListener::AcceptStatus> accept(QTcpSocket& control, QDeadlineTimer deadline);

    bool isOpen() const { return bool(m_socket); }
    // The transfer is whole: the connection closes in the ordinary way.
    void finish();
    // Drops the listener and resets the connection, if any.
    void close();

    // Reads until the peer closes.
    QCoro::Task<DataEnd> receive(DataSink& sink, const DataLoop& loop);
    // Sends all the source gives, then shuts the connection down for writing.
    QCoro::Task<DataEnd> send(DataSource& source, const DataLoop& loop);

private:
    // Nothing moves now: true when the socket is ready again already (no coroutine frame for
    // the common case), else awaitReady() waits for it; false when the idle limit passed first.
    bool readyAfterPause(bool writing, const DataLoop& loop);
    QCoro::Task<bool> awaitReady(bool writing, const DataLoop& loop);
    void moved(DataEnd& end, qint64 bytes, const DataLoop& loop);
    // Lets window events and other connections run now and then during a busy transfer.
    QCoro::Task<> yieldNowAndThen();

    WaitPoint& m_wait;
    std::unique_ptr<ActiveDataListener> m_listener;
    QAbstractSocket::SocketError m_listenError = QAbstractSocket::UnknownSocketError;
    std::unique_ptr<DataSocket> m_socket;
    std::unique_ptr<char[]> m_block;  // the one buffer of the data path, BlockFeedback::IoBlockSize
    QElapsedTimer m_sinceTraffic;
    QElapsedTimer m_sinceYield;
};
